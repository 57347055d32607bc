#pragma once

#include "gui/AppContext.h"
#include "gui/Data.h"
#include "inventory/Published.h"

#include <QWidget>

#include <filesystem>
#include <string>

class QLabel;
class QPushButton;
class QTabWidget;

namespace torvela {

class DataTable;
class RowTableModel;

// "Inmuebles publicados": the publications recorded in the account's store, with the counters of
// today, to date and of the quota period. Its first fill writes the counters that the publish tab
// reads, and then draws the monthly cap.
class tab2 : public QWidget {
    Q_OBJECT
public:
    tab2(QTabWidget* notebook, Data& shared, std::filesystem::path saveFolder, std::filesystem::path dbFolder,
         std::filesystem::path appFolder, long long id, const Json& idGrupo, std::string firstDay, std::string lastDay,
         Json grupos, const AppContext& context);

    DataTable* table() const { return m_table; }
    RowTableModel* model() const { return m_model; }

public slots:
    // Empties the table, recomputes rows and counters from the store and refills the table.
    void llenar_tabla();
    // Writes Tabla_Subidos to a CSV file the agent chooses.
    void export_csv();

private:
    void vaciar_tabla_PropiedadesSubidas();
    void writeCsv(const QString& file);

    Data& m_data;
    std::filesystem::path m_saveFolder;
    std::filesystem::path m_dbFolder;
    std::filesystem::path m_appFolder;
    long long m_id = 0;
    bool m_groupOne = false;
    std::string m_firstDay;
    std::string m_lastDay;
    Json m_grupos;

    RowTableModel* m_model = nullptr;
    DataTable* m_table = nullptr;
};

} // namespace torvela
