/*
 * Shows a publishing run in a window that stays open beside the main one, and keeps the shared
 * session state in step with it. startPublishingRun checks the settings and builds the dialog;
 * start copies the batch's rows out of the session state and hands the work to startWork, which
 * runs it as a background job. What the job reports comes back as events posted to the GUI thread,
 * where applyUpdate changes the shared tables and counters. When the job ends, showReport turns
 * the window from progress to results, and showPending offers the listings whose publication the
 * agent must settle by hand.
 */
#include "gui/PublishingRunDialog.h"

#include "gui/BackgroundJob.h"
#include "gui/Feedback.h"
#include "gui/Look.h"
#include "gui/ProgressPanel.h"
#include "gui/SessionState.h"
#include "util/Paths.h"
#include "util/Random.h"
#include "util/Trace.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QUrl>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

namespace torvela {
namespace {

// The run's own reports, carried to the GUI thread. They are posted to the application object,
// which outlives every window, and dropped there when the dialog has gone meanwhile.
class DialogEvents final : public publishing::RunObserver {
public:
    // The three callbacks take the dialog as an argument instead of capturing it, so the guarded
    // pointer stays the one way to reach it and a closed dialog is noticed before each call.
    explicit DialogEvents(QPointer<PublishingRunDialog> dialog, std::function<void(PublishingRunDialog*,
                                                                                   const publishing::SharedStateUpdate&)>
                                                                    apply,
                          std::function<void(PublishingRunDialog*, const QString&)> note,
                          std::function<void(PublishingRunDialog*, int, int)> listing)
        : m_dialog(std::move(dialog)), m_apply(std::move(apply)), m_note(std::move(note)),
          m_listing(std::move(listing)) {}

    // The position counts from zero and doubles as the row in the listing table. The third
    // argument is not carried over: the heading takes its texts from the table, which showBatch
    // filled.
    void listing(std::size_t index, std::size_t total, std::string_view) override {
        // Queued, so the run goes on without waiting for the window to be redrawn, and the widgets
        // are touched on the GUI thread alone.
        QMetaObject::invokeMethod(
            qApp,
            [dialog = m_dialog, show = m_listing, index = static_cast<int>(index), total = static_cast<int>(total)] {
                // Tested when the event is delivered, not when it is posted. Delivery happens on
                // the thread that also destroys the dialog, so it cannot vanish between this test
                // and the call.
                if (dialog)
                    show(dialog, index, total);
            },
            Qt::QueuedConnection);
    }

    // The update is captured by value: the reference belongs to the run, which may have moved on
    // by the time the GUI thread gets to it.
    void sharedStateChanged(const publishing::SharedStateUpdate& update) override {
        QMetaObject::invokeMethod(
            qApp,
            [dialog = m_dialog, apply = m_apply, update] {
                if (dialog)
                    apply(dialog, update);
            },
            Qt::QueuedConnection);
    }
    // The message is turned into a QString before posting, because a string_view owns nothing and
    // its text may be gone when the queued call runs.
    void agentNeeded(std::string_view message) override {
        QMetaObject::invokeMethod(
            qApp,
            [dialog = m_dialog, note = m_note, text = QString::fromStdString(std::string(message))] {
                if (dialog)
                    note(dialog, text);
            },
            Qt::QueuedConnection);
    }

private:
    // Becomes null by itself when the dialog is destroyed. Each posted event carries its own copy.
    QPointer<PublishingRunDialog> m_dialog;
    std::function<void(PublishingRunDialog*, const publishing::SharedStateUpdate&)> m_apply;
    std::function<void(PublishingRunDialog*, const QString&)> m_note;
    std::function<void(PublishingRunDialog*, int, int)> m_listing;
};

// The listing table's columns.
enum ListingColumn { kIdColumn, kTitleColumn, kStateColumn, kStepColumn, kEvidenceColumn, kListingColumns };

// With no default branch, a compiler that checks enum switches can point out a status added later
// without a text. The empty string after the switch covers a value outside the enum.
QString stateText(publishing::ListingStatus status) {
    switch (status) {
    case publishing::ListingStatus::NotReached:
        return QStringLiteral("en cola");
    case publishing::ListingStatus::Published:
        return QStringLiteral("publicado");
    case publishing::ListingStatus::Pending:
        return QStringLiteral("pendiente");
    case publishing::ListingStatus::Skipped:
        return QStringLiteral("omitido");
    case publishing::ListingStatus::Failed:
        return QStringLiteral("falló");
    case publishing::ListingStatus::Checked:
        return QStringLiteral("revisado");
    }
    return {};
}

// EndedEarly and Failed share one sentence that quotes the report's message, so whoever builds
// such a report has to fill it in. The other two ends do not use the message.
QString endText(const publishing::RunReport& report) {
    switch (report.end) {
    case publishing::RunEnd::Completed:
        return QStringLiteral("La publicación terminó.");
    case publishing::RunEnd::Stopped:
        return QStringLiteral("La publicación se detuvo a pedido suyo.");
    case publishing::RunEnd::EndedEarly:
    case publishing::RunEnd::Failed:
        return QStringLiteral("La publicación se detuvo: %1").arg(QString::fromStdString(report.message));
    }
    return {};
}

} // namespace

// Builds the widgets of every phase at once and hides those of the later ones. While the run works
// the progress box is seen; showReport swaps it for the report text, and showPending brings up the
// pending block if there is something in it.
PublishingRunDialog::PublishingRunDialog(QWidget* parent, SessionState& state) : QDialog(parent), m_state(state) {
    setObjectName(QStringLiteral("publishingRunDialog"));
    setWindowTitle(QStringLiteral("Publicación en Marketplace"));
    // The main window stays usable while the run works: its tabs are browsed meanwhile.
    setModal(false);
    setFixedSize(720, 640);
    setBackground(this, colors::kWhite);

    auto* layout = new QVBoxLayout(this);
    m_heading = new QLabel(QStringLiteral("Preparando la publicación…"), this);
    m_heading->setObjectName(QStringLiteral("runHeading"));
    m_heading->setFont(uiFont(11, true));
    m_heading->setFixedHeight(24);
    // The note has its room from the start, so nothing below it moves when it shows.
    m_agentNote = new QLabel(this);
    m_agentNote->setObjectName(QStringLiteral("agentNote"));
    m_agentNote->setFont(uiFont(10, true));
    m_agentNote->setWordWrap(true);
    m_agentNote->setFixedHeight(36);
    m_agentNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // kListingColumns comes last in the enum, so its value is the number of columns before it: 5.
    // A new column has to go before it and needs its header text below, in the same order.
    m_listings = new QTableWidget(0, kListingColumns, this);
    m_listings->setObjectName(QStringLiteral("runListings"));
    m_listings->setHorizontalHeaderLabels({QStringLiteral("Código"), QStringLiteral("Título"),
                                           QStringLiteral("Estado"), QStringLiteral("Paso que falló"),
                                           QStringLiteral("Evidencia")});
    // The title takes what the others leave: they add up to 90 + 90 + 130 + 90 = 400 of the
    // dialog's 720 pixels, so about 300 remain once margins and frame are taken off.
    m_listings->horizontalHeader()->setSectionResizeMode(kTitleColumn, QHeaderView::Stretch);
    m_listings->setColumnWidth(kIdColumn, 90);
    m_listings->setColumnWidth(kStateColumn, 90);
    m_listings->setColumnWidth(kStepColumn, 130);
    m_listings->setColumnWidth(kEvidenceColumn, 90);
    m_listings->verticalHeader()->hide();
    m_listings->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listings->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listings->setFont(uiFont(9));
    m_listings->setStyleSheet(QStringLiteral("QTableWidget { background: white; }"));
    // The step, its bar, the trace and Detener, in a box of fixed size under the table.
    m_progressBox = new QWidget(this);
    m_progressBox->setObjectName(QStringLiteral("runProgress"));
    m_progressBox->setFixedHeight(270);

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("runSummary"));
    m_summary->setFont(uiFont(10, true));
    m_summary->setWordWrap(true);
    m_reportView = new QPlainTextEdit(this);
    m_reportView->setObjectName(QStringLiteral("runReport"));
    m_reportView->setReadOnly(true);
    m_reportView->setFont(uiFont(9));
    // Stays hidden until the run ends, so its share of the height goes to the listing table
    // meanwhile.
    m_reportView->hide();
    m_close = new QPushButton(QStringLiteral("Cerrar"), this);
    m_close->setObjectName(QStringLiteral("runClose"));
    // Enabled by showReport. Until then the window can be put aside with Esc or ✕, which hide it
    // without touching the run.
    m_close->setEnabled(false);
    m_close->setCursor(Qt::PointingHandCursor);
    // Accepting also deletes the dialog when it carries WA_DeleteOnClose, as startPublishingRun
    // sets it.
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    // Listings clicked without a record: the agent checks Facebook and answers for each.
    m_pendingTitle = new QLabel(
        QStringLiteral("Pendientes de revisar en Facebook (se pulsó publicar y no quedaron registrados):"), this);
    m_pendingTitle->setFont(uiFont(9, true));
    m_pendingTitle->setWordWrap(true);
    m_pending = new QTableWidget(0, 3, this);
    m_pending->setObjectName(QStringLiteral("pendingListings"));
    m_pending->setHorizontalHeaderLabels({QStringLiteral("Código"), QStringLiteral("Fecha"), QStringLiteral("Título")});
    m_pending->horizontalHeader()->setStretchLastSection(true);
    m_pending->verticalHeader()->hide();
    m_pending->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pending->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The window cannot grow, so a long pending list scrolls within this height instead of
    // squeezing the tables above it.
    m_pending->setMaximumHeight(120);
    m_markPublished = new QPushButton(QStringLiteral("Marcar como publicado"), this);
    m_markPublished->setObjectName(QStringLiteral("pendingMarkPublished"));
    m_retry = new QPushButton(QStringLiteral("Reintentar"), this);
    m_retry->setObjectName(QStringLiteral("pendingRetry"));
    connect(m_markPublished, &QPushButton::clicked, this, &PublishingRunDialog::markSelectedPublished);
    connect(m_retry, &QPushButton::clicked, this, &PublishingRunDialog::retrySelected);
    auto* pendingButtons = new QHBoxLayout;
    pendingButtons->addStretch(1);
    pendingButtons->addWidget(m_markPublished);
    pendingButtons->addWidget(m_retry);
    // The casts give the braced list a single element type, which the loop needs. The four are
    // shown and hidden together, here and in showPending.
    for (QWidget* w : {static_cast<QWidget*>(m_pendingTitle), static_cast<QWidget*>(m_pending),
                       static_cast<QWidget*>(m_markPublished), static_cast<QWidget*>(m_retry)})
        w->hide();

    // The listing table and the report view have the same stretch, so after the run they share the
    // spare height; the other widgets keep to their own.
    layout->addWidget(m_heading);
    layout->addWidget(m_agentNote);
    layout->addWidget(m_listings, 1);
    layout->addWidget(m_progressBox);
    layout->addWidget(m_summary);
    layout->addWidget(m_reportView, 1);
    layout->addWidget(m_pendingTitle);
    layout->addWidget(m_pending);
    layout->addLayout(pendingButtons);
    layout->addWidget(m_close, 0, Qt::AlignRight);

    // A card of fixed size filling its box: Detener stays where it is whatever the step's length.
    m_panel = new ProgressPanel(m_progressBox, ProgressPanel::Options{true, true, 700, 260});
}

// Row k shows batch[k], and that match must hold for the whole run: the run names a listing by its
// position, and both the heading and setListingState use it as the row. The evidence column is
// left empty until showOutcomes has files to offer.
void PublishingRunDialog::showBatch(const std::vector<Listing>& batch) {
    m_listings->setRowCount(static_cast<int>(batch.size()));
    for (int row = 0; row < static_cast<int>(batch.size()); ++row) {
        const Listing& listing = batch[static_cast<std::size_t>(row)];
        m_listings->setItem(row, kIdColumn, new QTableWidgetItem(QString::fromStdString(listing.mlsId())));
        m_listings->setItem(row, kTitleColumn, new QTableWidgetItem(QString::fromStdString(listing.display("Titulo"))));
        m_listings->setItem(row, kStateColumn, new QTableWidgetItem(stateText(publishing::ListingStatus::NotReached)));
        m_listings->setItem(row, kStepColumn, new QTableWidgetItem);
    }
}

void PublishingRunDialog::setListingState(int row, const QString& state) {
    // startWork can be given work without a batch, and then the table has no rows: an event for
    // position 0 finds rowCount 0 and is passed over.
    if (row < 0 || row >= m_listings->rowCount())
        return;
    if (auto* item = m_listings->item(row, kStateColumn))
        item->setText(state);
}

// Fills the table anew from the report, so the rows follow the report's order and count and not
// those of showBatch. Each setItem takes ownership of the new item and deletes the one it
// replaces.
void PublishingRunDialog::showOutcomes(const publishing::RunReport& report) {
    m_listings->setRowCount(static_cast<int>(report.listings.size()));
    for (int row = 0; row < static_cast<int>(report.listings.size()); ++row) {
        const auto& outcome = report.listings[static_cast<std::size_t>(row)];
        m_listings->setItem(row, kIdColumn, new QTableWidgetItem(QString::fromStdString(outcome.mlsId)));
        m_listings->setItem(row, kTitleColumn, new QTableWidgetItem(QString::fromStdString(outcome.title)));
        // After the run a listing it never reached is no longer queued.
        m_listings->setItem(row, kStateColumn,
                            new QTableWidgetItem(outcome.status == publishing::ListingStatus::NotReached
                                                     ? QStringLiteral("no publicado")
                                                     : stateText(outcome.status)));
        // The step is named for failed listings alone, but a detail, whatever the status, can be
        // read as the cell's tooltip.
        auto* step = new QTableWidgetItem(QString::fromStdString(
            outcome.status == publishing::ListingStatus::Failed ? outcome.step : std::string()));
        if (!outcome.detail.empty())
            step->setToolTip(QString::fromStdString(outcome.detail));
        m_listings->setItem(row, kStepColumn, step);
        // Replacing a cell's item does not remove a widget placed over it, so any earlier button
        // has to go before the row is found to have no evidence.
        m_listings->removeCellWidget(row, kEvidenceColumn);
        if (outcome.evidence.empty())
            continue;
        auto* open = new QPushButton(QStringLiteral("Ver evidencia"), m_listings);
        open->setObjectName(QStringLiteral("evidence-%1").arg(QString::fromStdString(outcome.mlsId)));
        open->setToolTip(QString::fromStdString(outcome.evidence.string()));
        open->setCursor(Qt::PointingHandCursor);
        // The path is copied into the handler, since the outcome it comes from may no longer exist
        // when the agent clicks.
        connect(open, &QPushButton::clicked, this, [evidence = outcome.evidence] {
            // A file this run wrote itself, in the agent's data folder.
            if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(evidence.string()))))
                trace("No se pudo abrir la evidencia " + evidence.string());
        });
        m_listings->setCellWidget(row, kEvidenceColumn, open);
    }
}

// False before startWork has made a job. reject and closeEvent rely on it to choose between hiding
// the window and really closing it.
bool PublishingRunDialog::isRunning() const { return m_job && m_job->isRunning(); }

// Asks and returns at once: the panel is told first, then the job. The window keeps its running
// form until the job delivers its report and showReport runs. Before there is a job the call does
// nothing.
void PublishingRunDialog::requestStop() {
    if (!m_job)
        return;
    m_panel->requestStop();
    m_job->requestStop();
}

void PublishingRunDialog::reject() {
    // Esc comes here: while the run works the dialog only steps aside; the strip brings it back.
    if (isRunning()) {
        hide();
        return;
    }
    // With no run under way the dialog really closes, and with WA_DeleteOnClose it is deleted too.
    QDialog::reject();
}

void PublishingRunDialog::closeEvent(QCloseEvent* event) {
    // The window's ✕ during the run: hidden, never closed (that would delete it with its run).
    if (isRunning()) {
        // Ignoring the event is what keeps the window alive; hiding it alone would still let the
        // close go through.
        event->ignore();
        hide();
        return;
    }
    QDialog::closeEvent(event);
}

// Everything the dialog needs from the batch and the account is read before both are moved into
// the work at the end: the ids, the total, the table rows, the store's folder and the account id.
void PublishingRunDialog::start(account::AgentAccount account, std::vector<Listing> batch,
                                publishing::RunOptions options, double pauseScale, Done done) {
    // The run works on the publish table's rows of its batch; the shared table keeps positions in
    // the inventory (hundreds of thousands of rows), which applyUpdate brings in line.
    publishing::SharedTables tables;
    // Kept for the whole run: applyUpdate compares these ids with the rows still to publish to
    // find out which ones have left.
    m_batchIds.clear();
    for (const auto& listing : batch)
        m_batchIds.insert(listing.display("id_mls"));
    // Copies the rows that are both in the publish table and in the batch. With A, B, C and D in
    // the table and a batch of B and D, the run receives B and D, in the table's order.
    for (std::size_t k = 0; k < m_state.toPublishRows.size(); ++k)
        if (m_batchIds.count(std::string(m_state.inventory().idText(m_state.toPublishRows[k]))))
            tables.toPublishRows.push_back(m_state.toPublishRow(k));
    tables.publishedRows = m_state.publishedRows;
    // The run counts on from today's figure, so its updates bring totals and applyUpdate sets them
    // instead of adding them.
    tables.publishedToday = m_state.publishedToday.get();
    const auto total = batch.size();
    showBatch(batch);
    // A folder that is not empty is also what tells showPending there is a store to ask.
    m_dbFolder = account.folders.dbFolder;
    m_accountId = account.accountId;
    // The work owns its copies of the account, batch and tables, so it never reads the session
    // state from its own thread. It is mutable because it moves them on into the run, and for that
    // reason it can be called just once.
    startWork(
        [account = std::move(account), batch = std::move(batch), tables = std::move(tables),
         options = std::move(options), pauseScale](const JobControl& control, publishing::RunObserver& events) mutable {
            // The pacer, the random generator and the run are locals of the work: the run uses the
            // first two by reference, and they are declared before it so that they outlive it.
            publishing::ScaledPacer pacer(pauseScale, control);
            MersenneRandom rng;
            publishing::PublishingRun run(std::move(account), std::move(batch), std::move(tables), std::move(options),
                                          pacer, rng, control, events);
            return run.run();
        },
        total, std::move(done));
}

// Runs any work that yields a RunReport and wires its events, its end and its failure to the
// dialog. It neither fills the listing table nor sets the store's folder; start does both
// beforehand.
void PublishingRunDialog::startWork(RunWork work, std::size_t total, Done done) {
    // Shared with the job's closure, which keeps the observer alive for as long as the work can
    // report to it.
    auto events = std::make_shared<DialogEvents>(
        QPointer<PublishingRunDialog>(this),
        [](PublishingRunDialog* dialog, const publishing::SharedStateUpdate& update) { dialog->applyUpdate(update); },
        [](PublishingRunDialog* dialog, const QString& text) { dialog->showAgentNote(text); },
        [](PublishingRunDialog* dialog, int index, int total) {
            // The heading names the listing under way; the ones before it are done one way or another.
            const auto* id = dialog->m_listings->item(index, kIdColumn);
            // Either item may be null when the table has no such row; the heading then keeps to
            // its count. Position 2 of 5 reads "Inmueble 3 de 5", since positions start at zero.
            const auto* title = dialog->m_listings->item(index, kTitleColumn);
            QString heading = QStringLiteral("Inmueble %1 de %2").arg(index + 1).arg(total);
            if (id)
                heading += QStringLiteral(": ") + id->text();
            if (title && !title->text().isEmpty())
                heading += QStringLiteral(" · ") + title->text();
            // Cut to the label's present width so that a long title ends in an ellipsis; the
            // tooltip holds the full text.
            dialog->m_heading->setText(
                dialog->m_heading->fontMetrics().elidedText(heading, Qt::ElideRight, dialog->m_heading->width()));
            dialog->m_heading->setToolTip(heading);
            dialog->setListingState(index, QStringLiteral("publicando"));
            // Emitted last, so whoever listens finds the heading and the row already up to date.
            emit dialog->listingStarted(index, total);
        });
    // An unexpected error becomes a Failed report, so it can be shown through endText like any
    // other end. The observer travels in the work's closure, and the callbacks for the end use the
    // dialog directly.
    m_job = BackgroundJob::start(
        this, [events, work = std::move(work)](const JobControl& control) { return work(control, *events); },
        [this, done = std::move(done)](publishing::RunReport report) {
            // The order matters to those who are told: the results are on screen and the session
            // no longer counts a run under way before `done` and then runFinished let others act
            // on the end.
            showReport(report);
            m_state.run.ended();
            if (done)
                done(report);
            emit runFinished();
        },
        [](const Error& error) {
            publishing::RunReport failed;
            failed.end = publishing::RunEnd::Failed;
            failed.message = "Error inesperado: " + error.message;
            return failed;
        });
    connect(m_job, &BackgroundJob::stepChanged, this, &PublishingRunDialog::stepChanged);
    // This first step is the dialog's own and does not come from the job, so it is given to the
    // panel here and emitted by hand below for those who follow stepChanged.
    const QString first = QStringLiteral("Abriendo Chrome (%1 inmuebles)").arg(total);
    m_panel->follow(m_job, first);
    // Registers this dialog as the run under way in the shared state; the end handler above takes
    // it back with ended().
    m_state.run.started(this);
    show();
    emit stepChanged(first);
}

// Each update describes the run's tables as they stand, not what changed, so a later one can be
// applied without knowing the earlier ones. Runs on the GUI thread, which owns the session state.
void PublishingRunDialog::applyUpdate(const publishing::SharedStateUpdate& update) {
    m_state.publishedToday.set(update.publishedToday);
    // The batch's listings that left the run's table were published: they leave the shared one.
    std::set<std::string> left;
    // What is missing tells what was published: with a batch of A, B and C and an update that
    // still lists C, A and B are removed. The next update passes A and B to removePublished again,
    // so it must accept an id that has already left.
    for (const auto& row : update.toPublishRows)
        left.insert(row.mlsId());
    for (const auto& id : m_batchIds)
        if (!left.count(id))
            m_state.removePublished(id);
    // Counted on the shared table, because the update knows the batch's rows alone: 200 rows less
    // 2 published leaves 198, however small the batch was.
    m_state.toPublishCount.set(static_cast<int>(m_state.toPublishRows.size()));
    // Replaced whole, not appended to: start gave the run a copy of these rows to continue from.
    m_state.publishedRows = update.publishedRows;
    // The listings recorded so far read publicado.
    std::set<std::string> published;
    // The id is the row's first value. One that is not a JSON string goes through displayValue, so
    // that it can be compared with the text in the table.
    for (const auto& row : update.publishedRows)
        if (!row.empty())
            published.insert(row[0].is_string() ? row[0].get<std::string>() : displayValue(row[0]));
    for (int row = 0; row < m_listings->rowCount(); ++row)
        if (const auto* id = m_listings->item(row, kIdColumn); id && published.count(id->text().toStdString()))
            setListingState(row, stateText(publishing::ListingStatus::Published));
    // Posted after the tables and counters are set, so those who reread on it find them in
    // agreement.
    m_state.storeChanged.post();
}

void PublishingRunDialog::showAgentNote(const QString& text) {
    m_agentNote->setText(text);
}

// Moves the dialog from its running form to its final one. The report is copied into m_report,
// since the caller's object does not last beyond the end handler.
void PublishingRunDialog::showReport(const publishing::RunReport& report) {
    m_report = report;
    m_agentNote->clear();
    // The heading says how the run went; the summary under the table says why.
    m_heading->setText(report.end == publishing::RunEnd::Completed ? QStringLiteral("La publicación terminó.")
                                                                    : QStringLiteral("La publicación se detuvo."));
    m_heading->setToolTip(QString());
    showOutcomes(report);
    // Its fixed height is freed for the report view shown next.
    m_progressBox->hide();
    m_reportView->show();
    m_summary->setText(endText(report));
    QStringList lines;
    for (const auto& line : report.lines())
        lines << QString::fromStdString(line);
    m_reportView->setPlainText(lines.join('\n'));
    m_close->setEnabled(true);
    showPending();
}

// Rereads the pending listings from the store each time, so the table shows what is recorded there
// and not what the dialog supposes. Called at the end of a run and after each action on the
// selection.
void PublishingRunDialog::showPending() {
    if (m_dbFolder.empty())
        return; // a run given by startWork has no store of its own
    // Asked for by account and not by batch, so a pending listing need not belong to this run.
    auto listed = publishing::pendingListings(m_dbFolder, m_accountId);
    if (!listed) {
        // A store that cannot be read leaves a trace and counts as an empty list, which hides the
        // whole block; the run's report stays on screen.
        trace(listed.error().message);
        listed = std::vector<publishing::PendingListing>{};
    }
    m_pending->setRowCount(static_cast<int>(listed->size()));
    for (int row = 0; row < static_cast<int>(listed->size()); ++row) {
        const auto& p = (*listed)[static_cast<std::size_t>(row)];
        m_pending->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(p.mlsId)));
        m_pending->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(p.note.date)));
        m_pending->setItem(row, 2, new QTableWidgetItem(QString::fromStdString(p.note.title)));
    }
    const bool any = !listed->empty();
    for (QWidget* w : {static_cast<QWidget*>(m_pendingTitle), static_cast<QWidget*>(m_pending),
                       static_cast<QWidget*>(m_markPublished), static_cast<QWidget*>(m_retry)})
        w->setVisible(any);
}

// Returns copies of the ids in the first column, so they stay good when the table is refilled.
// With nothing selected the list is empty, and the actions then just reread the store.
std::vector<std::string> PublishingRunDialog::selectedPending() const {
    std::vector<std::string> ids;
    for (const auto& index : m_pending->selectionModel()->selectedRows())
        if (auto* item = m_pending->item(index.row(), 0))
            ids.push_back(item->text().toStdString());
    return ids;
}

// For each id the store is written first and the shared state follows once that succeeded. The
// first failure ends the loop: of three ids with the second failing, the first stays recorded and
// the third is not tried. The table is reread in either case.
void PublishingRunDialog::markSelectedPublished() {
    const std::string today = localDateToday();
    for (const auto& id : selectedPending()) {
        auto marked = publishing::markPendingPublished(m_dbFolder, m_accountId, id);
        if (!marked) {
            reportFailure(this, marked.error().message,
                          QStringLiteral("No se pudo registrar %1: %2")
                              .arg(QString::fromStdString(id), QString::fromStdString(marked.error().message)));
            break;
        }
        trace("Registrado como publicado: " + id);
        // The shared state as after the run's own record of it.
        const Inventory& inventory = m_state.inventory();
        // Looks for the listing in the publish table and copies its values to the published rows.
        // This has to come before removePublished, which takes the row out. An id that is not in
        // the table adds no row.
        for (std::size_t k = 0; k < m_state.toPublishRows.size(); ++k)
            if (inventory.idText(m_state.toPublishRows[k]) == id) {
                const ListingRow row = m_state.toPublishRow(k);
                SessionState::Row values(row.values.begin(), row.values.end());
                // Compares whole rows, so a listing already among the published ones is not added
                // twice.
                if (std::find(m_state.publishedRows.begin(), m_state.publishedRows.end(), values) ==
                    m_state.publishedRows.end())
                    m_state.publishedRows.push_back(std::move(values));
                break;
            }
        m_state.removePublished(id);
        m_state.toPublishCount.set(static_cast<int>(m_state.toPublishRows.size()));
        // The note's own date decides: one dated yesterday and confirmed today leaves today's
        // counter as it was.
        if (marked->note.date == today)
            m_state.publishedToday.set(m_state.publishedToday.get() + 1);
        // Posted for each id, so the ones recorded before a failure are announced too.
        m_state.storeChanged.post();
    }
    showPending();
}

// Changes the store's record alone: no run starts here, and the session's tables and counters are
// left as they are. As with marking, the first failure ends the loop and the list is reread.
void PublishingRunDialog::retrySelected() {
    for (const auto& id : selectedPending()) {
        auto retried = publishing::retryPending(m_dbFolder, m_accountId, id);
        if (!retried) {
            reportFailure(this, retried.error().message,
                          QStringLiteral("No se pudo reintentar %1: %2")
                              .arg(QString::fromStdString(id), QString::fromStdString(retried.error().message)));
            break;
        }
        trace("Se publicará de nuevo: " + id);
    }
    showPending();
}

// Returns the dialog with its run started, or null when the settings do not allow one. On null
// `done` has not been called and never will be, so the caller must deal with that end itself, as
// DialogPublishing does.
PublishingRunDialog* startPublishingRun(QWidget* parent, SessionState& state, const AppContext& context,
                                        account::AgentAccount account, std::vector<Listing> batch,
                                        PublishingRunDialog::Done done) {
    auto options = publishing::RunOptions::fromSettings(context.settings);
    if (options)
        options->lockHolder = "torvela (publicación)";
    auto pauseScale = context.settings.pauseScale();
    if (!options || !pauseScale) {
        // When both settings are wrong the agent is told of the options first. No dialog exists
        // yet, so the message goes over the parent.
        const Error& error = !options ? options.error() : pauseScale.error();
        reportFailure(parent, error.message,
                      QStringLiteral("No se puede publicar: %1").arg(QString::fromStdString(error.message)));
        return nullptr;
    }
    auto* dialog = new PublishingRunDialog(parent, state);
    // The dialog deletes itself once closed, so the returned pointer owns nothing and must not be
    // kept without a guard. During the run reject and closeEvent hide the window instead, which
    // keeps this from taking effect too early.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->start(std::move(account), std::move(batch), std::move(*options), *pauseScale, std::move(done));
    return dialog;
}

} // namespace torvela
