#pragma once

#include "inventory/Inventory.h"
#include "inventory/Listing.h"
#include "service/Wrappings.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class QLabel;

namespace torvela {

// An observable whole number: labels bound to it show every change at once.
class IntCell : public QObject {
    Q_OBJECT
public:
    int get() const { return m_value; }
    void set(int value);
    void bind(QLabel* label);

signals:
    void changed(int value);

private:
    int m_value = 0;
};

// An observable text.
class TextCell : public QObject {
    Q_OBJECT
public:
    const QString& get() const { return m_value; }
    void set(const QString& value);
    void bind(QLabel* label);

signals:
    void changed(const QString& value);

private:
    QString m_value;
};

// The state that the main window's tabs and the publishing run share. Created by the main window,
// handed by reference, touched on the GUI thread only (the publishing run sends its updates there).
class Data {
public:
    // A table row whose first field is id_mls; the rest depends on the table.
    using Row = std::vector<Json>;

    Data() = default;
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;

    TextCell subidas;
    IntCell publicadas_hoy;
    IntCell publicadas_este_mes;
    IntCell limite_diario_a_publicar_hoy;
    IntCell limite_a_publicar_por_mes;
    IntCell subiendo;
    TextCell debe_comprar;

    std::vector<Row> Tabla_Subidos;
    std::vector<Row> Tabla_Subidas_Este_Mes;
    // The merged inventory of the agent's groups, whose listing rows are the whole inventory
    // (row i is Tabla_Total_Propiedades->row(i)); none until the publish tab's first search.
    std::shared_ptr<const Inventory> Tabla_Total_Propiedades;
    // The publish table's rows as positions in that inventory, in inventory order (row k is
    // Tabla_Total_Propiedades->resultRow(Tabla_Por_Subir[k])): hundreds of thousands of rows cost
    // four bytes each, and nothing is copied per search.
    std::vector<std::uint32_t> Tabla_Por_Subir;
    // The records behind them, as positions too (Tabla_Total_Propiedades->listing(i)).
    std::vector<std::uint32_t> all_data_sin_subir;

    // The inventory, empty while no search has run.
    const Inventory& inventory() const;
    ListingRow porSubirRow(std::size_t k) const;
    // The records of all_data_sin_subir, in their order.
    std::vector<Listing> allDataSinSubir() const;
    // A listing just published leaves Tabla_Por_Subir (every row with its id_mls).
    void removeFromPorSubir(std::string_view id_mls);
};

} // namespace torvela
