#include "gui/SessionState.h"

#include <QLabel>

namespace torvela {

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

void SessionState::removePublished(std::string_view idMls) {
    const Inventory& inv = inventory();
    std::erase_if(toPublishRows, [&](std::uint32_t i) { return inv.idText(i) == idMls; });
}

void TextCell::bind(QLabel* label) {
    label->setText(m_value);
    connect(this, &TextCell::changed, label, &QLabel::setText);
}

} // namespace torvela
