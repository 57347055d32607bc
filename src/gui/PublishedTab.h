#pragma once

#include "account/AgentAccount.h"
#include "gui/AppContext.h"
#include "gui/SessionState.h"
#include "publications/Published.h"
#include "publishing/MarketplaceWork.h"

#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTabWidget;

namespace torvela {

class DataTable;
class RowTableModel;

// "Inmuebles publicados": the publications recorded in the account's store, with the counters of
// today, to date and of the quota period, and each ad's state on Marketplace. Its first fill writes
// the counters that the publish tab reads, and then draws the monthly cap. Marketplace work (the
// reconcile, the actions on the selected rows) runs off the GUI thread; the store is reread after it.
class PublishedTab : public QWidget {
    Q_OBJECT
public:
    // The counters count the account's quota period (its first and last day).
    PublishedTab(QTabWidget* notebook, SessionState& state, const account::AgentAccount& account,
                 const AppContext& context);

    DataTable* table() const { return m_table; }
    RowTableModel* model() const { return m_model; }
    // A reconcile or an action of the tab is under way on Marketplace.
    bool marketplaceBusy() const { return m_marketplaceBusy; }

public slots:
    // Empties the table, recomputes rows and counters from the store and refills the table.
    void refresh();
    // Writes the published rows to a CSV file the agent chooses.
    void exportCsv();
    // "Revisar Marketplace": reads the agent's selling page and stores each ad's state.
    void reviewMarketplace();
    // The actions on the selected rows' ads. Deleting asks first; changing the price asks for it.
    void renewSelected();
    void markSelectedSold();
    void deleteSelected();
    void changeSelectedPrice();

private:
    void writeCsv(const QString& file);
    std::vector<std::string> selectedIds() const;
    void actOnSelected(publishing::AdAction action, const std::string& price = {});
    // Runs `work` on a Marketplace session off the GUI thread, the buttons off meanwhile; `report`
    // gets its result on the GUI thread, and then the store is reread.
    template <class T, class Work, class Report> void runMarketplace(Work work, Report report);
    void updateMarketplaceButtons();

    SessionState& m_state;
    account::AgentAccount m_account;
    bool m_groupOne = false;

    RowTableModel* m_model = nullptr;
    DataTable* m_table = nullptr;
    const AppContext& m_context;
    std::vector<QPushButton*> m_marketplaceButtons;
    bool m_marketplaceBusy = false;
};

} // namespace torvela
