#include "inventory/TableSort.h"

#include "inventory/Listing.h"
#include "inventory/Text.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace torvela {
namespace {

// The numbers of every cell, or none when one does not read as a whole number.
std::optional<std::vector<long long>> numbers(const std::vector<std::string>& cells) {
    std::vector<long long> out;
    out.reserve(cells.size());
    for (const auto& c : cells) {
        auto n = parseWholeText(c);
        if (!n)
            return std::nullopt;
        out.push_back(*n);
    }
    return out;
}

std::vector<std::size_t> positions(std::size_t n) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    return order;
}

std::vector<std::size_t> byValueThenKey(const std::vector<std::string>& cells, const std::vector<std::string>& keys,
                                        bool descending) {
    auto order = positions(cells.size());
    auto sortBy = [&](auto less) {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return descending ? less(b, a) : less(a, b);
        });
    };
    if (auto nums = numbers(cells)) {
        sortBy([&](std::size_t a, std::size_t b) {
            return (*nums)[a] != (*nums)[b] ? (*nums)[a] < (*nums)[b] : keys[a] < keys[b];
        });
    } else {
        sortBy([&](std::size_t a, std::size_t b) { return cells[a] != cells[b] ? cells[a] < cells[b] : keys[a] < keys[b]; });
    }
    return order;
}

} // namespace

std::vector<std::size_t> sort_treeview(const std::vector<std::string>& cells, const std::vector<std::string>& keys) {
    auto order = positions(cells.size());
    if (auto nums = numbers(cells)) {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return (*nums)[a] < (*nums)[b]; });
    } else {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return cells[a] != cells[b] ? cells[a] < cells[b] : keys[a] < keys[b];
        });
    }
    return order;
}

std::vector<std::size_t> treeview_sort_column(const std::vector<std::string>& cells,
                                              const std::vector<std::string>& keys, bool descending) {
    return byValueThenKey(cells, keys, descending);
}

std::vector<std::size_t> treeview_sort_column1(const std::vector<std::string>& cells,
                                               const std::vector<std::string>& keys, bool descending) {
    return byValueThenKey(cells, keys, descending);
}

std::string sortedHeadingCaption(std::string_view caption) { return titleCase(caption); }

} // namespace torvela
