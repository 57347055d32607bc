#pragma once

#include "inventory/Inventory.h"
#include "publications/Published.h"

#include <QAbstractTableModel>
#include <QTableView>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QMenu;

namespace torvela {

struct TableColumn {
    QString caption;
    int width = 100;
    Qt::Alignment alignment = Qt::AlignHCenter;
    bool displayed = true;
    bool price = false; // whole numbers shown with thousands separators (6.750.000)
};

// A whole number with a dot between each group of three digits ("6750000" → "6.750.000"); any other
// text as it is.
QString groupedThousands(const QString& text);

// What the tables share: their columns, and sorting by a heading. Each column keeps its own
// direction (ascending on its first click, then alternating); once sorted its caption reads in
// title case. A refill neither re-sorts nor resets the captions.
class SortableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setColumns(std::vector<TableColumn> columns);
    const std::vector<TableColumn>& columns() const { return m_columns; }
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The text of a cell in display order, as sorting, copying and the CSV read it (prices without
    // separators); the view shows prices grouped.
    virtual QString text(int row, int column) const = 0;
    // The row's key (id_mls).
    virtual QString key(int row) const = 0;
    // A click on the heading: sorts by the column in its next direction.
    void sortByHeading(int column);
    // The column of the last heading click (-1 before any) and the direction it sorted in.
    int sortedColumn() const { return m_sortedColumn; }
    bool sortedDescending() const { return m_sortedDescending; }
    // Sorts the rows again as the last heading click did (rows that came since are placed too),
    // without changing the column's next direction; nothing before any click.
    void reapplySort();

protected:
    // Reorders the rows by the column in the given direction.
    virtual void orderBy(int column, bool descending) = 0;

private:
    std::vector<TableColumn> m_columns;
    std::map<int, bool> m_nextDescending;
    int m_sortedColumn = -1;
    bool m_sortedDescending = false;
};

// A table over rows of values held as they are (published listings, alerts), in the order given.
class RowTableModel : public SortableModel {
    Q_OBJECT
public:
    using SortableModel::SortableModel;

    void setRows(std::vector<TableRow> rows);
    void clear() { setRows({}); }
    const std::vector<TableRow>& rows() const { return m_rows; }
    const TableRow& row(int r) const { return m_rows[static_cast<std::size_t>(r)]; }
    // Removes the rows with these keys.
    void removeKeys(const std::vector<std::string>& keys);

    int rowCount(const QModelIndex& parent = {}) const override;
    QString text(int row, int column) const override;
    QString key(int row) const override { return text(row, 0); }

protected:
    void orderBy(int column, bool descending) override;

private:
    std::vector<TableRow> m_rows;
};

// The publish table: rows are positions in the merged inventory, cells are read from the records
// only when shown, and a refill sorts by "VALOR VENTA".
class ListingTableModel : public SortableModel {
    Q_OBJECT
public:
    explicit ListingTableModel(QObject* parent = nullptr);

    // The rows (in inventory order) shown sorted by "VALOR VENTA", ascending, as the publish tab
    // refills its table.
    void setRows(std::shared_ptr<const Inventory> inventory, const std::vector<std::uint32_t>& rows);
    const std::vector<std::uint32_t>& displayRows() const { return m_rows; }
    std::uint32_t position(int row) const { return m_rows[static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QString text(int row, int column) const override;
    QString key(int row) const override;

protected:
    void orderBy(int column, bool descending) override;

private:
    std::shared_ptr<const Inventory> m_inventory;
    std::vector<std::uint32_t> m_rows;
};

// A table view as the tabs use them: headings only, several rows selectable, heading clicks sort
// (the sorted column shows the arrow of its direction), hidden columns, and a context menu that opens at the pointer when the right button is released
// without changing the selection.
class DataTable : public QTableView {
    Q_OBJECT
public:
    DataTable(SortableModel* model, QWidget* parent);

    SortableModel* sortableModel() const { return m_model; }
    // Applies the model's columns: widths, and which are shown.
    void applyColumns();
    // The selected rows in table order.
    std::vector<int> selectedRowsInOrder() const;
    // The context menu's entries; each copies a column of the last selected row.
    void addCopyEntry(const QString& text, int column);
    QMenu* contextMenu() const { return m_menu; }
    // Puts the value of the column of the last selected row on the clipboard; nothing when no row
    // is selected.
    void copyColumn(int column);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showSortArrow();

    SortableModel* m_model;
    QMenu* m_menu;
};

} // namespace torvela
