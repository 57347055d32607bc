/*
 * Shows alerts about the agent's publications in one of two modes and applies the chosen action to
 * the selected rows. Choosing a mode sets m_mode and runs llenar_tabla(), which empties both
 * models, shows that mode's table and buttons, and puts the rows from alerts::fill() into the
 * matching model. The action buttons gather the selected rows, call the matching alerts function
 * on the store at m_store, and hand its outcome to settle(). The shared Data supplies the
 * inventory for a fill and takes back the updated list of publications and today's count.
 */
#include "gui/tab4.h"

#include "gui/Feedback.h"
#include "gui/Look.h"
#include "gui/Tables.h"
#include "store/conexion.h"
#include "util/Paths.h"
#include "util/Trace.h"

#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

namespace torvela {
namespace {

// Turns the column list of the alerts code into table columns, keeping its order and adding width
// and alignment by caption. For example, "LINK" is 400 wide in the sold mode and 300 in the price
// mode, while an unnamed caption gets 100 or 120.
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
        // "ID_PUB" is left-aligned in both modes, "FECHA" only in the sold mode; the rest are
        // centred.
        const bool left = c.caption == "ID_PUB" || (mode == alerts::Mode::SoldOrWithdrawn && c.caption == "FECHA");
        column.alignment = left ? Qt::AlignLeft : Qt::AlignHCenter;
        out.push_back(column);
    }
    return out;
}

// The font is set before adjustSize(), because the size is computed from the text in the current
// font. The parent owns the returned button.
QPushButton* placeButton(QWidget* parent, const QString& text, int x, int y, const QString& name) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFont(uiFont(9));
    button->setCursor(Qt::PointingHandCursor);
    button->adjustSize();
    button->move(x, y);
    return button;
}

} // namespace

// m_groupOne is settled in the initializer list because the table columns built below depend on
// it, as do later fills and price updates.
tab4::tab4(QTabWidget* notebook, Data& shared, std::filesystem::path appFolder, std::filesystem::path dbFolder,
           long long id, const Json& idGrupo, long long idAgente)
    : QWidget(notebook), m_data(shared), m_appFolder(std::move(appFolder)),
      m_store(conexion::storePath(dbFolder, id)), m_groupOne(parseWholeNumber(idGrupo) == 1), m_idAgente(idAgente) {
    setObjectName(QStringLiteral("tab4"));
    setAutoFillBackground(true);
    setBackground(this, colors::kWhite);

    auto* modes = new QFrame(this);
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
        // centreY is the middle of the button, so half its height is taken off: a height of 16
        // centred on 20 gives y = 12. The height is right only after adjustSize().
        button->move(10, centreY - button->height() / 2);
        return button;
    };
    m_soldRadio = radio(QStringLiteral("PROPIEDADES VENDIDAS O DESMONTADAS"), 20, QStringLiteral("modeSold"));
    m_priceRadio =
        radio(QStringLiteral("PROPIEDADES CON AJUSTE EN VALOR DE VENTA O ALQUILER"), 40, QStringLiteral("modePrice"));
    // Agrees with the initial value of m_mode. setChecked() does not emit clicked, so checking the
    // button here fills nothing.
    m_soldRadio->setChecked(true);
    // Clicking either radio button fills its mode, also the one already chosen.
    connect(m_soldRadio, &QRadioButton::clicked, this, [this] {
        m_mode = alerts::Mode::SoldOrWithdrawn;
        llenar_tabla();
    });
    connect(m_priceRadio, &QRadioButton::clicked, this, [this] {
        m_mode = alerts::Mode::PriceChanges;
        llenar_tabla();
    });

    auto* caption = new QLabel(QStringLiteral("Número de alertas de cambios para sus publicaciones:"), this);
    caption->setFont(uiFont(12));
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    caption->move(420, 10);
    caption->adjustSize();
    m_counter = new QLabel(this);
    m_counter->setObjectName(QStringLiteral("num_alertas"));
    m_counter->setFont(uiFont(14));
    // Borrows the caption's height to line up with it, so the caption must already have been
    // adjusted.
    m_counter->setGeometry(850, 10, 60, caption->height());

    // Builds one mode's model and table. The model pointer is taken by reference so that the
    // member passed in is set too. Both tables get the same rectangle, which works because
    // showMode() displays one at a time.
    auto makeTable = [&](alerts::Mode mode, const QString& name, RowTableModel*& model) {
        model = new RowTableModel(this);
        model->setColumns(tableColumns(mode, m_groupOne));
        auto* table = new DataTable(model, this);
        table->setObjectName(name);
        table->setGeometry(0, 70, 925, 400); // the table and its scroll bar
        table->addCopyEntry(QStringLiteral("Copiar id al portapapeles"), 0);
        table->addCopyEntry(QStringLiteral("Copiar id de publicación al portapapeles"), 1);
        table->addCopyEntry(QStringLiteral("Copiar link al portapapeles"), 2); // also when not displayed
        return table;
    };
    m_soldTable = makeTable(alerts::Mode::SoldOrWithdrawn, QStringLiteral("TablaAlertaCambios"), m_soldModel);
    m_priceTable = makeTable(alerts::Mode::PriceChanges, QStringLiteral("TablaAlertaCambiosPrecio"), m_priceModel);

    auto* warning = new QLabel(QStringLiteral("Antes de borrar o actualizar, asegurese de hacer los cambios \n"
                                              "manualmente en su publicación de Facebook Marketplace"),
                               this);
    warning->setObjectName(QStringLiteral("warning"));
    warning->setStyleSheet(QStringLiteral("color: green;"));
    warning->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    warning->move(100, 480);
    warning->adjustSize();

    // The three buttons share one row and some of their places overlap; showMode() shows either
    // this one or the two of the price mode.
    m_markSold = placeButton(this, QStringLiteral("Borrar propiedades seleccionadas"), 700, 480,
                             QStringLiteral("borrarVendidas"));
    m_forget = placeButton(this, QStringLiteral("Borrar propiedades seleccionadas"), 440, 480,
                           QStringLiteral("borrarCambioPrecio"));
    m_acceptPrice = placeButton(this, QStringLiteral("Actualizar precio en propiedades seleccionadas"), 640, 480,
                                QStringLiteral("actualizarPrecio"));
    connect(m_markSold, &QPushButton::clicked, this, &tab4::borrar_filas_seleccionadas);
    connect(m_forget, &QPushButton::clicked, this, &tab4::borrar_filas_con_cambio_precio);
    connect(m_acceptPrice, &QPushButton::clicked, this, &tab4::actualizar_filas_seleccionadas);

    // Needed even when no fill follows, since it hides the widgets of the other mode.
    showMode();
    // The inventory the alerts compare with comes from the publish tab's first search; until it has
    // run there is nothing to compare (the main window fills this tab when it has).
    if (m_data.Tabla_Total_Propiedades)
        llenar_tabla();
}

void tab4::vaciar_tablas() {
    m_soldModel->clear();
    m_priceModel->clear();
}

// Makes the visible widgets follow m_mode. It does not touch the rows, so a change of mode also
// needs a fill.
void tab4::showMode() {
    const bool sold = m_mode == alerts::Mode::SoldOrWithdrawn;
    m_soldTable->setVisible(sold);
    m_markSold->setVisible(sold);
    m_priceTable->setVisible(!sold);
    m_forget->setVisible(!sold);
    m_acceptPrice->setVisible(!sold);
}

// Both tables are emptied and the mode's widgets shown before the store is read, so a failed fill
// cannot leave rows of an earlier fill on screen.
void tab4::llenar_tabla() {
    vaciar_tablas();
    showMode();
    auto fill = alerts::fill(m_mode, m_store, m_data.inventory(), m_groupOne, m_idAgente);
    // An error with code "price" is shown with its own message; any other code gets the fixed
    // sentence about the local database.
    if (!fill) {
        // The table stays empty and the counter keeps the value of the last fill.
        reportFailure(this, fill.error().message,
                      fill.error().code == "price"
                          ? QString::fromStdString(fill.error().message)
                          : QStringLiteral("No se pudo leer la base de datos local para las alertas."));
        return;
    }
    // The number comes with the fill and is not counted from the model. It is read before the rows
    // are moved out of the result.
    m_numAlertas = QString::number(fill->num_alertas);
    m_counter->setText(m_numAlertas);
    (m_mode == alerts::Mode::SoldOrWithdrawn ? m_soldModel : m_priceModel)->setRows(std::move(fill->rows));
}

// Returns the keys of the selected rows in the order the table gives them. With nothing selected
// the list is empty, and the callers still pass it to their action.
std::vector<std::string> tab4::selectedIds(DataTable* table) const {
    std::vector<std::string> ids;
    for (int row : table->selectedRowsInOrder())
        ids.push_back(table->sortableModel()->key(row).toStdString());
    return ids;
}

// Shows m_mensaje, which settle() sets just before. exec() returns only when the user closes the
// box.
void tab4::muestra_mensaje() {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Solicitud"), QString::fromStdString(m_mensaje),
                    QMessageBox::Ok, window());
    box.setObjectName(QStringLiteral("solicitudBox"));
    box.exec();
}

// A message in the outcome ends the work here: it is shown, and neither the rows nor the shared
// data change. Otherwise the rows in done leave the model, and those in failed are reported and
// stay. With three rows selected, two done and one failed, two disappear and the notice says 1.
void tab4::settle(const alerts::ActionOutcome& outcome, RowTableModel* model) {
    if (!outcome.mensaje.empty()) {
        m_mensaje = outcome.mensaje;
        muestra_mensaje();
        return;
    }
    model->removeKeys(outcome.done);
    // The state is optional; without it the shared list and today's count keep their values. When
    // present, both are replaced together so that they describe the same moment.
    if (outcome.state) {
        m_data.Tabla_Subidos = outcome.state->Tabla_Subidos;
        m_data.publicadas_hoy.set(static_cast<int>(outcome.state->publicadas_hoy));
    }
    if (!outcome.failed.empty()) {
        reportFailure(this, "No se pudieron actualizar " + std::to_string(outcome.failed.size()) + " fila(s)",
                      QStringLiteral("No se pudo guardar el cambio de %1 propiedad(es) en la base de datos local; "
                                     "siguen en la tabla.")
                          .arg(outcome.failed.size()));
    }
}

// The selection is read while the arguments are evaluated, before settle() removes rows and shifts
// their positions.
void tab4::borrar_filas_seleccionadas() {
    settle(alerts::borrar_filas_seleccionadas(m_store, selectedIds(m_soldTable), localDateToday()), m_soldModel);
}

// Unlike the two delete actions, this one needs the row's contents and not just its key, so each
// selected row is converted to a PriceRow. The conversion takes m_groupOne because the column
// layout depends on it.
void tab4::actualizar_filas_seleccionadas() {
    std::vector<alerts::PriceRow> rows;
    for (int row : m_priceTable->selectedRowsInOrder())
        rows.push_back(alerts::priceRowOf(m_priceModel->row(row), m_groupOne));
    settle(alerts::actualizar_filas_seleccionadas(m_store, rows, m_groupOne, localDateToday()), m_priceModel);
}

// Works on the same table as the price update but passes only the keys.
void tab4::borrar_filas_con_cambio_precio() {
    settle(alerts::borrar_filas_con_cambio_precio(m_store, selectedIds(m_priceTable), localDateToday()),
           m_priceModel);
}

} // namespace torvela
