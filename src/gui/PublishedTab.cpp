/*
 * Shows the agent's publications and works on their Marketplace ads. refresh() rereads the local
 * store and writes the table along with the shared rows and counters; the refresh button and the
 * shared storeChanged notice both lead to it. A Marketplace action turns the selected rows into
 * ids, runs as a job and, when it ends, posts that same notice before it reports. The shared run
 * cell and m_marketplaceBusy together keep the Marketplace buttons off while either kind of work
 * is going on. The CSV is written from the shared rows, not from the table.
 */
#include "gui/PublishedTab.h"

#include "gui/BackgroundJob.h"
#include "gui/Feedback.h"
#include "gui/Look.h"
#include "gui/MarketplaceJob.h"
#include "gui/Tables.h"
#include "publishing/PublishingRun.h"
#include "util/Paths.h"
#include "util/Trace.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>

namespace torvela {
namespace {

QLabel* placeLabel(QWidget* parent, const QString& text, int x, int y, int size, const QColor& color,
                   const QString& name = {}) {
    auto* label = new QLabel(text, parent);
    label->setFont(uiFont(size));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->move(x, y);
    // Fits the label to its text, so x is the left edge and the right alignment shows only if a
    // caller widens the label later.
    label->adjustSize();
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// A counter bound to a cell: wide enough for any count, left-aligned where the layout puts it.
QLabel* placeCount(QWidget* parent, IntCell& cell, int x, int y, const QString& name) {
    // The label starts empty and so almost without width; the fixed width set below gives the
    // digits room, and left alignment keeps them next to their caption.
    auto* label = placeLabel(parent, QString(), x, y, 14, Qt::black, name);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    cell.bind(label);
    label->setFixedWidth(40);
    return label;
}

// The agent's line for an action's outcome, as the command line prints it.
QString outcomeLine(const publishing::ActionOutcome& o) {
    // For id "123", status Done and message "renovado" the line reads "123: hecho (renovado)".
    std::string line = o.mlsId + ": ";
    // There is no default case, so a new status needs its own branch here; without one the line
    // would stop after the id.
    switch (o.status) {
    case publishing::ActionOutcome::Status::Done:
        line += "hecho (" + o.message + ")";
        break;
    case publishing::ActionOutcome::Status::Pending:
        line += "pendiente de revisar en Marketplace: " + o.message;
        break;
    case publishing::ActionOutcome::Status::NotOffered:
        line += "no disponible: " + o.message;
        break;
    case publishing::ActionOutcome::Status::Failed:
        line += "no se hizo: " + o.message;
        break;
    }
    // The path is added whatever the status, so a successful action can point to its evidence as
    // well.
    if (!o.evidence.empty())
        line += " (evidencia: " + o.evidence.string() + ")";
    return QString::fromStdString(line);
}

// A box that reports without holding the agent (nor the event loop) until it is closed.
void showReport(QWidget* parent, const QString& title, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, parent->window());
    box->setObjectName(QStringLiteral("marketplaceReport"));
    // open() returns at once, so the box cannot be a local variable; it lives on the heap and
    // deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

// The session state is held by reference and must outlive the tab. Whether the agent's group is
// number 1 is settled once here, because the captions and the rows both depend on it.
PublishedTab::PublishedTab(QTabWidget* notebook, SessionState& state, const account::AgentAccount& account,
                           const AppContext& context)
    : QWidget(notebook), m_state(state), m_account(account), m_groupOne(parseWholeNumber(account.groupId) == 1),
      m_context(context) {
    setObjectName(QStringLiteral("publishedTab"));
    setAutoFillBackground(true);
    setBackground(this, colors::kWhite);

    placeLabel(this, QStringLiteral("Número de propiedades publicadas hoy:"), 20, 12, 12, colors::kGrey);
    placeCount(this, m_state.publishedToday, 310, 10, QStringLiteral("publishedToday"));
    // The daily limit is read once, while the tab is built; a later change of the cell does not
    // reach this label.
    placeLabel(this, QStringLiteral("de %1").arg(m_state.dailyLimit.get()), 350, 10, 14, Qt::black,
               QStringLiteral("dailyLimit"));

    auto* refreshButton = new QPushButton(this);
    refreshButton->setObjectName(QStringLiteral("refresh"));
    const QPixmap update = appPixmap(m_account.folders.appFolder, "update.png");
    refreshButton->setIcon(update);
    refreshButton->setIconSize(update.size());
    refreshButton->setCursor(Qt::PointingHandCursor);
    refreshButton->setToolTip(QStringLiteral("Actualizar"));
    refreshButton->setStyleSheet(QStringLiteral("QPushButton { background: white; border: none; }"));
    // The button is sized from the picture with 4 pixels to spare: a picture of 32 by 32 gives a
    // button of 36 by 36.
    refreshButton->setGeometry(440, 3, update.width() + 4, update.height() + 4);
    connect(refreshButton, &QPushButton::clicked, this, &PublishedTab::refresh);

    placeLabel(this, QStringLiteral("Número de propiedades publicadas a la fecha:"), 510, 12, 12, colors::kGrey);
    auto* toDate = placeLabel(this, QString(), 850, 10, 14, Qt::black, QStringLiteral("publishedToDate"));
    toDate->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    toDate->setFixedWidth(60);
    m_state.publishedToDate.bind(toDate);

    m_model = new RowTableModel(this);
    std::vector<TableColumn> columns;
    // Captions and rows are both asked for with m_groupOne, so they describe the same columns. The
    // caption added next belongs to the cell that refresh() appends to each row.
    auto captions = published::columns(m_groupOne);
    captions.push_back("ESTADO MARKETPLACE");
    for (const auto& caption : captions) {
        TableColumn column;
        column.caption = QString::fromStdString(caption);
        // Width, alignment and price format are chosen by the caption's text. A caption renamed in
        // published::columns() would fall back to 100 pixels, centred, with no price format.
        column.width = caption == "LINK" ? 280 : caption == "ESTADO MARKETPLACE" ? 140 : 100;
        column.alignment = caption == "LINK" ? Qt::AlignLeft : Qt::AlignHCenter;
        column.price = caption.starts_with("PRECIO");
        columns.push_back(column);
    }
    m_model->setColumns(std::move(columns));
    m_table = new DataTable(m_model, this);
    m_table->setObjectName(QStringLiteral("publishedTable"));
    m_table->setGeometry(0, 50, 925, 420); // the table and its scroll bar
    // Column 1, counted from 0, is the one copied as the link, so a change in the order of the
    // captions must be carried over here.
    m_table->addCopyEntry(QStringLiteral("Copiar link al portapapeles"), 1);

    placeLabel(this, QStringLiteral("Número de propiedades publicadas en el més:"), 20, 480, 12, colors::kGrey);
    placeCount(this, m_state.publishedThisMonth, 390, 480, QStringLiteral("publishedThisMonth"));

    auto* exportButton = new QPushButton(QStringLiteral("Exportar a CSV"), this);
    exportButton->setObjectName(QStringLiteral("exportCsv"));
    exportButton->setFont(uiFont(10));
    exportButton->setCursor(Qt::PointingHandCursor);
    exportButton->setStyleSheet(QStringLiteral("QPushButton { background: #7092BE; color: white; border: none;"
                                               " padding: 4px; }"
                                               "QPushButton:pressed { background: #5a7aa3; }"));
    exportButton->setGeometry(750, 480, 150, exportButton->sizeHint().height());
    connect(exportButton, &QPushButton::clicked, this, &PublishedTab::exportCsv);

    // Marketplace: the reconcile, then the actions on the selected rows' ads.
    int x = 20;
    // Places the buttons from left to right: `x` is captured by reference and moves on by each
    // button's own width, so a longer caption pushes the rest along.
    auto marketplaceButton = [&](const QString& text, const QString& name, void (PublishedTab::*slot)()) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(name);
        button->setFont(uiFont(9));
        button->setCursor(Qt::PointingHandCursor);
        button->adjustSize();
        button->move(x, 508);
        // The list is still empty for the first button, so the gap after it is 30 and after the
        // others 8. If the first is 120 wide, the second starts at 20 + 120 + 30 = 170. The button
        // must therefore join the list after this line.
        x += button->width() + (m_marketplaceButtons.empty() ? 30 : 8);
        connect(button, &QPushButton::clicked, this, slot);
        m_marketplaceButtons.push_back(button);
    };
    marketplaceButton(QStringLiteral("Revisar Marketplace"), QStringLiteral("reviewMarketplace"),
                      &PublishedTab::reviewMarketplace);
    marketplaceButton(QStringLiteral("Renovar"), QStringLiteral("renewAds"), &PublishedTab::renewSelected);
    marketplaceButton(QStringLiteral("Marcar vendido"), QStringLiteral("markAdsSold"), &PublishedTab::markSelectedSold);
    marketplaceButton(QStringLiteral("Eliminar"), QStringLiteral("deleteAds"), &PublishedTab::deleteSelected);
    marketplaceButton(QStringLiteral("Cambiar precio"), QStringLiteral("changeAdPrice"),
                      &PublishedTab::changeSelectedPrice);
    // They drive the agent's Chrome and change the store: not while a run or other work is at it.
    connect(&m_state.run, &RunCell::changed, this, &PublishedTab::updateMarketplaceButtons);

    // The columns must be set by now, as this first fill already puts rows in the model.
    refresh();
    // A run's records show as they land: counts and table reread the store, the agent's sort kept.
    connect(&m_state.storeChanged, &Notice::posted, this, [this] {
        refresh();
        // Only this path sorts again; the refresh button calls refresh() alone.
        m_model->reapplySort();
    });
    // The monthly cap: drawn once, after the first fill; refreshing does not draw it again.
    m_state.monthlyLimit.set(static_cast<int>(context.random().uniformInt(600, 620)));
    placeLabel(this, QStringLiteral("de %1").arg(m_state.monthlyLimit.get()), 430, 480, 14, Qt::black,
               QStringLiteral("monthlyLimit"));
}

// Writes the table, the shared rows and the counters from a single read, so they agree with each
// other. The loop below takes one Marketplace state per published row by index, so that list must
// be at least as long as the rows.
void PublishedTab::refresh() {
    m_model->clear();
    // Today's date is asked for at each refresh, so a program left open past midnight counts the
    // new day. The period's bounds stay as the account gave them.
    auto fill = published::loadPublishedListings(m_account.folders.dbFolder, m_account.accountId, m_groupOne,
                                                 m_account.periodFirstDay, m_account.periodLastDay, localDateToday());
    if (!fill) {
        // The store could not be opened: the table stays empty and the counters keep their values.
        trace(fill.error().message);
        return;
    }
    m_state.publishedThisMonthRows = fill->periodRows;
    m_state.publishedToday.set(static_cast<int>(fill->publishedToday));
    m_state.publishedThisMonth.set(static_cast<int>(fill->publishedThisPeriod));
    // Copied and not moved, because the loop below still needs these rows to append the state
    // cell. The shared rows therefore stay one cell shorter than the table's.
    m_state.publishedRows = fill->publishedRows;
    // The Marketplace state is the table's own column: the shared rows and the CSV keep their form.
    for (size_t i = 0; i < fill->publishedRows.size(); ++i)
        fill->publishedRows[i].push_back(fill->marketplaceStates[i]);
    m_model->setRows(std::move(fill->publishedRows));
    m_state.publishedToDate.set(QString::fromStdString(fill->publishedTodayText));
}

void PublishedTab::exportCsv() {
    // Looks at the shared rows, since those are what gets written. After a refresh that could not
    // open the store the table is empty, but the rows of the last good read can still be exported.
    if (m_state.publishedRows.empty()) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Ningun Dato"),
                        QStringLiteral("No hay datos para exportar!!!"), QMessageBox::Ok, window());
        box.setObjectName(QStringLiteral("noDataBox"));
        box.exec();
        return;
    }
    // The dialog opens and the export goes on when a file is chosen; cancelling writes nothing.
    auto* dialog = new QFileDialog(window(), QStringLiteral("Guardar CSV"), QDir::currentPath(),
                                   QStringLiteral("CSV File (*.csv);;All Files (*.*)"));
    dialog->setObjectName(QStringLiteral("saveCsvDialog"));
    // In this mode the agent can type a name that does not exist yet, and Qt asks before replacing
    // a file that does.
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // open() does not wait, so the dialog has to outlive this method and delete itself on closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, &PublishedTab::writeCsv);
    dialog->open();
}

void PublishedTab::writeCsv(const QString& file) {
    if (file.isEmpty())
        return;
    // The rows are read now, not when the dialog opened, so publications that landed in between
    // are in the file.
    auto written = torvela::exportCsv(std::filesystem::path(file.toStdString()), m_state.publishedRows);
    if (!written) {
        // A file that cannot be written ends the export; the console keeps why.
        trace(written.error().message);
        return;
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("Datos Exportados"),
                    QStringLiteral("Sus datos han sido exportados a ") + QFileInfo(file).fileName() +
                        QStringLiteral(" exitosamente."),
                    QMessageBox::Ok, window());
    box.setObjectName(QStringLiteral("exportedBox"));
    box.exec();
}

// One text serves as both state and reason: empty enables the buttons, anything else disables them
// and becomes the tooltip. If a run and a Marketplace job are both marked active, the run is
// named. Changes of the run cell arrive by signal, but code that changes m_marketplaceBusy must
// call this itself.
void PublishedTab::updateMarketplaceButtons() {
    const bool running = m_state.run.isActive();
    const QString why = running            ? RunCell::busyText()
                        : m_marketplaceBusy ? QStringLiteral("Esperando a que termine el trabajo en Marketplace")
                                            : QString();
    for (QPushButton* button : m_marketplaceButtons) {
        button->setEnabled(why.isEmpty());
        button->setToolTip(why);
    }
}

// Returns the ids in the table's order. Ids are used because a row number loses its meaning once
// the table is sorted or refilled, while a job may run well past that moment.
std::vector<std::string> PublishedTab::selectedIds() const {
    std::vector<std::string> ids;
    for (int row : m_table->selectedRowsInOrder())
        ids.push_back(m_table->sortableModel()->key(row).toStdString());
    return ids;
}

// The common frame of the Marketplace jobs. The caller names T; `work` receives the session and
// yields a Result<T>, and `report` is called only with a successful value. The work functions
// given below capture no tab, just the values they need.
template <class T, class Work, class Report> void PublishedTab::runMarketplace(Work work, Report report) {
    const bool started = startMarketplaceJob<T>(
        this, m_context, m_account.folders.dbFolder, m_account.accountId, "torvela (publicados)", std::move(work),
        [this, report = std::move(report)](Result<T> result) {
            // Cleared before the buttons are updated, which read it, and before the result is
            // looked at, so a failed job gives the buttons back too.
            m_marketplaceBusy = false;
            updateMarketplaceButtons();
            // Whatever happened, the store holds what Marketplace confirmed.
            m_state.storeChanged.post();
            if (!result) {
                reportFailure(this, result.error().message,
                              QStringLiteral("No se pudo completar el trabajo en Marketplace: %1")
                                  .arg(QString::fromStdString(result.error().message)));
                return;
            }
            report(*result);
        });
    // Without a job there is no result to clear the flag later, so it must stay false or the
    // buttons would remain off.
    if (!started)
        return;
    // Set after the start, which relies on the result being delivered once startMarketplaceJob()
    // has returned.
    m_marketplaceBusy = true;
    updateMarketplaceButtons();
}

void PublishedTab::reviewMarketplace() {
    runMarketplace<std::vector<publishing::ReconciledAd>>(
        [](publishing::MarketplaceSession& session) { return session.reconcile(); },
        [this](const std::vector<publishing::ReconciledAd>& ads) {
            // Counts the ads that carry an id; the others have no local record. With 5 ads, 2 of
            // them without an id, the box says 3 and 2.
            size_t recorded = 0;
            for (const auto& ad : ads)
                recorded += ad.mlsId.empty() ? 0 : 1;
            showReport(this, QStringLiteral("Revisar Marketplace"),
                       QStringLiteral("Marketplace revisado: %1 anuncio(s) de sus publicaciones, %2 sin registro local.")
                           .arg(recorded)
                           .arg(ads.size() - recorded));
        });
}

// Builds one request per selected row, all with the same action and price. Only a price change
// passes a price; the other callers leave it out.
void PublishedTab::actOnSelected(publishing::AdAction action, const std::string& price) {
    // Both functions below capture the list by value, because they run after this method has
    // returned, when the selection may be different.
    std::vector<publishing::ActionRequest> requests;
    for (const auto& id : selectedIds())
        requests.push_back({id, action, price});
    runMarketplace<std::vector<publishing::ActionOutcome>>(
        [requests](publishing::MarketplaceSession& session) { return session.act(requests); },
        [this, requests](const std::vector<publishing::ActionOutcome>& outcomes) {
            // Outcomes are expected in the order of the requests, so the missing ones are those at
            // the end. With 5 requests and 3 outcomes, requests 3 and 4, counted from 0, are
            // listed as stopped.
            QStringList lines;
            for (const auto& o : outcomes)
                lines << outcomeLine(o);
            // A stop or a lost browser ends the pass: the listings after it were not touched.
            for (size_t i = outcomes.size(); i < requests.size(); ++i)
                lines << QString::fromStdString(requests[i].mlsId + ": no se hizo: detenido");
            showReport(this, QStringLiteral("Marketplace"), lines.join(QStringLiteral("\n")));
        });
}

namespace {

// Hands `any` back as it is; the box, which waits for the agent, opens only when nothing is
// selected. Callers can so use it directly as their condition.
bool askForSelection(QWidget* parent, bool any) {
    if (any)
        return true;
    QMessageBox box(QMessageBox::Information, QStringLiteral("Solicitud"),
                    QStringLiteral("Seleccione primero las propiedades en la tabla."), QMessageBox::Ok,
                    parent->window());
    box.setObjectName(QStringLiteral("requestBox"));
    box.exec();
    return false;
}

} // namespace

void PublishedTab::renewSelected() {
    if (askForSelection(this, !selectedIds().empty()))
        actOnSelected(publishing::AdAction::Renew);
}

void PublishedTab::markSelectedSold() {
    if (askForSelection(this, !selectedIds().empty()))
        actOnSelected(publishing::AdAction::MarkSold);
}

void PublishedTab::deleteSelected() {
    // Kept for the check and for the number in the question, which counts the selected properties
    // and not their ads.
    const auto ids = selectedIds();
    if (!askForSelection(this, !ids.empty()))
        return;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Eliminar en Marketplace"),
                    QStringLiteral("¿Eliminar de Facebook Marketplace los anuncios de %1 propiedad(es)? "
                                   "No se puede deshacer.")
                        .arg(ids.size()),
                    QMessageBox::Yes | QMessageBox::No, window());
    box.setObjectName(QStringLiteral("confirmDeleteBox"));
    // Only the captions change: exec() still returns the standard button codes, so the comparison
    // with Yes below holds.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Sí, eliminar"));
    box.button(QMessageBox::No)->setText(QStringLiteral("No"));
    // Return on its own answers No, so a key pressed out of habit deletes nothing that cannot be
    // brought back.
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() == QMessageBox::Yes)
        actOnSelected(publishing::AdAction::Delete);
}

void PublishedTab::changeSelectedPrice() {
    if (!askForSelection(this, !selectedIds().empty()))
        return;
    bool ok = false;
    const QString text = QInputDialog::getText(window(), QStringLiteral("Cambiar precio"),
                                               QStringLiteral("Nuevo precio (número entero):"), QLineEdit::Normal,
                                               QString(), &ok);
    // Cancelling ends the action without a word, while any text accepted with OK goes on to the
    // check below.
    if (!ok)
        return;
    const auto price = parseWholeText(text.toStdString());
    // One box serves both cases: a text that gives no whole number, and a number that is not above
    // zero, such as 0.
    if (!price || *price <= 0) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Precio no válido"),
                        QStringLiteral("El precio debe ser un número entero mayor que cero, sin puntos ni comas."),
                        QMessageBox::Ok, window());
        box.setObjectName(QStringLiteral("badPriceBox"));
        box.exec();
        return;
    }
    // The price is written out again from the parsed number, so the requests carry plain digits
    // and not the text as typed. The same price goes to all the selected properties.
    actOnSelected(publishing::AdAction::ChangePrice, std::to_string(*price));
}

} // namespace torvela
