#pragma once

#include "inventory/Inventory.h"
#include "store/conexion.h"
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
    std::map<std::string, std::string> departmentIds;               // name -> id_region text (the later pair)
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
OptionLists buildOptionLists(const Inventory& inventory, const Json& grupos, const Json& tokens);
std::vector<NetworkPair> networkPairs(const Json& grupos, const Json& tokens);

// The panel's values, as the search reads them.
struct SearchPanel {
    std::string id;
    std::string property_type;
    std::string type_transaction;
    std::string departamento;
    std::string ciudad;
    std::string palabra = " ";
    std::string red;
    std::string minimo = "0";
    std::string maximo = "0";
    std::string inventario;
};

// Every row of `preferencias`, eight values each, an empty `departamento` read as the default
// department.
Result<std::vector<conexion::StoredRow>> carga_preferencias(const std::filesystem::path& store);
// The panel at the building of the tab: each list shows its saved value when it is one of its
// options, else its empty entry; the city shows the saved text; the keyword is the saved one or a
// single space. Only the first row counts; without rows everything is empty.
SearchPanel initialPanel(const std::vector<conexion::StoredRow>& preferences, const OptionLists& options);
// Saves the six remembered values of the panel (the keyword in lower case).
Result<void> fill_preferencias(const std::filesystem::path& store, const SearchPanel& panel);

// What the search reads from the shared state.
struct SearchInputs {
    std::vector<std::string> publishedIds; // first field of each row of Tabla_Subidos
    long long publicadas_este_mes = 0;
    long long limite_a_publicar_por_mes = 0;
    std::size_t tablaSubidasEsteMes = 0; // number of entries of Tabla_Subidas_Este_Mes
};

// Everything one search decides. Rows are indices into the inventory: Tabla_Por_Subir holds
// inventory.resultRow(i) for each, all_data_sin_subir inventory.listing(i), and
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
    std::vector<std::uint32_t> tablaPorSubir;
    std::vector<std::uint32_t> allDataSinSubir;
    std::size_t subiendo = 0; // also: the quota message (debe_comprar) is cleared
};

SearchOutcome search_function(const Inventory& inventory, const OptionLists& options, const SearchPanel& panel,
                              const SearchInputs& inputs,
                              const std::optional<std::filesystem::path>& store = std::nullopt);

// The monthly-cap notice, when the publications of the period have reached the cap.
std::optional<std::string> monthlyCapNotice(long long publicadasEsteMes, long long limite, std::size_t subidasEsteMes);

} // namespace torvela
