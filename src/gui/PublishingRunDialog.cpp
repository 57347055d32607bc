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
    explicit DialogEvents(QPointer<PublishingRunDialog> dialog, std::function<void(PublishingRunDialog*,
                                                                                   const publishing::SharedStateUpdate&)>
                                                                    apply,
                          std::function<void(PublishingRunDialog*, const QString&)> note)
        : m_dialog(std::move(dialog)), m_apply(std::move(apply)), m_note(std::move(note)) {}

    void sharedStateChanged(const publishing::SharedStateUpdate& update) override {
        QMetaObject::invokeMethod(
            qApp,
            [dialog = m_dialog, apply = m_apply, update] {
                if (dialog)
                    apply(dialog, update);
            },
            Qt::QueuedConnection);
    }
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
    QPointer<PublishingRunDialog> m_dialog;
    std::function<void(PublishingRunDialog*, const publishing::SharedStateUpdate&)> m_apply;
    std::function<void(PublishingRunDialog*, const QString&)> m_note;
};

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

PublishingRunDialog::PublishingRunDialog(QWidget* parent, SessionState& state) : QDialog(parent), m_state(state) {
    setObjectName(QStringLiteral("publishingRunDialog"));
    setWindowTitle(QStringLiteral("Publicación en Marketplace"));
    setModal(true);
    setFixedSize(640, 480);
    setBackground(this, colors::kWhite);

    auto* layout = new QVBoxLayout(this);
    m_agentNote = new QLabel(this);
    m_agentNote->setObjectName(QStringLiteral("agentNote"));
    m_agentNote->setFont(uiFont(10, true));
    m_agentNote->setWordWrap(true);
    m_agentNote->hide();
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("runSummary"));
    m_summary->setFont(uiFont(10, true));
    m_summary->setWordWrap(true);
    m_reportView = new QPlainTextEdit(this);
    m_reportView->setObjectName(QStringLiteral("runReport"));
    m_reportView->setReadOnly(true);
    m_reportView->setFont(uiFont(9));
    m_close = new QPushButton(QStringLiteral("Cerrar"), this);
    m_close->setObjectName(QStringLiteral("runClose"));
    m_close->setEnabled(false);
    m_close->setCursor(Qt::PointingHandCursor);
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
    for (QWidget* w : {static_cast<QWidget*>(m_pendingTitle), static_cast<QWidget*>(m_pending),
                       static_cast<QWidget*>(m_markPublished), static_cast<QWidget*>(m_retry)})
        w->hide();

    layout->addWidget(m_agentNote);
    layout->addWidget(m_summary);
    layout->addWidget(m_reportView, 1);
    layout->addWidget(m_pendingTitle);
    layout->addWidget(m_pending);
    layout->addLayout(pendingButtons);
    layout->addWidget(m_close, 0, Qt::AlignRight);

    // The run's steps, listing i of n, trace and Detener, laid over the dialog while it works.
    m_panel = new ProgressPanel(this, ProgressPanel::Options{true, true, 580});
}

bool PublishingRunDialog::isRunning() const { return m_job && m_job->isRunning(); }

void PublishingRunDialog::requestStop() {
    if (!m_job)
        return;
    m_panel->requestStop();
    m_job->requestStop();
}

void PublishingRunDialog::reject() {
    // Esc, and the window's ✕ through QDialog::closeEvent, come here; while the dialog stays visible
    // the close is ignored.
    if (isRunning()) {
        requestStop();
        return;
    }
    QDialog::reject();
}

void PublishingRunDialog::start(account::AgentAccount account, std::vector<Listing> batch,
                                publishing::RunOptions options, double pauseScale, Done done) {
    // The run works on the publish table's rows of its batch; the shared table keeps positions in
    // the inventory (hundreds of thousands of rows), which applyUpdate brings in line.
    publishing::SharedTables tables;
    m_batchIds.clear();
    for (const auto& listing : batch)
        m_batchIds.insert(listing.display("id_mls"));
    for (std::size_t k = 0; k < m_state.toPublishRows.size(); ++k)
        if (m_batchIds.count(std::string(m_state.inventory().idText(m_state.toPublishRows[k]))))
            tables.toPublishRows.push_back(m_state.toPublishRow(k));
    tables.publishedRows = m_state.publishedRows;
    tables.publishedToday = m_state.publishedToday.get();
    const auto total = batch.size();
    m_dbFolder = account.folders.dbFolder;
    m_accountId = account.accountId;
    startWork(
        [account = std::move(account), batch = std::move(batch), tables = std::move(tables),
         options = std::move(options), pauseScale](const JobControl& control, publishing::RunObserver& events) mutable {
            publishing::ScaledPacer pacer(pauseScale, control);
            MersenneRandom rng;
            publishing::PublishingRun run(std::move(account), std::move(batch), std::move(tables), std::move(options),
                                          pacer, rng, control, events);
            return run.run();
        },
        total, std::move(done));
}

void PublishingRunDialog::startWork(RunWork work, std::size_t total, Done done) {
    auto events = std::make_shared<DialogEvents>(
        QPointer<PublishingRunDialog>(this),
        [](PublishingRunDialog* dialog, const publishing::SharedStateUpdate& update) { dialog->applyUpdate(update); },
        [](PublishingRunDialog* dialog, const QString& text) { dialog->showAgentNote(text); });
    m_job = BackgroundJob::start(
        this, [events, work = std::move(work)](const JobControl& control) { return work(control, *events); },
        [this, done = std::move(done)](publishing::RunReport report) {
            showReport(report);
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
    m_panel->follow(m_job, QStringLiteral("Abriendo Chrome (%1 inmuebles)").arg(total));
    show();
}

void PublishingRunDialog::applyUpdate(const publishing::SharedStateUpdate& update) {
    m_state.publishedToday.set(update.publishedToday);
    // The batch's listings that left the run's table were published: they leave the shared one.
    std::set<std::string> left;
    for (const auto& row : update.toPublishRows)
        left.insert(row.mlsId());
    for (const auto& id : m_batchIds)
        if (!left.count(id))
            m_state.removePublished(id);
    m_state.toPublishCount.set(static_cast<int>(m_state.toPublishRows.size()));
    m_state.publishedRows = update.publishedRows;
}

void PublishingRunDialog::showAgentNote(const QString& text) {
    m_agentNote->setText(text);
    m_agentNote->setVisible(!text.isEmpty());
}

void PublishingRunDialog::showReport(const publishing::RunReport& report) {
    m_report = report;
    m_agentNote->hide();
    m_summary->setText(endText(report));
    QStringList lines;
    for (const auto& line : report.lines())
        lines << QString::fromStdString(line);
    m_reportView->setPlainText(lines.join('\n'));
    m_close->setEnabled(true);
    showPending();
}

void PublishingRunDialog::showPending() {
    if (m_dbFolder.empty())
        return; // a run given by startWork has no store of its own
    auto listed = publishing::pendingListings(m_dbFolder, m_accountId);
    if (!listed) {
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

std::vector<std::string> PublishingRunDialog::selectedPending() const {
    std::vector<std::string> ids;
    for (const auto& index : m_pending->selectionModel()->selectedRows())
        if (auto* item = m_pending->item(index.row(), 0))
            ids.push_back(item->text().toStdString());
    return ids;
}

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
        for (std::size_t k = 0; k < m_state.toPublishRows.size(); ++k)
            if (inventory.idText(m_state.toPublishRows[k]) == id) {
                const ListingRow row = m_state.toPublishRow(k);
                SessionState::Row values(row.values.begin(), row.values.end());
                if (std::find(m_state.publishedRows.begin(), m_state.publishedRows.end(), values) ==
                    m_state.publishedRows.end())
                    m_state.publishedRows.push_back(std::move(values));
                break;
            }
        m_state.removePublished(id);
        m_state.toPublishCount.set(static_cast<int>(m_state.toPublishRows.size()));
        if (marked->note.date == today)
            m_state.publishedToday.set(m_state.publishedToday.get() + 1);
    }
    showPending();
}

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

PublishingRunDialog* startPublishingRun(QWidget* parent, SessionState& state, const AppContext& context,
                                        account::AgentAccount account, std::vector<Listing> batch,
                                        PublishingRunDialog::Done done) {
    auto options = publishing::RunOptions::fromSettings(context.settings);
    if (options)
        options->lockHolder = "torvela (publicación)";
    auto pauseScale = context.settings.pauseScale();
    if (!options || !pauseScale) {
        const Error& error = !options ? options.error() : pauseScale.error();
        reportFailure(parent, error.message,
                      QStringLiteral("No se puede publicar: %1").arg(QString::fromStdString(error.message)));
        return nullptr;
    }
    auto* dialog = new PublishingRunDialog(parent, state);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->start(std::move(account), std::move(batch), std::move(*options), *pauseScale, std::move(done));
    return dialog;
}

} // namespace torvela
