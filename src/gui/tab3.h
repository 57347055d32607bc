#pragma once

#include "gui/AppContext.h"
#include "gui/Data.h"
#include "gui/PublishingLauncher.h"
#include "inventory/Search.h"

#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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
class tab3 : public QWidget {
    Q_OBJECT
public:
    tab3(QTabWidget* notebook, Data& shared, std::filesystem::path saveFolder, std::filesystem::path dbFolder,
         std::filesystem::path appFolder, long long id, const Json& idGrupo, long long idAgente, std::string nombreAgente,
         std::string cel, Json grupos, std::string adicional, const AppContext& context);
    ~tab3() override;

    bool isLoaded() const { return m_inventory != nullptr; }
    ProgressPanel* progressPanel() const { return m_panel; }
    DataTable* table() const { return m_table; }
    ListingTableModel* model() const { return m_model; }
    const OptionLists& options() const { return m_options; }
    void setPublishingLauncher(std::shared_ptr<PublishingLauncher> launcher) { m_launcher = std::move(launcher); }

    // The panel's values as the search reads them.
    SearchPanel panel() const;

public slots:
    void search_function();
    void publicar();

signals:
    // The inventory is loaded and the first search has run.
    void inventoryLoaded();

private:
    struct Loaded;
    void buildWidgets();
    void loaded(Loaded result);
    void applyPanel(const SearchPanel& panel);
    void departmentChosen();
    // Refills the table from Tabla_Por_Subir, sorted by "VALOR VENTA".
    void update_table();

    Data& m_data;
    std::filesystem::path m_saveFolder;
    std::filesystem::path m_dbFolder;
    std::filesystem::path m_appFolder;
    std::filesystem::path m_store;
    long long m_id = 0;
    long long m_idAgente = 0;
    std::string m_nombreAgente;
    std::string m_cel;
    Json m_grupos;
    std::string m_adicional;
    AppContext m_context;
    std::shared_ptr<PublishingLauncher> m_launcher;

    std::shared_ptr<const Inventory> m_inventory;
    OptionLists m_options;

    QLineEdit* m_id_entry = nullptr;
    QComboBox* m_tipo = nullptr;
    QComboBox* m_transaccion = nullptr;
    QComboBox* m_departamento = nullptr;
    QComboBox* m_ciudad = nullptr;
    QLineEdit* m_minimo = nullptr;
    QLineEdit* m_maximo = nullptr;
    QLineEdit* m_palabra = nullptr;
    QComboBox* m_red = nullptr;
    QComboBox* m_inventario = nullptr;
    QPushButton* m_buscar = nullptr;
    QPushButton* m_publicar = nullptr;
    QLabel* m_limiteMes = nullptr;
    QLabel* m_debeComprar = nullptr;
    ListingTableModel* m_model = nullptr;
    DataTable* m_table = nullptr;
    ProgressPanel* m_panel = nullptr;
    BackgroundJob* m_job = nullptr;
};

} // namespace torvela
