/*
 * Builds the choices of the filter panel from the inventory, fills the panel from saved
 * preferences, and runs the search that decides which records are offered for publishing. Choices
 * and records are tied together by text ids of the inventory, so most filters compare integers,
 * and results are indices into that same inventory. A search narrows the records in stages:
 * keyword, field filters, price range, then removal of published and repeated rows. The option
 * lists have to be built before the panel is filled, because saved values are checked against
 * them, and before a search, which takes the network's group id from their pairs.
 */
#include "inventory/Search.h"

#include "inventory/Text.h"
#include "util/Trace.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <unordered_map>

namespace torvela {
namespace {

// Null gives an empty text here instead of going through displayValue, so a null preference reads
// as nothing chosen.
std::string text(const Json& v) {
    return v.is_null() ? std::string() : displayValue(v);
}

// The first character of a name, for the network list's order.
std::string_view firstChar(std::string_view s) {
    if (s.empty())
        return s;
    // The lead byte of a UTF-8 character tells its length: 0xC3, which starts "É", gives 2. The
    // minimum keeps a text cut off inside its first character within bounds.
    auto c = static_cast<unsigned char>(s[0]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    return s.substr(0, std::min(n, s.size()));
}

} // namespace

const std::vector<std::string>& OptionLists::cities(const std::string& department) const {
    // The fallback is static because the function returns a reference, which must outlive the
    // call.
    static const std::vector<std::string> none{""};
    auto it = citiesByDepartment.find(department);
    return it == citiesByDepartment.end() ? none : it->second;
}

std::vector<std::string> cityChoices(const std::vector<std::string>& names) {
    std::vector<std::string> out{""};
    std::set<std::string> seen;
    for (const auto& n : names)
        if (seen.insert(n).second)
            out.push_back(n);
    return out;
}

// Pairs come out in group order and, within a group, in token order. A group that matches two
// token records yields two pairs, and anything but two arrays yields none.
std::vector<NetworkPair> networkPairs(const Json& groups, const Json& tokens) {
    std::vector<NetworkPair> pairs;
    if (!groups.is_array() || !tokens.is_array())
        return pairs;
    for (const auto& g : groups) {
        auto id = parseWholeNumber(g);
        if (!id)
            continue;
        for (const auto& record : tokens) {
            if (!record.is_object() || !record.contains("id_grupo"))
                continue;
            // Both sides are optionals, but `id` is known to hold a number here, so a record whose
            // id_grupo does not read as a whole number can't match.
            if (parseWholeNumber(record["id_grupo"]) == id)
                pairs.push_back({g, record.contains("inmobiliaria") ? text(record["inmobiliaria"]) : std::string()});
        }
    }
    return pairs;
}

OptionLists buildOptionLists(const Inventory& inv, const Json& groups, const Json& tokens) {
    OptionLists out;
    using F = Inventory::Field;

    // Property types: distinct (categoria, subcategoria) in order of first appearance, stably
    // sorted by categoria, then the whole list reversed.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> types;
    std::set<std::pair<std::uint32_t, std::uint32_t>> seenTypes;
    // Departments: distinct (id_region text, departamento).
    std::set<std::pair<std::string_view, std::string_view>> departments;
    // Cities per id_region text: distinct (id_ciudad, ciudad) in order of first appearance.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> citiesByRegion;
    // The city id is part of the key, so one city name under two ids gets in twice; cityChoices
    // drops the repeated name further down.
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> seenCities;
    for (std::size_t i = 0; i < inv.size(); ++i) {
        const auto& e = inv.entry(i);
        // A record with a null category id adds no property type but can still add its department
        // and city, and the other way round for a null region id.
        if (!e.categoryIdNull) {
            std::pair<std::uint32_t, std::uint32_t> t{e.field[F::Category], e.field[F::Subcategory]};
            if (seenTypes.insert(t).second)
                types.push_back(t);
        }
        if (!e.regionIdNull) {
            departments.emplace(inv.text(e.field[F::RegionId]), inv.text(e.field[F::Department]));
            if (seenCities.emplace(e.field[F::RegionId], e.field[F::CityId], e.field[F::City]).second)
                citiesByRegion[e.field[F::RegionId]].push_back(e.field[F::City]);
        }
    }
    // Only the category is compared, so the order of appearance survives within a category until
    // the reversal below. Types (A, x), (B, y), (A, z) sort to x, z, y and are listed as y, z, x.
    // A subcategory found under two categories is listed twice.
    std::stable_sort(types.begin(), types.end(),
                     [&](const auto& a, const auto& b) { return inv.text(a.first) < inv.text(b.first); });
    out.propertyTypes.push_back("");
    for (auto it = types.rbegin(); it != types.rend(); ++it)
        out.propertyTypes.emplace_back(inv.text(it->second));

    out.departments.push_back("");
    // A name that occurs under several ids is listed once, at the place of its first id, while
    // departmentIds is overwritten each time and ends with the last id. Ids are ordered as text:
    // with "11" and "5" for one name, "5" is kept.
    for (const auto& [id, name] : departments) { // ordered by id text, then name
        std::string n(name);
        if (!out.departmentIds.count(n))
            out.departments.push_back(n);
        out.departmentIds[n] = std::string(id);
    }
    // Cities are looked up through the one id kept for the name, so cities recorded under another
    // id of the same department name are not offered.
    for (const auto& [name, id] : out.departmentIds) {
        std::vector<std::string> names;
        if (auto region = inv.textId(id); region != Inventory::kNone)
            for (std::uint32_t c : citiesByRegion[region])
                names.emplace_back(inv.text(c));
        out.citiesByDepartment[name] = cityChoices(names);
    }

    out.networkPairs = networkPairs(groups, tokens);
    std::vector<std::string> names;
    for (const auto& p : out.networkPairs)
        if (std::find(names.begin(), names.end(), p.name) == names.end())
            names.push_back(p.name);
    // Only the first character counts, and names that share it stay in pair order: "Quenta",
    // "Nurva", "Norte" becomes "Nurva", "Norte", "Quenta".
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return firstChar(a) < firstChar(b); });
    out.networks.push_back("");
    out.networks.insert(out.networks.end(), names.begin(), names.end());
    return out;
}

Result<std::vector<store::StoredRow>> loadPreferences(const std::filesystem::path& store) {
    auto rows = store::readPreferences(store);
    if (!rows)
        return rows.error();
    // Index 3 is the value initialPanel reads as the department. Only an empty string is replaced;
    // a null stays null and later shows as the empty entry.
    for (auto& row : *rows)
        if (row.size() > 3 && row[3].is_string() && row[3].get_ref<const std::string&>().empty())
            row[3] = std::string(kDefaultDepartment);
    return rows;
}

SearchPanel initialPanel(const std::vector<store::StoredRow>& preferences, const OptionLists& options) {
    SearchPanel panel;
    // The code below reads up to index 7, so a shorter first row is treated as if nothing had been
    // saved.
    if (preferences.empty() || preferences.front().size() < 8) {
        panel.keyword = " ";
        return panel;
    }
    const auto& row = preferences.front();
    // A saved value that is no longer among the options falls back to the empty entry, so the
    // panel can't start with a filter its list doesn't show.
    auto pick = [](const std::vector<std::string>& list, const std::string& value) {
        return std::find(list.begin(), list.end(), value) != list.end() ? value : std::string();
    };
    panel.propertyType = pick(options.propertyTypes, text(row[1]));
    panel.transactionType = pick(options.transactions, text(row[2]));
    panel.department = pick(options.departments, text(row[3]));
    // Unlike its neighbours, the city is taken over without a check against the department's
    // cities; a city the inventory doesn't have makes the search find nothing.
    panel.city = text(row[4]);
    std::string keyword = text(row[5]);
    // A single space stands for "no keyword" in the panel, and searchInventory turns exactly that
    // value back into an empty one.
    panel.keyword = keyword.empty() ? " " : keyword;
    panel.network = pick(options.networks, text(row[7]));
    return panel;
}

Result<void> savePanelPreferences(const std::filesystem::path& store, const SearchPanel& p) {
    return store::savePreferences(
        store, {p.propertyType, p.transactionType, p.department, p.city, lowerText(p.keyword), p.network});
}

std::optional<std::string> monthlyCapNotice(long long publishedThisPeriod, long long limit,
                                            std::size_t periodRowCount) {
    // The cap is reached at equality: with a limit of 50, 49 publications give no notice and 50
    // do. A limit of 0 gives one at once. The number shown is periodRowCount, which plays no part
    // in the comparison.
    if (publishedThisPeriod < limit)
        return std::nullopt;
    return "Has llegado al limite de publicaciones por este més (" + std::to_string(periodRowCount) + ")";
}

// The monthly notice is only reported and does not end the search. The one early return is for an
// unreadable price bound; by then the preferences have been saved and the notice, network id and
// list states are filled in.
SearchOutcome searchInventory(const Inventory& inv, const OptionLists& options, const SearchPanel& panel,
                              const SearchInputs& inputs, const std::optional<std::filesystem::path>& store) {
    using F = Inventory::Field;
    SearchOutcome out;
    // 1. Monthly cap.
    out.monthlyLimitNotice = monthlyCapNotice(inputs.publishedThisPeriod, inputs.periodLimit, inputs.periodRowCount);
    // 4. The inventory list only under the networks that split their inventory.
    out.inventoryListEnabled =
        std::find(std::begin(kSplitNetworks), std::end(kSplitNetworks), panel.network) != std::end(kSplitNetworks);
    // The filters below use this value and not panel.inventoryKind, so a kind left over from
    // another network has no effect.
    out.inventoryChoice = out.inventoryListEnabled ? panel.inventoryKind : std::string();
    // 5. The network's group id: the last pair with that name.
    for (const auto& p : options.networkPairs)
        if (!panel.network.empty() && p.name == panel.network)
            out.networkId = p.groupId;
    // 6, 7.
    std::string minPrice = panel.minPrice.empty() ? "0" : panel.minPrice;
    std::string maxPrice = panel.maxPrice.empty() ? "0" : panel.maxPrice;
    out.priceEntriesEnabled = !panel.transactionType.empty();
    // 8. Preferences; a failure is printed and the search goes on.
    if (store)
        (void)savePanelPreferences(*store, panel);
    // 9, 10. Keyword.
    std::string keyword = panel.keyword == " " ? std::string() : fold(lowerText(panel.keyword));

    const std::uint32_t n = static_cast<std::uint32_t>(inv.size());
    // kNone comes back both for an empty choice and for a text the inventory doesn't hold.
    // `equals` tells them apart by the value itself: an empty one lets every record through, an
    // unknown one lets none through.
    auto choice = [&](const std::string& value) { return value.empty() ? Inventory::kNone : inv.textId(value); };
    const std::uint32_t typeId = choice(panel.propertyType);
    const std::uint32_t network = choice(panel.network);
    const std::uint32_t departmentId = choice(panel.department);
    const std::uint32_t city = choice(panel.city);
    auto equals = [&](const Inventory::Entry& e, F f, const std::string& value, std::uint32_t id) {
        return value.empty() || (id != Inventory::kNone && e.isText(f) && e.field[f] == id);
    };

    // 10. The keyword stage, the two halves of a large inventory side by side.
    std::vector<std::uint8_t> passed;
    // Without a keyword `passed` stays empty, which the filter loop below takes as "no keyword
    // stage".
    if (!keyword.empty()) {
        passed.assign(n, 0);
        auto scan = [&](std::uint32_t from, std::uint32_t to) {
            for (std::uint32_t i = from; i < to; ++i) {
                const auto& e = inv.entry(i);
                passed[i] = containsText(e.haystack[0], keyword) || containsText(e.haystack[1], keyword) ||
                            containsText(e.haystack[2], keyword) || containsText(e.haystack[3], keyword);
            }
        };
        // With 20001 records this thread takes 0 to 9999 and the other 10000 to 20000. Each writes
        // only its own bytes of `passed`, so no lock is needed; a vector<bool> would pack
        // neighbours into shared bytes and break that. The join has to come before `passed` is
        // read.
        if (n >= 20000 && std::thread::hardware_concurrency() > 1) {
            std::thread other(scan, n / 2, n);
            scan(0, n / 2);
            other.join();
        } else {
            scan(0, n);
        }
    }
    // 11, 12. The field filters, in inventory order.
    std::vector<std::uint32_t> candidates;
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto& e = inv.entry(i);
        if (!passed.empty() && !passed[i])
            continue;
        // A part of the id is enough, and it is compared byte for byte, without the folding the
        // keyword gets.
        if (!panel.id.empty() && !containsText(e.id, panel.id))
            continue;
        if (!equals(e, F::Subcategory, panel.propertyType, typeId) || !equals(e, F::Group, panel.network, network))
            continue;
        if (!panel.transactionType.empty() &&
            !(e.isText(F::Transaction) && containsText(inv.text(e.field[F::Transaction]), panel.transactionType)))
            continue;
        if (!equals(e, F::Department, panel.department, departmentId) || !equals(e, F::City, panel.city, city))
            continue;
        if (out.inventoryChoice == "EXTERNO" && !e.external)
            continue;
        if (out.inventoryChoice == "PROPIO" && e.external)
            continue;
        candidates.push_back(i);
    }

    // 13. Price range under a transaction type.
    const bool sale = panel.transactionType == "Venta";
    // The bounds are parsed only when a transaction type is set and something is left to filter,
    // so an unreadable bound doesn't stop a search that has already come up empty.
    if ((sale || panel.transactionType == "Alquiler") && !candidates.empty()) {
        auto low = parseWholeText(minPrice);
        auto high = parseWholeText(maxPrice);
        if (!low || !high) {
            out.completed = false;
            out.stopMessage = "El precio mínimo y el máximo deben ser números enteros, sin puntos ni comas";
            return out;
        }
        auto price = [&](std::uint32_t i) { return sale ? inv.entry(i).salePrice : inv.entry(i).rentPrice; };
        // A bound below 1 is open. With a minimum of 100 and a maximum of 0, a price of 99 goes
        // and 100 stays. A record without a price goes as soon as either bound is active.
        if (*low >= 1)
            std::erase_if(candidates, [&](std::uint32_t i) { return !price(i) || *price(i) < *low; });
        if (*high >= 1)
            std::erase_if(candidates, [&](std::uint32_t i) { return !price(i) || *price(i) > *high; });
    }

    // 14. Leave out what is published already.
    std::vector<std::uint8_t> published(n, 0);
    // The inner loop follows the chain of records with the same id, so one published id marks them
    // all; an id the inventory doesn't have marks nothing.
    for (const auto& id : inputs.publishedIds)
        for (std::uint32_t i = inv.findId(id); i != Inventory::kNone; i = inv.entry(i).nextSameId)
            published[i] = 1;
    // 15, 16. Result rows (a row equal to an earlier one dropped) and their full records.
    std::vector<std::uint8_t> rowTaken(n, 0);
    for (std::uint32_t i : candidates) {
        if (published[i])
            continue;
        // Equal rows share one sameRowAs value, which serves as their slot in rowTaken. Published
        // records are skipped before this point, so they never use up the slot of an equal row
        // that is still unpublished.
        std::uint32_t same = inv.entry(i).sameRowAs;
        if (rowTaken[same])
            continue;
        rowTaken[same] = 1;
        out.toPublishRows.push_back(i);
        // The whole chain of the id is added, including records the filters turned away, so
        // `unpublished` can be longer than toPublishRows. If records 3 and 7 share an id but
        // differ as rows and both are candidates, the chain is added once for each.
        for (std::uint32_t j = inv.entry(i).firstSameId; j != Inventory::kNone; j = inv.entry(j).nextSameId)
            out.unpublished.push_back(j);
    }
    // 17 to 19.
    out.toPublishCount = out.toPublishRows.size();
    return out;
}

} // namespace torvela
