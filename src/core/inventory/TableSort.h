#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace torvela {

// The orders in which the tables show their rows, given each row's text in the sorted column and
// its key (id_mls). Each returns the row positions in display order.

// The publish table after every refill, ascending: by number when every text reads as a whole
// number (equal numbers keep their order), otherwise by text with ties by key.
std::vector<std::size_t> refillOrder(const std::vector<std::string>& cells, const std::vector<std::string>& keys);

// A click on a column heading: by (number, key) when every text reads as a whole number (a sign
// allowed), otherwise by (text, key); descending reverses both.
std::vector<std::size_t> headingOrder(const std::vector<std::string>& cells, const std::vector<std::string>& keys,
                                      bool descending);
// The same rule for the published-listings and alerts tables.
std::vector<std::size_t> recordTableHeadingOrder(const std::vector<std::string>& cells,
                                                 const std::vector<std::string>& keys, bool descending);

// The two rules above over cells already read, for tables that read their cells without texts
// (the publish table over the inventory). `Refill` is refillOrder (always ascending); `Heading`
// is headingOrder. Numbers serve when every cell reads as a whole number, texts otherwise.
enum class SortRule { Refill, Heading };
std::vector<std::size_t> sortByNumbers(const std::vector<long long>& numbers, const std::vector<std::string_view>& keys,
                                       SortRule rule, bool descending);
std::vector<std::size_t> sortByTexts(const std::vector<std::string_view>& texts,
                                     const std::vector<std::string_view>& keys, SortRule rule, bool descending);

// The heading's caption after a sort: title case ("ID_MLS" gives "Id_Mls").
std::string sortedHeadingCaption(std::string_view caption);

} // namespace torvela
