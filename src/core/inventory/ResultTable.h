#pragma once

#include "inventory/Inventory.h"
#include "inventory/TableSort.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The publish table over the merged inventory: its rows are positions in the inventory, and its
// cells and orders are read from the records without building the rows.
namespace torvela::resultTable {

// The captions of the ten columns, in the order of the listing row; TITULO, DEPTO and URL are hidden.
inline constexpr std::array<std::string_view, 10> kCaptions = {
    "ID_MLS", "RED", "TITULO", "TIPO", "OPERACIÓN", "VALOR VENTA", "VALOR ALQUILER", "DEPTO", "CIUDAD", "URL"};
inline constexpr std::size_t kSalePriceColumn = 5;
inline constexpr std::size_t kUrlColumn = 9;
bool displayed(std::size_t column);

// The text that field `column` of the search result row of record `i` shows (see Inventory::resultRow).
std::string cell(const Inventory& inventory, std::uint32_t i, std::size_t column);

// `rows` in the order of a refill (refillOrder, ascending) or of a heading click
// (headingOrder) by `column`.
std::vector<std::uint32_t> sorted(const Inventory& inventory, const std::vector<std::uint32_t>& rows,
                                  std::size_t column, SortRule rule, bool descending = false);

} // namespace torvela::resultTable
