/*
 * Shows the alerts for an agent's published listings, either sold or withdrawn ones or those whose
 * price changed, and lets the agent act on the selected rows. The chosen mode decides which of two
 * overlaid tables and which buttons are visible, and a refresh fills that table from the local
 * store and the session's inventory. An action goes straight to the store, or first to Marketplace
 * when the check box is ticked; then just the ids Marketplace confirmed reach the store. Both ways
 * end in settle, which removes the finished rows and updates the session state.
 */
#include "gui/AlertsTab.h"

#include "gui/BackgroundJob.h"
#include "gui/Feedback.h"
#include "gui/Look.h"
#include "gui/MarketplaceJob.h"
#include "gui/Tables.h"
#include "publishing/PublishingRun.h"
#include "store/Store.h"
#include "util/Paths.h"
#include "util/Trace.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <algorithm>

namespace torvela {
namespace {

// Turns the alert columns into table columns, choosing width and alignment by caption, so a
// caption renamed in the alerts code falls back to the default width and centring here. LINK gets
// 400 pixels in the sold mode and 300 in the price mode.
std::vector<TableColumn> tableColumns(alerts::Mode mode, bool groupOne) {
    std::vector<TableColumn> out;
    for (const auto& c : alerts::columns(mode, groupOne)) {
        TableColumn column;
        column.caption = QString::fromStdString(c.caption);
        column.displayed = c.displayed;
        if (c.caption == "LINK") {
            column.width = mode == alerts::Mode::SoldOrWithdrawn ? 400 : 300;
        } else if (c.caption == "ID_MLS" || c.caption == "ID_PUB" || c.caption == "FECHA") {
            column.width = 80;
        } else {
            column.width = mode == alerts::Mode::SoldOrWithdrawn ? 100 : 120;
        }
        const bool left = c.caption == "ID_PUB" || (mode == alerts::Mode::SoldOrWithdrawn && c.caption == "FECHA");
        column.alignment = left ? Qt::AlignLeft : Qt::AlignHCenter;
        // Matches by prefix, so every caption that begins with PRECIO is marked as a price column.
        column.price = c.caption.starts_with("PRECIO");
        out.push_back(column);
    }
    return out;
}

QPushButton* placeButton(QWidget* parent, const QString& text, int x, int y, const QString& name) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFont(uiFont(9));
    button->setCursor(Qt::PointingHandCursor);
    // The size follows from the text and font, so it is adjusted after the font is set. The tab
    // has no layout; positions are fixed pixels.
    button->adjustSize();
    button->move(x, y);
    return button;
}

} // namespace

// The store path is derived from the account's folder and id. A group id that is not a whole
// number counts as not being group one, and an unreadable agent id becomes 0.
AlertsTab::AlertsTab(QTabWidget* notebook, SessionState& state, const account::AgentAccount& account,
                     const AppContext& context)
    : QWidget(notebook), m_state(state), m_context(context), m_dbFolder(account.folders.dbFolder),
      m_accountId(account.accountId), m_store(store::storePath(account.folders.dbFolder, account.accountId)),
      m_groupOne(parseWholeNumber(account.groupId) == 1), m_agentId(parseWholeNumber(account.agentId).value_or(0)) {
    setObjectName(QStringLiteral("alertsTab"));
    setAutoFillBackground(true);
    setBackground(this, colors::kWhite);

    auto* modes = new QFrame(this);
    // The style sheet below selects the frame by this name, so the two must change together.
    modes->setObjectName(QStringLiteral("modes"));
    modes->setGeometry(10, 2, 380, 60);
    modes->setStyleSheet(QStringLiteral("QFrame#modes { background: white; border: 1px solid %1; }")
                             .arg(cssColor(colors::kGrey)));
    auto radio = [&](const QString& text, int centreY, const QString& name) {
        auto* button = new QRadioButton(text, modes);
        button->setObjectName(name);
        button->setFont(uiFont(8, true));
        button->setStyleSheet(QStringLiteral("QRadioButton { color: black; background: white; }"));
        button->adjustSize();
        // move() takes the top edge, so half the height is taken off: a button 18 pixels high
        // centred on 20 starts at 11.
        button->move(10, centreY - button->height() / 2);
        return button;
    };
    m_soldRadio = radio(QStringLiteral("PROPIEDADES VENDIDAS O DESMONTADAS"), 20, QStringLiteral("modeSold"));
    m_priceRadio =
        radio(QStringLiteral("PROPIEDADES CON AJUSTE EN VALOR DE VENTA O ALQUILER"), 40, QStringLiteral("modePrice"));
    // setChecked does not emit clicked, so this starts no refresh while the tables do not exist
    // yet.
    m_soldRadio->setChecked(true);
    // Clicking either radio button fills its mode, also the one already chosen.
    connect(m_soldRadio, &QRadioButton::clicked, this, [this] {
        m_mode = alerts::Mode::SoldOrWithdrawn;
        refresh();
    });
    connect(m_priceRadio, &QRadioButton::clicked, this, [this] {
        m_mode = alerts::Mode::PriceChanges;
        refresh();
    });

    auto* caption = new QLabel(QStringLiteral("Número de alertas de cambios para sus publicaciones:"), this);
    caption->setFont(uiFont(12));
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    caption->move(420, 10);
    caption->adjustSize();
    m_counter = new QLabel(this);
    m_counter->setObjectName(QStringLiteral("alertCount"));
    m_counter->setFont(uiFont(14));
    // Takes its height from the caption, which therefore has to be sized first.
    m_counter->setGeometry(850, 10, 60, caption->height());

    // The model parameter is a reference to the member pointer, so the call itself sets
    // m_soldModel or m_priceModel. Both tables get the same place; showMode decides which one is
    // seen.
    auto makeTable = [&](alerts::Mode mode, const QString& name, RowTableModel*& model) {
        model = new RowTableModel(this);
        model->setColumns(tableColumns(mode, m_groupOne));
        auto* table = new DataTable(model, this);
        table->setObjectName(name);
        table->setGeometry(0, 70, 925, 400); // the table and its scroll bar
        // The last argument is a column index: 0, 1 and 2 must remain the listing id, the
        // publication id and the link in the order alerts::columns gives, or the menu would copy
        // the wrong text.
        table->addCopyEntry(QStringLiteral("Copiar id al portapapeles"), 0);
        table->addCopyEntry(QStringLiteral("Copiar id de publicación al portapapeles"), 1);
        table->addCopyEntry(QStringLiteral("Copiar link al portapapeles"), 2); // also when not displayed
        return table;
    };
    m_soldTable = makeTable(alerts::Mode::SoldOrWithdrawn, QStringLiteral("soldAlertsTable"), m_soldModel);
    m_priceTable = makeTable(alerts::Mode::PriceChanges, QStringLiteral("priceAlertsTable"), m_priceModel);

    auto* warning = new QLabel(QStringLiteral("Antes de borrar o actualizar, asegurese de hacer los cambios \n"
                                              "manualmente en su publicación de Facebook Marketplace"),
                               this);
    warning->setObjectName(QStringLiteral("warning"));
    warning->setStyleSheet(QStringLiteral("color: green;"));
    warning->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    warning->move(100, 480);
    warning->adjustSize();

    m_markSold =
        placeButton(this, QStringLiteral("Borrar propiedades seleccionadas"), 700, 480, QStringLiteral("markSold"));
    // Bears the same caption as the sold button but belongs to the price table, and its
    // Marketplace action is Delete rather than MarkSold.
    m_forget = placeButton(this, QStringLiteral("Borrar propiedades seleccionadas"), 440, 480,
                           QStringLiteral("forgetPriceChange"));
    m_acceptPrice = placeButton(this, QStringLiteral("Actualizar precio en propiedades seleccionadas"), 640, 480,
                                QStringLiteral("acceptPrice"));
    // The same action on the listing's Marketplace ad first; the store changes once Marketplace confirmed.
    m_alsoMarketplace = new QCheckBox(QStringLiteral("también en Marketplace"), this);
    m_alsoMarketplace->setObjectName(QStringLiteral("alsoMarketplace"));
    m_alsoMarketplace->setFont(uiFont(9));
    m_alsoMarketplace->adjustSize();
    m_alsoMarketplace->move(700, 512);
    connect(m_markSold, &QPushButton::clicked, this, &AlertsTab::markSelectedSold);
    connect(m_forget, &QPushButton::clicked, this, &AlertsTab::forgetSelectedPriceChanges);
    connect(m_acceptPrice, &QPushButton::clicked, this, &AlertsTab::acceptSelectedPrices);
    // They change the store: not while a publishing run works on it.
    connect(&m_state.run, &RunCell::changed, this, [this] {
        const bool running = m_state.run.isActive();
        for (QPushButton* button : {m_markSold, m_forget, m_acceptPrice}) {
            button->setEnabled(!running);
            // The empty text takes the busy tooltip away again when the run ends.
            button->setToolTip(running ? RunCell::busyText() : QString());
        }
    });

    showMode();
    // The inventory the alerts compare with comes from the publish tab's first search; until it has
    // run there is nothing to compare (the main window fills this tab when it has).
    if (m_state.searchedInventory)
        refresh();
}

// Sets visibility alone and reads no data, so the constructor can call it before there is an
// inventory.
void AlertsTab::showMode() {
    const bool sold = m_mode == alerts::Mode::SoldOrWithdrawn;
    m_soldTable->setVisible(sold);
    m_markSold->setVisible(sold);
    m_priceTable->setVisible(!sold);
    m_forget->setVisible(!sold);
    m_acceptPrice->setVisible(!sold);
}

// Empties both models before filling one, so rows of the mode just left, or of an earlier
// inventory, cannot remain behind a failed fill.
void AlertsTab::refresh() {
    m_soldModel->clear();
    m_priceModel->clear();
    showMode();
    auto fill = alerts::fill(m_mode, m_store, m_state.inventory(), m_groupOne, m_agentId);
    if (!fill) {
        // The table stays empty and the counter keeps the value of the last fill.
        reportFailure(this, fill.error().message,
                      fill.error().code == "price"
                          ? QString::fromStdString(fill.error().message)
                          : QStringLiteral("No se pudo leer la base de datos local para las alertas."));
        return;
    }
    m_alertCount = QString::number(fill->alertCount);
    m_counter->setText(m_alertCount);
    (m_mode == alerts::Mode::SoldOrWithdrawn ? m_soldModel : m_priceModel)->setRows(std::move(fill->rows));
}

// Reads the ids through the table's sortable model, because the selected row numbers refer to it.
// An empty selection gives an empty list.
std::vector<std::string> AlertsTab::selectedIds(DataTable* table) const {
    std::vector<std::string> ids;
    for (int row : table->selectedRowsInOrder())
        ids.push_back(table->sortableModel()->key(row).toStdString());
    return ids;
}

// exec() blocks until the box is closed, so the box can live on the stack.
void AlertsTab::showRequest(const std::string& message) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Solicitud"), QString::fromStdString(message),
                    QMessageBox::Ok, window());
    box.setObjectName(QStringLiteral("requestBox"));
    box.exec();
}

// Applies the result of a store action to the screen. A message means there is nothing to apply:
// it is shown and the rows stay. Otherwise the done rows leave the model and failures are reported
// after that. With three ids, two done and one failed, two rows go and the report counts one.
void AlertsTab::settle(const alerts::ActionOutcome& outcome, RowTableModel* model) {
    if (!outcome.message.empty()) {
        showRequest(outcome.message);
        return;
    }
    model->removeKeys(outcome.done);
    // The state is optional; without it the session keeps its published rows and today's count as
    // they are.
    if (outcome.state) {
        m_state.publishedRows = outcome.state->publishedRows;
        m_state.publishedToday.set(static_cast<int>(outcome.state->publishedToday));
    }
    if (!outcome.failed.empty()) {
        reportFailure(this, "No se pudieron actualizar " + std::to_string(outcome.failed.size()) + " fila(s)",
                      QStringLiteral("No se pudo guardar el cambio de %1 propiedad(es) en la base de datos local; "
                                     "siguen en la tabla.")
                          .arg(outcome.failed.size()));
    }
}

// Runs the requests in a Marketplace session and calls `local` with the confirmed ids when the job
// finishes. The two lambdas own the requests and the local step, so neither depends on this
// function's arguments after it returns.
void AlertsTab::onMarketplaceFirst(std::vector<publishing::ActionRequest> requests,
                                   std::function<void(const std::vector<std::string>& confirmed)> local) {
    const bool started = startMarketplaceJob<std::vector<publishing::ActionOutcome>>(
        this, m_context, m_dbFolder, m_accountId, "torvela (alertas)",
        [requests = std::move(requests)](publishing::MarketplaceSession& session) { return session.act(requests); },
        [this, local = std::move(local)](Result<std::vector<publishing::ActionOutcome>> outcomes) {
            m_marketplaceBusy = false;
            for (QPushButton* button : {m_markSold, m_forget, m_acceptPrice})
                button->setEnabled(true);
            // When the job as a whole fails, no id is confirmed, so the store and the table stay
            // unchanged.
            if (!outcomes) {
                reportFailure(this, outcomes.error().message,
                              QStringLiteral("No se pudo hacer el cambio en Marketplace: %1")
                                  .arg(QString::fromStdString(outcomes.error().message)));
                return;
            }
            // Outcomes are sorted one by one, so a partial success counts. Of three requests with
            // two Done, two ids go to the local step and the third is reported with its message
            // and keeps its row.
            std::vector<std::string> confirmed;
            QStringList refused;
            for (const auto& o : *outcomes) {
                if (o.status == publishing::ActionOutcome::Status::Done)
                    confirmed.push_back(o.mlsId);
                else
                    refused << QString::fromStdString(o.mlsId + ": " + o.message);
            }
            // Skipped when nothing was confirmed, so the store action is not called with an empty
            // list.
            if (!confirmed.empty())
                local(confirmed);
            if (!refused.isEmpty())
                reportFailure(this, refused.join(QStringLiteral("; ")).toStdString(),
                              QStringLiteral("Marketplace no confirmó el cambio; siguen en la tabla:\n%1")
                                  .arg(refused.join(QStringLiteral("\n"))));
        });
    // Nothing was started, so the buttons stay as they are and no local change follows.
    if (!started)
        return;
    m_marketplaceBusy = true;
    for (QPushButton* button : {m_markSold, m_forget, m_acceptPrice})
        button->setEnabled(false);
}

namespace {

// The third field, the price, stays empty: these requests mark as sold or delete, and
// acceptSelectedPrices builds its own with a price.
std::vector<publishing::ActionRequest> requestsFor(const std::vector<std::string>& ids, publishing::AdAction action) {
    std::vector<publishing::ActionRequest> out;
    for (const auto& id : ids)
        out.push_back({id, action, {}});
    return out;
}

} // namespace

void AlertsTab::markSelectedSold() {
    const auto ids = selectedIds(m_soldTable);
    // An empty selection also takes the local path, so no Marketplace job is started for it and
    // settle handles the answer.
    if (!m_alsoMarketplace->isChecked() || ids.empty()) {
        settle(alerts::markSelectedSold(m_store, ids, localDateToday()), m_soldModel);
        return;
    }
    onMarketplaceFirst(requestsFor(ids, publishing::AdAction::MarkSold), [this](const std::vector<std::string>& done) {
        // The date is taken when the confirmation arrives, not at the click, so a job that runs
        // past midnight records the new day.
        settle(alerts::markSelectedSold(m_store, done, localDateToday()), m_soldModel);
    });
}

void AlertsTab::acceptSelectedPrices() {
    // Copies the rows at the click. The job's callback works on these copies, so the prices stored
    // are the ones that were sent even if the table is refilled meanwhile.
    std::vector<alerts::PriceRow> rows;
    for (int row : m_priceTable->selectedRowsInOrder())
        rows.push_back(alerts::priceRowOf(m_priceModel->row(row), m_groupOne));
    if (!m_alsoMarketplace->isChecked() || rows.empty()) {
        settle(alerts::acceptSelectedPrices(m_store, rows, m_groupOne, localDateToday()), m_priceModel);
        return;
    }
    // The ad shows the price it was published with: the current sale price, or the rent price of
    // a listing published for rent.
    std::vector<publishing::ActionRequest> requests;
    auto recorded = store::selectAllPublications(m_store);
    for (const auto& row : rows) {
        bool rent = false;
        if (recorded)
            for (const auto& p : *recorded)
                if (p.mlsId == row.mlsId)
                    rent = p.salePrice == "0" && p.rentPrice != "0";
        requests.push_back({row.mlsId, publishing::AdAction::ChangePrice,
                            rent ? row.currentRentPrice : row.currentSalePrice});
    }
    onMarketplaceFirst(std::move(requests), [this, rows](const std::vector<std::string>& done) {
        // Marketplace answers with ids, but the store action needs whole rows, so the confirmed
        // ones are picked out of the copies in their original order.
        std::vector<alerts::PriceRow> confirmed;
        for (const auto& row : rows)
            if (std::find(done.begin(), done.end(), row.mlsId) != done.end())
                confirmed.push_back(row);
        settle(alerts::acceptSelectedPrices(m_store, confirmed, m_groupOne, localDateToday()), m_priceModel);
    });
}

// Drops the selected listings instead of taking over their new price. With the box ticked the ad
// is deleted on Marketplace first, and a listing whose deletion is not confirmed keeps its row and
// its store entry.
void AlertsTab::forgetSelectedPriceChanges() {
    const auto ids = selectedIds(m_priceTable);
    if (!m_alsoMarketplace->isChecked() || ids.empty()) {
        settle(alerts::forgetSelected(m_store, ids, localDateToday()), m_priceModel);
        return;
    }
    onMarketplaceFirst(requestsFor(ids, publishing::AdAction::Delete), [this](const std::vector<std::string>& done) {
        settle(alerts::forgetSelected(m_store, done, localDateToday()), m_priceModel);
    });
}

} // namespace torvela
