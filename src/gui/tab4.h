#pragma once

#include "gui/Data.h"
#include "inventory/Alerts.h"

#include <QWidget>

#include <filesystem>
#include <string>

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
class tab4 : public QWidget {
    Q_OBJECT
public:
    tab4(QTabWidget* notebook, Data& shared, std::filesystem::path appFolder, std::filesystem::path dbFolder,
         long long id, const Json& idGrupo, long long idAgente);

    alerts::Mode mode() const { return m_mode; }
    DataTable* soldTable() const { return m_soldTable; }
    DataTable* priceTable() const { return m_priceTable; }
    RowTableModel* soldModel() const { return m_soldModel; }
    RowTableModel* priceModel() const { return m_priceModel; }
    const QString& num_alertas() const { return m_numAlertas; }

public slots:
    // Fills the table of the current mode from the store and the inventory the publish tab loaded.
    void llenar_tabla();
    void borrar_filas_seleccionadas();
    void actualizar_filas_seleccionadas();
    void borrar_filas_con_cambio_precio();

private:
    void vaciar_tablas();
    void showMode();
    // Applies an action's outcome: its rows leave the table, the shared state takes the recount.
    void settle(const alerts::ActionOutcome& outcome, RowTableModel* model);
    void muestra_mensaje();
    std::vector<std::string> selectedIds(DataTable* table) const;

    Data& m_data;
    std::filesystem::path m_appFolder;
    std::filesystem::path m_store;
    bool m_groupOne = false;
    long long m_idAgente = 0;
    alerts::Mode m_mode = alerts::Mode::SoldOrWithdrawn;
    std::string m_mensaje;
    QString m_numAlertas;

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
};

} // namespace torvela
