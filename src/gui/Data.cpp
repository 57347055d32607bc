/*
 * Links numbers and texts to the labels that show them through change signals, and resolves stored
 * 32-bit positions into inventory rows or records at the moment they are asked for.
 */
#include "gui/Data.h"

#include <QLabel>

namespace torvela {

void IntCell::set(int value) {
    m_value = value;
    emit changed(value);
}

void IntCell::bind(QLabel* label) {
    label->setText(QString::number(m_value));
    // The label is the connection's context, so the link ends when the label is destroyed and the
    // captured pointer is not used afterwards.
    connect(this, &IntCell::changed, label, [label](int value) { label->setText(QString::number(value)); });
}

void TextCell::set(const QString& value) {
    m_value = value;
    emit changed(value);
}

const Inventory& Data::inventory() const {
    static const Inventory none;
    return Tabla_Total_Propiedades ? *Tabla_Total_Propiedades : none;
}

ListingRow Data::porSubirRow(std::size_t k) const {
    // An index past the end makes at() throw std::out_of_range.
    return inventory().resultRow(Tabla_Por_Subir.at(k));
}

std::vector<Listing> Data::allDataSinSubir() const {
    std::vector<Listing> out;
    out.reserve(all_data_sin_subir.size());
    for (auto i : all_data_sin_subir)
        out.push_back(inventory().listing(i));
    return out;
}

void Data::removeFromPorSubir(std::string_view id_mls) {
    const Inventory& inv = inventory();
    std::erase_if(Tabla_Por_Subir, [&](std::uint32_t i) { return inv.idText(i) == id_mls; });
}

void TextCell::bind(QLabel* label) {
    label->setText(m_value);
    connect(this, &TextCell::changed, label, &QLabel::setText);
}

} // namespace torvela
