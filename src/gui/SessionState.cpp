/*
 * Pushes observable values to bound labels, keeps track of the current publishing run, and turns
 * stored inventory positions into rows and records. Positions have meaning only in the inventory
 * they were taken from, so toPublishRows and toPublishListings must be replaced together with
 * searchedInventory.
 */
#include "gui/SessionState.h"

#include "gui/PublishingRunDialog.h"

#include <QLabel>

#include <string>
#include <unordered_set>

namespace torvela {

// Stores before emitting, so a listener calling get() sees the new value. Setting an equal value
// also emits.
void IntCell::set(int value) {
    m_value = value;
    emit changed(value);
}

void IntCell::bind(QLabel* label) {
    label->setText(QString::number(m_value));
    connect(this, &IntCell::changed, label, [label](int value) { label->setText(QString::number(value)); });
}

void TextCell::set(const QString& value) {
    m_value = value;
    emit changed(value);
}

const Inventory& SessionState::inventory() const {
    static const Inventory none;
    return searchedInventory ? *searchedInventory : none;
}

ListingRow SessionState::toPublishRow(std::size_t k) const {
    return inventory().resultRow(toPublishRows.at(k));
}

std::vector<Listing> SessionState::toPublishRecords() const {
    std::vector<Listing> out;
    out.reserve(toPublishListings.size());
    for (auto i : toPublishListings)
        out.push_back(inventory().listing(i));
    return out;
}

std::vector<Listing> SessionState::recordsOfRows(const std::vector<std::uint32_t>& rows) const {
    const Inventory& inv = inventory();
    std::vector<Listing> out;
    std::unordered_set<std::string_view> taken;
    // Rows with ids A, B, A give all of A's records, then B's. Starting at firstSameId collects
    // the whole chain even when the row sits in its middle.
    for (auto row : rows) {
        if (!taken.insert(inv.idText(row)).second)
            continue;
        for (std::uint32_t j = inv.entry(row).firstSameId; j != Inventory::kNone; j = inv.entry(j).nextSameId)
            out.push_back(inv.listing(j));
    }
    return out;
}

PublishingRunDialog* RunCell::dialog() const {
    return static_cast<PublishingRunDialog*>(m_dialog.data());
}

void RunCell::started(PublishingRunDialog* dialog) {
    // An earlier run's dialog, kept for its report, goes when the next run starts.
    if (auto* earlier = this->dialog(); earlier && earlier != dialog && !earlier->isRunning())
        earlier->close();
    m_dialog = dialog;
    m_active = true;
    connect(dialog, &QObject::destroyed, this, [this](QObject* gone) {
        // The pointer may still name the dialog while it is being destroyed.
        if (!m_dialog || m_dialog.data() == gone) {
            m_dialog = nullptr;
            m_active = false;
        }
        emit changed();
    });
    emit changed();
}

// The dialog pointer stays, so the report can still be reached.
void RunCell::ended() {
    m_active = false;
    emit changed();
}

QString RunCell::busyText() {
    return QStringLiteral("No disponible mientras se publica en Marketplace");
}

void SessionState::removePublished(std::string_view idMls) {
    const Inventory& inv = inventory();
    std::erase_if(toPublishRows, [&](std::uint32_t i) { return inv.idText(i) == idMls; });
}

void TextCell::bind(QLabel* label) {
    label->setText(m_value);
    connect(this, &TextCell::changed, label, &QLabel::setText);
}

} // namespace torvela
