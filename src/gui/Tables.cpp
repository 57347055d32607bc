/*
 * Supplies the GUI's tables: models hand out cell text and own the row order, while the view
 * handles columns, the sort arrow, selection and copying. A heading click reaches `sortByHeading`,
 * which lets the concrete model's `orderBy` rearrange its rows between two layout signals; the
 * second makes the view redraw its arrow. A refill or new columns reset the model instead, and the
 * view then applies the columns again and drops the arrow. Sorting and copying read the plain
 * text; `data` adds the thousands dots for display.
 */
#include "gui/Tables.h"

#include "gui/Look.h"
#include "inventory/Listing.h"
#include "inventory/ResultTable.h"
#include "inventory/TableSort.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>
#include <set>

namespace torvela {

// The sign is not counted as a digit, so "-123" stays as it is and "-1234567" becomes
// "-1.234.567".
QString groupedThousands(const QString& text) {
    const qsizetype sign = text.startsWith(u'-') ? 1 : 0;
    const qsizetype digits = text.size() - sign;
    if (digits <= 3)
        return text;
    // `isDigit` also accepts digits of other scripts, so the second test limits grouping to ASCII
    // digits.
    for (qsizetype k = sign; k < text.size(); ++k)
        if (!text[k].isDigit() || text[k].unicode() > 0x7F)
            return text;
    QString out;
    out.reserve(text.size() + digits / 3);
    out.append(text.left(sign));
    for (qsizetype k = 0; k < digits; ++k) {
        // A dot goes in where the digits still to come are a multiple of three: with 7 digits, at
        // k = 1 and k = 4. Without k > 0, "123456" would start with a dot.
        if (k > 0 && (digits - k) % 3 == 0)
            out.append(u'.');
        out.append(text[sign + k]);
    }
    return out;
}

// ---- SortableModel ---------------------------------------------------------------------------

void SortableModel::setColumns(std::vector<TableColumn> columns) {
    // Sort state is keyed by column number and means nothing under new columns, so it is dropped
    // in the same reset, before views read the columns on `modelReset`.
    beginResetModel();
    m_columns = std::move(columns);
    m_nextDescending.clear();
    m_sortedColumn = -1;
    endResetModel();
}

int SortableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant SortableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    const auto& column = m_columns[static_cast<std::size_t>(section)];
    if (role == Qt::DisplayRole) {
        // Having an entry, whatever its value, marks a column as sorted before, so its caption
        // stays changed when another column is sorted.
        if (m_nextDescending.count(section))
            return QString::fromStdString(sortedHeadingCaption(column.caption.toStdString()));
        return column.caption;
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignHCenter | Qt::AlignVCenter));
    return {};
}

QVariant SortableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        const QString cell = text(index.row(), index.column());
        return m_columns[static_cast<std::size_t>(index.column())].price ? groupedThousands(cell) : cell;
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(m_columns[static_cast<std::size_t>(index.column())].alignment | Qt::AlignVCenter);
    return {};
}

void SortableModel::sortByHeading(int column) {
    if (column < 0 || column >= columnCount())
        return;
    // No entry means a first click, so ascending. Clicking A, B, A sorts A ascending, B ascending,
    // then A descending.
    const bool descending = m_nextDescending.count(column) ? m_nextDescending[column] : false;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    orderBy(column, descending);
    m_nextDescending[column] = !descending;
    // Set before `layoutChanged`, because `DataTable::showSortArrow` reads both fields when that
    // signal arrives.
    m_sortedColumn = column;
    m_sortedDescending = descending;
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    emit headerDataChanged(Qt::Horizontal, column, column);
}

// Refills leave the remembered column alone, so calling this after `setRows` restores the user's
// order, and its `layoutChanged` brings back the arrow that the reset removed.
void SortableModel::reapplySort() {
    if (m_sortedColumn < 0 || m_sortedColumn >= columnCount())
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    orderBy(m_sortedColumn, m_sortedDescending);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---- RowTableModel ---------------------------------------------------------------------------

void RowTableModel::setRows(std::vector<TableRow> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// Goes from the bottom up, so an erase shifts only rows already visited: to remove rows 1 and 3, 3
// goes first and 1 keeps its place. All rows sharing a listed key are removed.
void RowTableModel::removeKeys(const std::vector<std::string>& keys) {
    const std::set<std::string> gone(keys.begin(), keys.end());
    for (int r = rowCount() - 1; r >= 0; --r) {
        if (!gone.count(text(r, 0).toStdString()))
            continue;
        beginRemoveRows({}, r, r);
        m_rows.erase(m_rows.begin() + r);
        endRemoveRows();
    }
}

int RowTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QString RowTableModel::text(int row, int column) const {
    const auto& values = m_rows[static_cast<std::size_t>(row)];
    // A row may be shorter than the column list or hold nulls; both read as empty text. The range
    // test must precede `values[column]`.
    if (column < 0 || static_cast<std::size_t>(column) >= values.size() || values[column].is_null())
        return {};
    return QString::fromStdString(displayValue(values[static_cast<std::size_t>(column)]));
}

// `order` lists old row positions in their new sequence: {2, 0, 1} puts the old third row first.
// Rows are moved out, so each position must occur exactly once or a row is lost or left empty.
// Callers emit the layout signals.
void RowTableModel::orderBy(int column, bool descending) {
    std::vector<std::string> cells, keys;
    cells.reserve(m_rows.size());
    keys.reserve(m_rows.size());
    for (int r = 0; r < rowCount(); ++r) {
        cells.push_back(text(r, column).toStdString());
        keys.push_back(text(r, 0).toStdString());
    }
    const auto order = recordTableHeadingOrder(cells, keys, descending);
    std::vector<TableRow> sorted;
    sorted.reserve(m_rows.size());
    for (auto k : order)
        sorted.push_back(std::move(m_rows[k]));
    m_rows = std::move(sorted);
}

// ---- ListingTableModel -----------------------------------------------------------------------

ListingTableModel::ListingTableModel(QObject* parent) : SortableModel(parent) {
    std::vector<TableColumn> columns;
    for (std::size_t c = 0; c < resultTable::kCaptions.size(); ++c) {
        TableColumn column;
        column.caption = QString::fromUtf8(resultTable::kCaptions[c].data(),
                                           static_cast<qsizetype>(resultTable::kCaptions[c].size()));
        column.width = c == 2 ? 200 : 100;
        column.alignment = c == 0 || c == resultTable::kUrlColumn ? Qt::AlignLeft : Qt::AlignHCenter;
        column.displayed = resultTable::displayed(c);
        column.price = c == resultTable::kSalePriceColumn || c == resultTable::kSalePriceColumn + 1;
        columns.push_back(column);
    }
    setColumns(std::move(columns));
}

// Rows are positions in this particular inventory, so both change within one reset; old positions
// must not be read against new records. The shared pointer keeps the records alive while shown. A
// null inventory empties the table, whatever `rows` holds.
void ListingTableModel::setRows(std::shared_ptr<const Inventory> inventory, const std::vector<std::uint32_t>& rows) {
    beginResetModel();
    m_inventory = std::move(inventory);
    m_rows = m_inventory ? resultTable::sorted(*m_inventory, rows, resultTable::kSalePriceColumn, SortRule::Refill)
                         : std::vector<std::uint32_t>();
    endResetModel();
}

int ListingTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QString ListingTableModel::text(int row, int column) const {
    return QString::fromStdString(
        resultTable::cell(*m_inventory, m_rows[static_cast<std::size_t>(row)], static_cast<std::size_t>(column)));
}

QString ListingTableModel::key(int row) const {
    const auto id = m_inventory->idText(m_rows[static_cast<std::size_t>(row)]);
    return QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size()));
}

// Applies the heading rule, not the refill one, to the rows as currently shown.
void ListingTableModel::orderBy(int column, bool descending) {
    if (m_inventory)
        m_rows =
            resultTable::sorted(*m_inventory, m_rows, static_cast<std::size_t>(column), SortRule::Heading, descending);
}

// ---- DataTable -------------------------------------------------------------------------------

DataTable::DataTable(SortableModel* model, QWidget* parent) : QTableView(parent), m_model(model) {
    setModel(model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFont(uiFont(9));
    setStyleSheet(QStringLiteral("QTableView { background: white; color: black; selection-background-color: #3875d7;"
                                 " selection-color: white; }"));
    verticalHeader()->hide();
    // Uniform rows, so that hundreds of thousands scroll without measuring each one.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(std::max(18, fontMetrics().height() + 4));
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder); // no arrow before the first click
    horizontalHeader()->setFont(uiFont(8, true));
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_model->sortByHeading(column);
    });
    connect(model, &QAbstractItemModel::modelReset, this, &DataTable::applyColumns);
    // The arrow shows while the rows are in the order of a heading: a refill puts them in its own.
    connect(model, &QAbstractItemModel::layoutChanged, this, &DataTable::showSortArrow);
    connect(model, &QAbstractItemModel::modelReset, this,
            [this] { horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder); });

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("contextMenu"));
    // The menu opens from the mouse release handled in `eventFilter`, not from Qt's context menu
    // events. A table's mouse events arrive at its viewport, so the filter is installed there.
    setContextMenuPolicy(Qt::NoContextMenu);
    viewport()->installEventFilter(this);
    // The model may have received its columns before this view connected, as `ListingTableModel`
    // does in its constructor, so that reset went unseen.
    applyColumns();
}

void DataTable::showSortArrow() {
    horizontalHeader()->setSortIndicator(m_model->sortedColumn(),
                                         m_model->sortedDescending() ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// Runs at each model reset, so widths dragged by the user last until the next refill. Sorting and
// row removal leave them alone.
void DataTable::applyColumns() {
    const auto& columns = m_model->columns();
    // The layout's widths, widened where the caption would not read whole in the font at hand.
    const QFontMetrics metrics(horizontalHeader()->font());
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
        const auto& column = columns[static_cast<std::size_t>(c)];
        setColumnHidden(c, !column.displayed);
        setColumnWidth(c, std::max(column.width, metrics.horizontalAdvance(column.caption) + 12));
    }
}

// `selectedRows` promises no order, hence the sort; `copyColumn` relies on it to find the bottom
// row.
std::vector<int> DataTable::selectedRowsInOrder() const {
    std::vector<int> rows;
    for (const auto& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void DataTable::addCopyEntry(const QString& text, int column) {
    auto* action = m_menu->addAction(text);
    connect(action, &QAction::triggered, this, [this, column] { copyColumn(column); });
}

// Takes the lowest selected row in the table, not the one clicked last. The text comes from the
// model, so hidden columns can be copied. With nothing selected the clipboard keeps its content.
void DataTable::copyColumn(int column) {
    const auto rows = selectedRowsInOrder();
    if (rows.empty())
        return;
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_model->text(rows.back(), column));
}

// Returning true keeps right-button events from the table, where a press could change the
// selection. With an empty menu nothing opens, but the events are still consumed.
bool DataTable::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport() && (event->type() == QEvent::MouseButtonPress ||
                                  event->type() == QEvent::MouseButtonDblClick ||
                                  event->type() == QEvent::MouseButtonRelease)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            // The right button leaves the selection as it is; its release opens the menu.
            if (event->type() == QEvent::MouseButtonRelease && !m_menu->isEmpty())
                m_menu->popup(mouse->globalPosition().toPoint());
            return true;
        }
    }
    return QTableView::eventFilter(watched, event);
}

} // namespace torvela
