#include "gui/PublishedTab.h"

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

PublishedTab::PublishedTab(QTabWidget* notebook, SessionState& state, const account::AgentAccount& account,
                           const AppContext& context)
    : QWidget(notebook), m_state(state), m_account(account), m_groupOne(parseWholeNumber(account.groupId) == 1) {
    setObjectName(QStringLiteral("publishedTab"));
    setAutoFillBackground(true);
    setBackground(this, colors::kWhite);

    placeLabel(this, QStringLiteral("Número de propiedades publicadas hoy:"), 20, 12, 12, colors::kGrey);
    placeCount(this, m_state.publishedToday, 310, 10, QStringLiteral("publishedToday"));
    placeLabel(this, QStringLiteral("de %1").arg(m_state.dailyLimit.get()), 350, 10, 14, Qt::black,
               QStringLiteral("dailyLimit"));

    auto* refreshButton = new QPushButton(this);
    refreshButton->setObjectName(QStringLiteral("refresh"));
    const QPixmap update = appPixmap(m_account.folders.appFolder, "update.png");
    refreshButton->setIcon(update);
    refreshButton->setIconSize(update.size());
    refreshButton->setCursor(Qt::PointingHandCursor);
    refreshButton->setToolTip(QStringLiteral("Actualizar"));
    refreshButton->setStyleSheet(QStringLiteral("QPushButton { background: white; border: none; }"));
    refreshButton->setGeometry(440, 3, update.width() + 4, update.height() + 4);
    connect(refreshButton, &QPushButton::clicked, this, &PublishedTab::refresh);

    placeLabel(this, QStringLiteral("Número de propiedades publicadas a la fecha:"), 510, 12, 12, colors::kGrey);
    auto* toDate = placeLabel(this, QString(), 850, 10, 14, Qt::black, QStringLiteral("publishedToDate"));
    toDate->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    toDate->setFixedWidth(60);
    m_state.publishedToDate.bind(toDate);

    m_model = new RowTableModel(this);
    std::vector<TableColumn> columns;
    for (const auto& caption : published::columns(m_groupOne)) {
        TableColumn column;
        column.caption = QString::fromStdString(caption);
        column.width = caption == "LINK" ? 400 : 100;
        column.alignment = caption == "LINK" ? Qt::AlignLeft : Qt::AlignHCenter;
        column.price = caption.starts_with("PRECIO");
        columns.push_back(column);
    }
    m_model->setColumns(std::move(columns));
    m_table = new DataTable(m_model, this);
    m_table->setObjectName(QStringLiteral("publishedTable"));
    m_table->setGeometry(0, 50, 925, 420); // the table and its scroll bar
    m_table->addCopyEntry(QStringLiteral("Copiar link al portapapeles"), 1);

    placeLabel(this, QStringLiteral("Número de propiedades publicadas en el més:"), 20, 480, 12, colors::kGrey);
    placeCount(this, m_state.publishedThisMonth, 390, 480, QStringLiteral("publishedThisMonth"));

    auto* exportButton = new QPushButton(QStringLiteral("Exportar a CSV"), this);
    exportButton->setObjectName(QStringLiteral("exportCsv"));
    exportButton->setFont(uiFont(10));
    exportButton->setCursor(Qt::PointingHandCursor);
    exportButton->setStyleSheet(QStringLiteral("QPushButton { background: #7092BE; color: white; border: none;"
                                               " padding: 4px; }"
                                               "QPushButton:pressed { background: #5a7aa3; }"));
    exportButton->setGeometry(750, 480, 150, exportButton->sizeHint().height());
    connect(exportButton, &QPushButton::clicked, this, &PublishedTab::exportCsv);

    refresh();
    // A run's records show as they land: counts and table reread the store, the agent's sort kept.
    connect(&m_state.storeChanged, &Notice::posted, this, [this] {
        refresh();
        m_model->reapplySort();
    });
    // The monthly cap: drawn once, after the first fill; refreshing does not draw it again.
    m_state.monthlyLimit.set(static_cast<int>(context.random().uniformInt(600, 620)));
    placeLabel(this, QStringLiteral("de %1").arg(m_state.monthlyLimit.get()), 430, 480, 14, Qt::black,
               QStringLiteral("monthlyLimit"));
}

void PublishedTab::refresh() {
    m_model->clear();
    auto fill = published::loadPublishedListings(m_account.folders.dbFolder, m_account.accountId, m_groupOne,
                                                 m_account.periodFirstDay, m_account.periodLastDay, localDateToday());
    if (!fill) {
        // The store could not be opened: the table stays empty and the counters keep their values.
        trace(fill.error().message);
        return;
    }
    m_state.publishedThisMonthRows = fill->periodRows;
    m_state.publishedToday.set(static_cast<int>(fill->publishedToday));
    m_state.publishedThisMonth.set(static_cast<int>(fill->publishedThisPeriod));
    m_state.publishedRows = fill->publishedRows;
    m_model->setRows(std::move(fill->publishedRows));
    m_state.publishedToDate.set(QString::fromStdString(fill->publishedTodayText));
}

void PublishedTab::exportCsv() {
    if (m_state.publishedRows.empty()) {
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
    connect(dialog, &QFileDialog::fileSelected, this, &PublishedTab::writeCsv);
    dialog->open();
}

void PublishedTab::writeCsv(const QString& file) {
    if (file.isEmpty())
        return;
    auto written = torvela::exportCsv(std::filesystem::path(file.toStdString()), m_state.publishedRows);
    if (!written) {
        // A file that cannot be written ends the export; the console keeps why.
        trace(written.error().message);
        return;
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("Datos Exportados"),
                    QStringLiteral("Sus datos han sido exportados a ") + QFileInfo(file).fileName() +
                        QStringLiteral(" exitosamente."),
                    QMessageBox::Ok, window());
    box.setObjectName(QStringLiteral("exportedBox"));
    box.exec();
}

} // namespace torvela
