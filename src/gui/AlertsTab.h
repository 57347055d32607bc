#pragma once

#include "account/AgentAccount.h"
#include "gui/AppContext.h"
#include "gui/SessionState.h"
#include "publications/Alerts.h"
#include "publishing/MarketplaceWork.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace torvela {

class DataTable;
class RowTableModel;

// "Alertas de actualización": the publications on offer whose listing has left the inventory
// (mode 1) or whose price there has changed (mode 2), and the actions that settle them in the
// store. A row leaves its table only when its statement succeeded.
class AlertsTab : public QWidget {
    Q_OBJECT
public:
    // The shared state's inventory is what the alerts compare with (none until the publish tab's
    // first search); what they settle updates its published rows and today's count.
    AlertsTab(QTabWidget* notebook, SessionState& state, const account::AgentAccount& account,
              const AppContext& context);

    alerts::Mode mode() const { return m_mode; }
    DataTable* soldTable() const { return m_soldTable; }
    DataTable* priceTable() const { return m_priceTable; }
    RowTableModel* soldModel() const { return m_soldModel; }
    RowTableModel* priceModel() const { return m_priceModel; }
    // The count of the last fill, as the tab shows it.
    const QString& alertCount() const { return m_alertCount; }
    // A Marketplace action of the tab is under way (the buttons wait for it).
    bool marketplaceBusy() const { return m_marketplaceBusy; }

public slots:
    // Fills the table of the current mode from the store and the inventory the publish tab loaded.
    void refresh();
    // The buttons: the selected rows are marked sold (listing gone), take the inventory's price, or
    // are forgotten (the publication leaves the store).
    void markSelectedSold();
    void acceptSelectedPrices();
    void forgetSelectedPriceChanges();

private:
    void showMode();
    // Applies an action's outcome: its rows leave the table, the shared state takes the recount.
    void settle(const alerts::ActionOutcome& outcome, RowTableModel* model);
    // The box that asks for a selection first.
    void showRequest(const std::string& message);
    std::vector<std::string> selectedIds(DataTable* table) const;
    // With "también en Marketplace" ticked: `requests` are done on Marketplace first (off the GUI
    // thread), then `local` settles in the store only the listings whose action Marketplace
    // confirmed; the others stay in the table and are named.
    void onMarketplaceFirst(std::vector<publishing::ActionRequest> requests,
                            std::function<void(const std::vector<std::string>& confirmed)> local);

    SessionState& m_state;
    const AppContext& m_context;
    std::filesystem::path m_dbFolder;
    long long m_accountId = 0;
    std::filesystem::path m_store;
    bool m_groupOne = false;
    long long m_agentId = 0;
    alerts::Mode m_mode = alerts::Mode::SoldOrWithdrawn;
    QString m_alertCount;

    QRadioButton* m_soldRadio = nullptr;
    QRadioButton* m_priceRadio = nullptr;
    QLabel* m_counter = nullptr;
    RowTableModel* m_soldModel = nullptr;
    RowTableModel* m_priceModel = nullptr;
    DataTable* m_soldTable = nullptr;
    DataTable* m_priceTable = nullptr;
    QPushButton* m_markSold = nullptr;
    QPushButton* m_forget = nullptr;
    QPushButton* m_acceptPrice = nullptr;
    QCheckBox* m_alsoMarketplace = nullptr;
    bool m_marketplaceBusy = false;
};

} // namespace torvela
