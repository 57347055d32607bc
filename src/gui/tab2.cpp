/*
 * Shows what an agent has published and exports that list to CSV. llenar_tabla() reads the store
 * through published::update_subidos() and spreads the result over the table model and the shared
 * Data object, whose cells drive the counter labels. The constructor runs it once after the
 * widgets exist, and the refresh button runs it again. The export works from the list kept in
 * Data, so it writes what the last successful fill left there: export_csv() asks for a file and
 * writeCsv() receives the chosen path.
 */
#include "gui/tab2.h"

#include "gui/Look.h"
#include "gui/Tables.h"
#include "util/Paths.h"
#include "util/Trace.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>

namespace torvela {
namespace {

// The label shrinks to its text at the given position. Callers that pass an empty text set a fixed
// width afterwards, since the measured one would be too narrow for a number arriving later.
QLabel* placeLabel(QWidget* parent, const QString& text, int x, int y, int size, const QColor& color,
                   const QString& name = {}) {
    auto* label = new QLabel(text, parent);
    label->setFont(uiFont(size));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->move(x, y);
    label->adjustSize();
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// A counter bound to a cell: wide enough for any count, left-aligned where the layout puts it.
QLabel* placeCount(QWidget* parent, IntCell& cell, int x, int y, const QString& name) {
    auto* label = placeLabel(parent, QString(), x, y, 14, Qt::black, name);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    cell.bind(label);
    label->setFixedWidth(40);
    return label;
}

} // namespace

// The group id is compared as an optional: a value that is not a whole number yields an empty one,
// which is unequal to 1, so m_groupOne becomes false. That flag selects both the column set and
// the rows asked of the store, which keeps the two in step.
tab2::tab2(QTabWidget* notebook, Data& shared, std::filesystem::path saveFolder, std::filesystem::path dbFolder,
           std::filesystem::path appFolder, long long id, const Json& idGrupo, std::string firstDay,
           std::string lastDay, Json grupos, const AppContext& context)
    : QWidget(notebook), m_data(shared), m_saveFolder(std::move(saveFolder)), m_dbFolder(std::move(dbFolder)),
      m_appFolder(std::move(appFolder)), m_id(id), m_groupOne(parseWholeNumber(idGrupo) == 1),
      m_firstDay(std::move(firstDay)), m_lastDay(std::move(lastDay)), m_grupos(std::move(grupos)) {
    setObjectName(QStringLiteral("tab2"));
    setAutoFillBackground(true);
    setBackground(this, colors::kWhite);

    placeLabel(this, QStringLiteral("Número de propiedades publicadas hoy:"), 20, 12, 12, colors::kGrey);
    placeCount(this, m_data.publicadas_hoy, 310, 10, QStringLiteral("publicadasHoy"));
    // The limit is read once to compose this text, so it has to be in the shared data before the
    // tab is built. The counter beside it is bound to its cell and follows later changes.
    placeLabel(this, QStringLiteral("de %1").arg(m_data.limite_diario_a_publicar_hoy.get()), 350, 10, 14, Qt::black,
               QStringLiteral("limiteDiario"));

    auto* refresh = new QPushButton(this);
    refresh->setObjectName(QStringLiteral("refresh"));
    const QPixmap update = appPixmap(m_appFolder, "update.png");
    refresh->setIcon(update);
    refresh->setIconSize(update.size());
    refresh->setCursor(Qt::PointingHandCursor);
    refresh->setToolTip(QStringLiteral("Actualizar"));
    refresh->setStyleSheet(QStringLiteral("QPushButton { background: white; border: none; }"));
    // The button follows the icon's size with 4 extra pixels each way: a 32 by 32 image gives a 36
    // by 36 button.
    refresh->setGeometry(440, 3, update.width() + 4, update.height() + 4);
    connect(refresh, &QPushButton::clicked, this, &tab2::llenar_tabla);

    placeLabel(this, QStringLiteral("Número de propiedades publicadas a la fecha:"), 510, 12, 12, colors::kGrey);
    auto* subidas = placeLabel(this, QString(), 850, 10, 14, Qt::black, QStringLiteral("subidas"));
    subidas->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    subidas->setFixedWidth(60);
    m_data.subidas.bind(subidas);

    m_model = new RowTableModel(this);
    std::vector<TableColumn> columns;
    for (const auto& caption : published::columns(m_groupOne)) {
        TableColumn column;
        column.caption = QString::fromStdString(caption);
        // LINK gets 400 pixels and left alignment so the start of an address is readable; the
        // other columns get 100 and are centred.
        column.width = caption == "LINK" ? 400 : 100;
        column.alignment = caption == "LINK" ? Qt::AlignLeft : Qt::AlignHCenter;
        columns.push_back(column);
    }
    m_model->setColumns(std::move(columns));
    m_table = new DataTable(m_model, this);
    m_table->setObjectName(QStringLiteral("PropiedadesSubidas"));
    m_table->setGeometry(0, 50, 925, 420); // the table and its scroll bar
    m_table->addCopyEntry(QStringLiteral("Copiar link al portapapeles"), 1);

    placeLabel(this, QStringLiteral("Número de propiedades publicadas en el més:"), 20, 480, 12, colors::kGrey);
    placeCount(this, m_data.publicadas_este_mes, 390, 480, QStringLiteral("publicadasEsteMes"));

    auto* exportButton = new QPushButton(QStringLiteral("Exportar a CSV"), this);
    exportButton->setObjectName(QStringLiteral("exportCsv"));
    exportButton->setFont(uiFont(10));
    exportButton->setCursor(Qt::PointingHandCursor);
    exportButton->setStyleSheet(QStringLiteral("QPushButton { background: #7092BE; color: white; border: none;"
                                               " padding: 4px; }"
                                               "QPushButton:pressed { background: #5a7aa3; }"));
    exportButton->setGeometry(750, 480, 150, exportButton->sizeHint().height());
    connect(exportButton, &QPushButton::clicked, this, &tab2::export_csv);

    llenar_tabla();
    // The monthly cap: drawn once, after the first fill; refreshing does not draw it again.
    m_data.limite_a_publicar_por_mes.set(static_cast<int>(context.random().uniformInt(600, 620)));
    // Composed after the draw because the text is fixed: a drawn 607 reads "de 607" for as long as
    // the tab lives.
    placeLabel(this, QStringLiteral("de %1").arg(m_data.limite_a_publicar_por_mes.get()), 430, 480, 14, Qt::black,
               QStringLiteral("limiteMensual"));
}

void tab2::vaciar_tabla_PropiedadesSubidas() {
    m_model->clear();
}

// The period limits were fixed at construction, but today's date is taken anew on each call, so a
// refresh after midnight counts for the new day.
void tab2::llenar_tabla() {
    vaciar_tabla_PropiedadesSubidas();
    auto fill = published::update_subidos(m_id, m_dbFolder, m_groupOne, m_firstDay, m_lastDay, localDateToday());
    if (!fill) {
        // The store could not be opened: the table stays empty and the counters keep their values.
        trace(fill.error().message);
        return;
    }
    m_data.Tabla_Subidas_Este_Mes = fill->Tabla_Subidas_Este_Mes;
    m_data.publicadas_hoy.set(static_cast<int>(fill->publicadas_hoy));
    m_data.publicadas_este_mes.set(static_cast<int>(fill->publicadas_este_mes));
    // The shared copy is made before the next line moves the rows into the model; in the opposite
    // order the export and the publish tab's search would read a moved-from list.
    m_data.Tabla_Subidos = fill->Tabla_Subidos;
    m_model->setRows(std::move(fill->Tabla_Subidos));
    m_data.subidas.set(QString::fromStdString(fill->subidas));
}

void tab2::export_csv() {
    // Tests the shared list and not the model, because writeCsv() exports the shared list.
    if (m_data.Tabla_Subidos.empty()) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Ningun Dato"),
                        QStringLiteral("No hay datos para exportar!!!"), QMessageBox::Ok, window());
        box.setObjectName(QStringLiteral("noDataBox"));
        box.exec();
        return;
    }
    // The dialog opens and the export goes on when a file is chosen; cancelling writes nothing.
    auto* dialog = new QFileDialog(window(), QStringLiteral("Guardar CSV"), QDir::currentPath(),
                                   QStringLiteral("CSV File (*.csv);;All Files (*.*)"));
    dialog->setObjectName(QStringLiteral("saveCsvDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, &tab2::writeCsv);
    dialog->open();
}

void tab2::writeCsv(const QString& file) {
    if (file.isEmpty())
        return;
    // The namespace is spelled out because inside the class the plain name finds the slot
    // export_csv(), which takes no arguments and hides the free function.
    auto written = torvela::export_csv(std::filesystem::path(file.toStdString()), m_data.Tabla_Subidos);
    if (!written) {
        // A file that cannot be written ends the export; the console keeps why.
        trace(written.error().message);
        return;
    }
    // The confirmation comes after the write succeeded, and shows the file's name without its
    // folder.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Datos Exportados"),
                    QStringLiteral("Sus datos han sido exportados a ") + QFileInfo(file).fileName() +
                        QStringLiteral(" exitosamente."),
                    QMessageBox::Ok, window());
    box.setObjectName(QStringLiteral("exportedBox"));
    box.exec();
}

} // namespace torvela
