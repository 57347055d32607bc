#pragma once

#include "inventory/Inventory.h"
#include "store/Store.h"
#include "util/Result.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvela {

// A first start of an account opens the department list here.
inline constexpr std::string_view kDefaultDepartment = "Bogota Distrito Capital";
// The networks whose inventory is split into own and external listings.
inline constexpr std::string_view kSplitNetworks[] = {"Nurva", "Quenta"};

struct NetworkPair {
    Json groupId;     // as the agent's group list holds it
    std::string name; // `inmobiliaria` of the group token record
};

// The filter panel's option lists, built once from the merged inventory. Every list starts with
// the empty entry, which does not filter.
struct OptionLists {
    std::vector<std::string> propertyTypes;
    std::vector<std::string> transactions{"", "Venta", "Alquiler"};
    std::vector<std::string> departments;
    std::map<std::string, std::string> departmentIds;                   // name -> id_region text (the later pair)
    std::map<std::string, std::vector<std::string>> citiesByDepartment; // name -> cities, empty entry first
    std::vector<NetworkPair> networkPairs;
    std::vector<std::string> networks;
    std::vector<std::string> inventories{"", "PROPIO", "EXTERNO"};

    // The city list that a department choice loads (only the empty entry for an unknown one).
    const std::vector<std::string>& cities(const std::string& department) const;
};

// The names, without repeats and in their order, after the empty entry: the immutable city list
// of one department.
std::vector<std::string> cityChoices(const std::vector<std::string>& names);

// Property types, departments and their cities from the inventory; networks from the agent's
// groups and the token list (a group token record matches a group id as a whole number).
OptionLists buildOptionLists(const Inventory& inventory, const Json& groups, const Json& tokens);
std::vector<NetworkPair> networkPairs(const Json& groups, const Json& tokens);

// The panel's values, as the search reads them.
struct SearchPanel {
    std::string id;
    std::string propertyType;
    std::string transactionType;
    std::string department;
    std::string city;
    std::string keyword = " ";
    std::string network;
    std::string minPrice = "0";
    std::string maxPrice = "0";
    std::string inventoryKind;
};

// Every row of `preferencias`, eight values each, an empty `department` read as the default
// department.
Result<std::vector<store::StoredRow>> loadPreferences(const std::filesystem::path& store);
// The panel at the building of the tab: each list shows its saved value when it is one of its
// options, else its empty entry; the city shows the saved text; the keyword is the saved one or a
// single space. Only the first row counts; without rows everything is empty.
SearchPanel initialPanel(const std::vector<store::StoredRow>& preferences, const OptionLists& options);
// Saves the six remembered values of the panel (the keyword in lower case).
Result<void> savePanelPreferences(const std::filesystem::path& store, const SearchPanel& panel);

// What the search reads from the shared state.
struct SearchInputs {
    std::vector<std::string> publishedIds; // first field of each row of publishedRows
    long long publishedThisPeriod = 0;
    long long periodLimit = 0;
    std::size_t periodRowCount = 0; // number of entries of periodRows
};

// Everything one search decides. Rows are indices into the inventory: toPublishRows holds
// inventory.resultRow(i) for each, unpublished inventory.listing(i), and
// Tabla_Total_Propiedades is inventory.row(i) for every record.
struct SearchOutcome {
    // The monthly-cap check: the notice, and PUBLICAR disabled.
    std::optional<std::string> monthlyLimitNotice;
    bool inventoryListEnabled = false;
    std::string inventoryChoice; // the inventory list after the search (cleared unless enabled)
    std::optional<Json> networkId;
    bool priceEntriesEnabled = false;
    // A price bound that is not a whole number stops the search before the result: the table, the
    // lists, the quota message and the count stay as they were.
    bool completed = true;
    std::string stopMessage;
    std::vector<std::uint32_t> toPublishRows;
    std::vector<std::uint32_t> unpublished;
    std::size_t toPublishCount = 0; // also: the quota message (quotaMessage) is cleared
};

SearchOutcome searchInventory(const Inventory& inventory, const OptionLists& options, const SearchPanel& panel,
                              const SearchInputs& inputs,
                              const std::optional<std::filesystem::path>& store = std::nullopt);

// The monthly-cap notice, when the publications of the period have reached the cap.
std::optional<std::string> monthlyCapNotice(long long publishedThisPeriod, long long limit, std::size_t periodRowCount);

} // namespace torvela
