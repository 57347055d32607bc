#pragma once

#include "account/AgentAccount.h"
#include "gui/AppContext.h"
#include "gui/PublishingLauncher.h"
#include "gui/SessionState.h"
#include "inventory/Search.h"

#include <QWidget>

#include <filesystem>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace torvela {

class BackgroundJob;
class DataTable;
class ListingTableModel;
class ProgressPanel;

// "Publicar inmuebles": the filter panel over the merged inventory of the agent's groups, the
// table of what is left to publish, the counters and notices, and PUBLICAR with its quotas.
//
// Building it starts the inventory download on a worker, with the progress panel over the main
// window; the tab is finished (lists, preferences, first search) when the download ends, and then
// it emits inventoryLoaded(). A group whose file cannot be unsealed ends the program after a box
// naming the group; any other failure of the download closes the main window after a box.
class PublishTab : public QWidget {
    Q_OBJECT
public:
    PublishTab(QTabWidget* notebook, SessionState& state, const account::AgentAccount& account,
               const AppContext& context);
    ~PublishTab() override;

    bool isLoaded() const { return m_inventory != nullptr; }
    ProgressPanel* progressPanel() const { return m_panel; }
    DataTable* table() const { return m_table; }
    ListingTableModel* model() const { return m_model; }
    const OptionLists& options() const { return m_options; }
    void setPublishingLauncher(std::shared_ptr<PublishingLauncher> launcher) { m_launcher = std::move(launcher); }

    // The filter panel's values as the search reads them.
    SearchPanel searchPanel() const;

public slots:
    // Searches the inventory with the filter panel and refills the table and the shared lists.
    void search();
    // PUBLICAR: the selected rows, else every row in the table's order, sized by the quotas (the
    // store counts today's and the period's publications), go to the publishing run in that order.
    void publish();

signals:
    // The inventory is loaded and the first search has run.
    void inventoryLoaded();

private:
    struct Loaded;
    void buildWidgets();
    void loaded(Loaded result);
    void applySearchPanel(const SearchPanel& panel);
    void departmentChosen();
    // Refills the table from the shared toPublishRows, sorted by "VALOR VENTA".
    void refillTable();
    // PUBLICAR can be pressed once the inventory is there, while the monthly cap allows it and no
    // run works; the tooltip says why not during a run.
    void updatePublishButton();
    // The daily and monthly labels, from the shared counts.
    void showCounts();

    SessionState& m_state;
    account::AgentAccount m_account;
    std::filesystem::path m_store;
    AppContext m_context;
    std::shared_ptr<PublishingLauncher> m_launcher;

    std::shared_ptr<const Inventory> m_inventory;
    OptionLists m_options;

    QLineEdit* m_idEntry = nullptr;
    QComboBox* m_propertyType = nullptr;
    QComboBox* m_transaction = nullptr;
    QComboBox* m_department = nullptr;
    QComboBox* m_city = nullptr;
    QLineEdit* m_minimumPrice = nullptr;
    QLineEdit* m_maximumPrice = nullptr;
    QLineEdit* m_keyword = nullptr;
    QComboBox* m_network = nullptr;
    QComboBox* m_inventoryList = nullptr;
    QPushButton* m_searchButton = nullptr;
    QPushButton* m_publishButton = nullptr;
    QLabel* m_dailyCount = nullptr;
    QLabel* m_monthlyCount = nullptr;
    QLabel* m_monthlyNotice = nullptr;
    QLabel* m_quotaMessage = nullptr;
    ListingTableModel* m_model = nullptr;
    DataTable* m_table = nullptr;
    ProgressPanel* m_panel = nullptr;
    BackgroundJob* m_job = nullptr;
    bool m_launching = false; // from PUBLICAR until its run has ended
};

} // namespace torvela
