#pragma once

#include "inventory/Inventory.h"
#include "inventory/Listing.h"
#include "service/Wrappings.h"

#include <QObject>
#include <QPointer>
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

class PublishingRunDialog;

// The publishing run of the main window, if any: the tabs turn off what would change the store or
// start another run while it works, and the main window shows its strip while its dialog exists.
class RunCell : public QObject {
    Q_OBJECT
public:
    // The dialog of the latest run (null once it has gone) and whether that run still works.
    PublishingRunDialog* dialog() const;
    bool isActive() const { return m_active && m_dialog; }
    void started(PublishingRunDialog* dialog);
    void ended();

    // The tooltip of what a run turns off.
    static QString busyText();

signals:
    // The run started or ended, or its dialog went.
    void changed();

private:
    QPointer<QObject> m_dialog; // a PublishingRunDialog
    bool m_active = false;
};

// A signal without a value: something that others reread happened.
class Notice : public QObject {
    Q_OBJECT
public:
    void post() { emit posted(); }

signals:
    void posted();
};

// The shared state, `Tabla_Por_Subir` and friends: what the main window's tabs and the publishing
// run see of each other's work (toPublishRows is Tabla_Por_Subir, publishedRows Tabla_Subidos,
// publishedToday publicadas_hoy…). Created by the main window, handed by reference, touched on the
// GUI thread only (the publishing run sends its updates there).
class SessionState {
public:
    // A table row whose first field is id_mls; the rest depends on the table.
    using Row = std::vector<Json>;

    SessionState() = default;
    SessionState(const SessionState&) = delete;
    SessionState& operator=(const SessionState&) = delete;

    // The counters of the published tab and the quotas the publish tab checks.
    TextCell publishedToDate;
    IntCell publishedToday;
    IntCell publishedThisMonth; // in the account's quota period
    IntCell dailyLimit;         // drawn when the main window opens
    IntCell monthlyLimit;       // drawn by the published tab's first fill
    IntCell toPublishCount;     // rows of the publish table
    TextCell quotaMessage;      // why PUBLICAR published nothing, or empty
    RunCell run;                // the publishing run under way
    Notice storeChanged;        // a publication was recorded: the counts and tables reread the store

    // The account's publications, as the published tab shows them, and those of the quota period.
    std::vector<Row> publishedRows;
    std::vector<Row> publishedThisMonthRows;
    // The merged inventory of the agent's groups, whose listing rows are the whole inventory
    // (row i is searchedInventory->row(i)); none until the publish tab's first search.
    std::shared_ptr<const Inventory> searchedInventory;
    // The publish table's rows as positions in that inventory, in inventory order (row k is
    // searchedInventory->resultRow(toPublishRows[k])): hundreds of thousands of rows cost four
    // bytes each, and nothing is copied per search.
    std::vector<std::uint32_t> toPublishRows;
    // The records behind them, as positions too (searchedInventory->listing(i)).
    std::vector<std::uint32_t> toPublishListings;

    // The inventory, empty while no search has run.
    const Inventory& inventory() const;
    ListingRow toPublishRow(std::size_t k) const;
    // The records of toPublishListings, in their order.
    std::vector<Listing> toPublishRecords() const;
    // The records behind publish-table rows (positions in the inventory), in the order of `rows`:
    // for each row every record with its id_mls, each id once.
    std::vector<Listing> recordsOfRows(const std::vector<std::uint32_t>& rows) const;
    // A listing just published leaves toPublishRows (every row with its id_mls).
    void removePublished(std::string_view idMls);
};

} // namespace torvela
