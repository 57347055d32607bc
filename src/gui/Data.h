#pragma once

#include "inventory/Listing.h"
#include "service/Wrappings.h"

#include <QObject>
#include <QString>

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
    std::vector<ListingRow> Tabla_Por_Subir;
    std::vector<Row> Tabla_Subidas_Este_Mes;
    std::vector<ListingRow> Tabla_Total_Propiedades;
    std::vector<Listing> all_data_sin_subir;
};

} // namespace torvela
