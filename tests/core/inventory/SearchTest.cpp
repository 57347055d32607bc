/*
 * Checks the inventory search from the panel to its results. fixture() builds nine records,
 * buildOptionLists derives the panel's choices from them and from the group and token lists, and
 * searchInventory applies a SearchPanel and returns row numbers, the panel's new state and the
 * matching records. Expected rows are positions in the fixture, so the order in which its records
 * are added is part of the expectations. The later tests carry the same data into the saved
 * preferences and into the publish table, whose cells and sort orders must agree with resultRow,
 * refillOrder and headingOrder.
 */
#include "inventory/Search.h"
#include "inventory/ResultTable.h"
#include "inventory/TableSort.h"

#include "store/Store.h"

#include "TempDir.h"

#include <gtest/gtest.h>

using namespace torvela;

namespace {

// Prices, region and category id are Json so that one field can hold a number, a text or null: A-3
// has its prices once as texts and once as numbers, and H-6 has neither region nor category id.
Json record(const std::string& id, const std::string& group, const std::string& title, const std::string& type,
            const std::string& tx, Json salePrice, Json rentPrice, const std::string& department, Json region,
            const std::string& city, const std::string& status = "", Json categoryId = 1) {
    // id_ciudad is the byte length of the name. That gives each city here its own number: Cali 4,
    // Chía 5, Bogotá 7, Envigado 8, Medellín 9. A new city with one of these lengths would share
    // an id with another.
    return Json{{"id_mls", id},
                {"grupo", group},
                {"status", status},
                {"Property_Url", "https://red.example/" + id},
                {"TypeTransaction", tx},
                {"id_categoria", categoryId},
                {"categoria", type == "Local" || type == "Oficina" ? "Comercial" : "Residencial"},
                {"subcategoria", type},
                {"id_region", region},
                {"departamento", department},
                {"id_ciudad", city.size()},
                {"ciudad", city},
                {"PrecioVenta", salePrice},
                {"PrecioAlquiler", rentPrice},
                {"Titulo", title},
                {"Description", "Inmueble " + id},
                {"DescriptionSector", "Sector tranquilo"}};
}

// The fixture: one small inventory with the shapes the search meets.
Inventory fixture() {
    // Tests refer to these records by position, 0 to 8. Record 7 repeats record 0 in every field,
    // so the two give one result row. Record 8 shares the id_mls A-3 with record 2 but differs in
    // price and status, so both rows stay. Add new records at the end, or the expected numbers
    // shift.
    std::vector<Json> records = {
        record("A-1", "Nurva", "Casa en Bogotá con jardín", "Casa", "Venta", 300000000, 0, "Bogota Distrito Capital",
               "11", "Bogotá"),
        record("A-2", "Nurva", "Apartamento ÉXITO", "Apartamento", "Alquiler", 0, 2500000, "Antioquia", "5", "Medellín",
               "EXTERNO"),
        record("A-3", "Nurva", "Oficina central", "Oficina", "Venta y Alquiler", "450000000", "4000000", "Antioquia",
               "5", "Envigado", "externo"),
        record("Q-4", "Quenta", "Local comercial", "Local", "Venta", 120000000, 0, "Bogota Distrito Capital", "11",
               "Chía"),
        record("H-5", "Habitar", "casa campestre", "Casa", "Venta", 800000000, 0, "Antioquia", "5", "Medellín",
               "EXTERNO"),
        record("H-6", "Habitar", "Lote sin categoría", "Lote", "Venta", 50000000, 0, "Valle", nullptr, "Cali", "",
               nullptr),
        record("H-7", "Habitar", "Precio raro", "Casa", "Venta", "$0.00", 0, "Valle", "76", "Cali"),
        record("A-1", "Nurva", "Casa en Bogotá con jardín", "Casa", "Venta", 300000000, 0, "Bogota Distrito Capital",
               "11", "Bogotá"),
        record("A-3", "Nurva", "Oficina central", "Oficina", "Venta y Alquiler", 460000000, 4000000, "Antioquia", "5",
               "Envigado"),
    };
    // These two edits give the keywords "cigüeña" and "chia-centro" one field each in which they
    // can match: the sector text of A-2 and the address of Q-4.
    records[1]["DescriptionSector"] = "Cerca al parque de la Cigüeña";
    records[3]["Property_Url"] = "https://red.example/locales/chia-centro";
    Inventory inv;
    for (const auto& r : records)
        inv.add(Listing::fromJson(r).value());
    return inv;
}

// Group ids come as numbers and as texts, and the token list below mixes them the other way round
// (7 against "7", "3" against 3), so pairs form only if ids are compared without regard to their
// Json type.
const Json kGrupos = Json::array({7, "3", 9});
// Group 9 has two names and Nurva belongs to two groups. This gives four pairs but three distinct
// names, and makes the id behind "Nurva" depend on which pair is taken.
const Json kTokens = Json::parse(R"([{"id_grupo":"7","token":"k","inmobiliaria":"Nurva"},
                                     {"id_grupo":3,"token":"k","inmobiliaria":"Quenta"},
                                     {"id_grupo":9,"token":"k","inmobiliaria":"Habitar"},
                                     {"id_grupo":9,"token":"k","inmobiliaria":"Nurva"}])");

// Turns row numbers into id_mls texts for readable expectations. Records 2 and 8 both read "A-3"
// here, so a test that must tell them apart compares the numbers instead.
std::vector<std::string> ids(const Inventory& inv, const std::vector<std::uint32_t>& rows) {
    std::vector<std::string> out;
    for (auto i : rows)
        out.emplace_back(inv.idText(i));
    return out;
}

} // namespace

TEST(Search, FiltersAsTheCasesSay) {
    const Inventory inv = fixture();
    const OptionLists options = buildOptionLists(inv, kGrupos, kTokens);
    using V = std::vector<std::string>;
    // One search: the panel's choices, the ids already published, and the id_mls values expected
    // in inventory order.
    struct Case {
        const char* name;
        SearchPanel panel;
        V published;
        V want;
    };
    // Each case starts from a default SearchPanel and sets only the fields it is about, so no
    // choice carries over from one case to the next.
    auto panel = [](auto&& set) {
        SearchPanel p;
        set(p);
        return p;
    };
    // The keyword cases also show which fields are not read. "casa" leaves out H-7, whose type is
    // Casa but whose texts lack the word, and "BOGOTÁ" leaves out Q-4, whose department begins
    // with Bogota.
    const std::vector<Case> cases = {
        {"nothing chosen: all but the published, equal rows once",
         {},
         {"H-5"},
         {"A-1", "A-2", "A-3", "Q-4", "H-6", "H-7", "A-3"}},
        {"keyword with accents", panel([](auto& p) { p.keyword = "BOGOTÁ"; }), {}, {"A-1"}},
        {"keyword without accents, title starting with it",
         panel([](auto& p) { p.keyword = "casa"; }),
         {},
         {"A-1", "H-5"}},
        {"keyword folds the texts too", panel([](auto& p) { p.keyword = "exito"; }), {}, {"A-2"}},
        {"keyword in the sector text keeps ü", panel([](auto& p) { p.keyword = "cigüeña"; }), {}, {"A-2"}},
        {"keyword in the address", panel([](auto& p) { p.keyword = "chia-centro"; }), {}, {"Q-4"}},
        {"keyword matching nothing", panel([](auto& p) { p.keyword = "piscina"; }), {}, {}},
        {"id contained, case counts", panel([](auto& p) { p.id = "A-"; }), {}, {"A-1", "A-2", "A-3", "A-3"}},
        {"id in another case", panel([](auto& p) { p.id = "a-"; }), {}, {}},
        {"property type", panel([](auto& p) { p.propertyType = "Casa"; }), {}, {"A-1", "H-5", "H-7"}},
        {"network", panel([](auto& p) { p.network = "Quenta"; }), {}, {"Q-4"}},
        {"Venta keeps a record offering both",
         panel([](auto& p) { p.transactionType = "Venta"; }),
         {},
         {"A-1", "A-3", "Q-4", "H-5", "H-6", "H-7", "A-3"}},
        {"Alquiler keeps it too", panel([](auto& p) { p.transactionType = "Alquiler"; }), {}, {"A-2", "A-3", "A-3"}},
        {"department and city",
         panel([](auto& p) {
             // Both choices must hold: A-3 is in Antioquia too, but in Envigado, so it drops out.
             p.department = "Antioquia";
             p.city = "Medellín";
         }),
         {},
         {"A-2", "H-5"}},
        {"Venta, minimum 0 and a maximum",
         panel([](auto& p) {
             // The maximum is inclusive, since A-1 costs exactly 300000000. H-7 drops out although
             // the minimum is 0, because its price "$0.00" is not a number to compare.
             p.transactionType = "Venta";
             p.maxPrice = "300000000";
         }),
         {},
         {"A-1", "Q-4", "H-6"}},
        {"Venta, a minimum (prices in texts count)",
         panel([](auto& p) {
             // Record 2 holds "450000000" as text and still meets the minimum of the same value;
             // record 8 passes with the number 460000000.
             p.transactionType = "Venta";
             p.minPrice = "450000000";
         }),
         {},
         {"A-3", "H-5", "A-3"}},
        {"Alquiler bounds the rent",
         panel([](auto& p) {
             // With Alquiler the rent is compared: A-2 asks 2500000 and falls below 3000000, both
             // A-3 records ask 4000000. The empty maximum sets no upper limit.
             p.transactionType = "Alquiler";
             p.minPrice = "3000000";
             p.maxPrice = "";
         }),
         {},
         {"A-3", "A-3"}},
        {"no transaction: bounds filter nothing",
         panel([](auto& p) {
             // The minimum lies above the maximum, so applying them would leave nothing.
             // Publishing A-1 takes out both of its records, 0 and 7.
             p.minPrice = "999999999";
             p.maxPrice = "1";
         }),
         {"A-1"},
         {"A-2", "A-3", "Q-4", "H-5", "H-6", "H-7", "A-3"}},
        {"negative bounds are no bounds",
         panel([](auto& p) {
             // H-7 stays in the result, which shows that the price filter did not run: with a
             // valid bound its "$0.00" would have removed it, as in the case with a maximum.
             p.transactionType = "Venta";
             p.minPrice = "-5";
             p.id = "H";
         }),
         {},
         {"H-5", "H-6", "H-7"}},
        {"Nurva external, any letter case",
         panel([](auto& p) {
             // Record 1 has the status "EXTERNO" and record 2 "externo"; both count. Record 8, the
             // other A-3, has an empty status and stays out.
             p.network = "Nurva";
             p.inventoryKind = "EXTERNO";
         }),
         {},
         {"A-2", "A-3"}},
        {"Nurva own, with no status",
         panel([](auto& p) {
             // The A-3 expected here is record 8, the one with an empty status, not record 2 as in
             // the case before.
             p.network = "Nurva";
             p.inventoryKind = "PROPIO";
         }),
         {},
         {"A-1", "A-3"}},
        {"the inventory choice needs Nurva or Quenta",
         panel([](auto& p) {
             // Of the Habitar records only H-5 is marked EXTERNO, yet all three come back, so the
             // choice was ignored.
             p.network = "Habitar";
             p.inventoryKind = "EXTERNO";
         }),
         {},
         {"H-5", "H-6", "H-7"}},
        {"null category and region are still found", panel([](auto& p) { p.keyword = "lote"; }), {}, {"H-6"}},
        {"a type no record has", panel([](auto& p) { p.propertyType = "Finca"; }), {}, {}},
        {"once empty, later filters keep none",
         panel([](auto& p) {
             // No id contains "zzz", so nothing is left when the price is reached. The bound "x"
             // must then not stop the search, although such a text does stop it while rows remain.
             p.id = "zzz";
             p.transactionType = "Venta";
             p.minPrice = "x";
         }),
         {},
         {}},
    };
    for (const auto& c : cases) {
        SearchInputs inputs;
        inputs.publishedIds = c.published;
        auto out = searchInventory(inv, options, c.panel, inputs);
        // The rows mean something only if the search ran to its end, so a stopped search ends the
        // test here, naming the case.
        ASSERT_TRUE(out.completed) << c.name;
        EXPECT_EQ(ids(inv, out.toPublishRows), c.want) << c.name;
        EXPECT_EQ(out.toPublishCount, c.want.size()) << c.name;
    }
}

TEST(Search, WritesRowsRecordsAndPanelStates) {
    const Inventory inv = fixture();
    const OptionLists options = buildOptionLists(inv, kGrupos, kTokens);
    SearchPanel p;
    p.id = "A-";
    p.network = "Nurva";
    p.inventoryKind = "PROPIO";
    SearchInputs in;
    // Having published exactly the limit, 610 of 610, already brings up the notice. The number
    // shown in its text is periodRowCount, 611, so the three values are kept distinguishable where
    // it matters.
    in.publishedThisPeriod = 610;
    in.periodLimit = 610;
    in.periodRowCount = 611;
    auto out = searchInventory(inv, options, p, in);
    EXPECT_EQ(out.monthlyLimitNotice, "Has llegado al limite de publicaciones por este més (611)");
    EXPECT_TRUE(out.inventoryListEnabled);
    EXPECT_EQ(out.inventoryChoice, "PROPIO");
    EXPECT_EQ(out.networkId, Json(9)); // the last pair named Nurva
    // No transaction is chosen, so there is no price for the bounds to apply to and the entries
    // are disabled. The second search below picks Venta and gets them enabled.
    EXPECT_FALSE(out.priceEntriesEnabled);
    // A-1 twice with equal rows: one row, both records. Of A-3 only the own-inventory record
    // passes, yet every record with its id_mls follows it.
    ASSERT_EQ(out.toPublishRows, (std::vector<std::uint32_t>{0, 8}));
    // The list goes id by id in the order of the result rows, and within an id in inventory order:
    // A-1 gives 0 and 7, A-3 gives 2 and 8.
    EXPECT_EQ(out.unpublished, (std::vector<std::uint32_t>{0, 7, 2, 8}));
    // A result row differs from the stored record: the title is in lower case and the price texts
    // "450000000" and "4000000" have become numbers.
    EXPECT_EQ(
        inv.resultRow(2).toJson().dump(),
        R"(["A-3","Nurva","oficina central","Oficina","Venta y Alquiler",450000000,4000000,"Antioquia","Envigado","https://red.example/A-3"])");
    EXPECT_EQ(inv.row(2)[5], "450000000");   // the whole inventory keeps values as received
    EXPECT_EQ(inv.resultRow(6)[5], "$0.00"); // a price that is not a number stays as it is

    // The limit and the row count in `in` stay as they were; only the published number falls to
    // 10, which is enough to remove the notice. For Habitar the inventory list is disabled and the
    // choice EXTERNO comes back empty.
    p = {};
    p.network = "Habitar";
    p.inventoryKind = "EXTERNO";
    p.transactionType = "Venta";
    in.publishedThisPeriod = 10;
    out = searchInventory(inv, options, p, in);
    EXPECT_FALSE(out.monthlyLimitNotice);
    EXPECT_FALSE(out.inventoryListEnabled);
    EXPECT_EQ(out.inventoryChoice, "");
    EXPECT_TRUE(out.priceEntriesEnabled);
}

TEST(Search, APriceThatIsNotAWholeNumberStopsTheSearchOnlyWhenItWouldApply) {
    const Inventory inv = fixture();
    const OptionLists options = buildOptionLists(inv, kGrupos, kTokens);
    // Separators and decimals are refused rather than interpreted, so "450.000.000" is not read as
    // 450000000.
    for (const char* bad : {"1.5", "1,000", "450.000.000", "abc"}) {
        SearchPanel p;
        p.transactionType = "Venta";
        p.maxPrice = bad;
        auto out = searchInventory(inv, options, p, {});
        EXPECT_FALSE(out.completed) << bad;
        EXPECT_TRUE(out.toPublishRows.empty());
        EXPECT_FALSE(out.stopMessage.empty());
        // The same unreadable bound does no harm once the transaction is empty, because bounds are
        // then not applied.
        p.transactionType = "";
        EXPECT_TRUE(searchInventory(inv, options, p, {}).completed) << bad;
    }
}

TEST(Search, OptionListsFollowTheInventoryAndTheTokenList) {
    const Inventory inv = fixture();
    // Lote is absent from the types below: its only record, H-6, has a null category id. The
    // record itself can still be found by keyword.
    const OptionLists o = buildOptionLists(inv, kGrupos, kTokens);
    // Residencial before Comercial after the reversal; within a category, types reversed.
    EXPECT_EQ(o.propertyTypes, (std::vector<std::string>{"", "Apartamento", "Casa", "Local", "Oficina"}));
    // Ordered by the id as text: "11" before "5" before "76"; H-6 has no region.
    EXPECT_EQ(o.departments, (std::vector<std::string>{"", "Bogota Distrito Capital", "Antioquia", "Valle"}));
    // Cities keep the order in which the inventory first names them, after an empty entry: A-2
    // brings Medellín before A-3 brings Envigado. An unknown department gives only the empty
    // entry.
    EXPECT_EQ(o.cities("Antioquia"), (std::vector<std::string>{"", "Medellín", "Envigado"}));
    EXPECT_EQ(o.cities("Valle"), (std::vector<std::string>{"", "Cali"}));
    EXPECT_EQ(o.cities("Nowhere"), (std::vector<std::string>{""}));
    // Pairs in the order of the agent's groups; names sorted by their first letter only.
    ASSERT_EQ(o.networkPairs.size(), 4u);
    EXPECT_EQ(o.networkPairs[3].name, "Nurva");
    EXPECT_EQ(o.networks, (std::vector<std::string>{"", "Habitar", "Nurva", "Quenta"}));
    EXPECT_EQ(cityChoices({"b", "a", "b"}), (std::vector<std::string>{"", "b", "a"}));
}

TEST(Search, PreferencesOpenThePanelAndEverySearchSavesThem) {
    test::TempDir dir;
    auto store = store::storePath(dir.path(), 3);
    ASSERT_TRUE(store::openStore(dir.path(), 3));
    const Inventory inv = fixture();
    const OptionLists options = buildOptionLists(inv, kGrupos, kTokens);

    // First start: empty saved values; the department opens on the default one.
    auto rows = loadPreferences(store);
    ASSERT_TRUE(rows);
    // An empty saved keyword opens as a single space. The search below still finds both Bogotá
    // records with it, since their texts contain spaces, and the space is saved as it is.
    SearchPanel p = initialPanel(*rows, options);
    EXPECT_EQ(p.department, "Bogota Distrito Capital");
    EXPECT_EQ(p.keyword, " ");
    EXPECT_EQ(ids(inv, searchInventory(inv, options, p, {}, store).toPublishRows),
              (std::vector<std::string>{"A-1", "Q-4"}));
    auto saved = store::readPreferences(store);
    EXPECT_EQ(Json(saved->at(0)).dump(), R"([1,"","","Bogota Distrito Capital",""," ","",""])");

    // Saved values that are no longer options leave their lists empty; the city text stays.
    ASSERT_TRUE(store::savePreferences(store, {"Finca", "Venta", "Cundinamarca", "Chía", "casa", "Quenta"}));
    // Finca and Cundinamarca are not among the options built from the fixture, whereas Quenta is
    // and therefore survives.
    p = initialPanel(*loadPreferences(store), options);
    EXPECT_EQ(p.propertyType, "");
    EXPECT_EQ(p.transactionType, "Venta");
    EXPECT_EQ(p.department, "");
    EXPECT_EQ(p.city, "Chía");
    EXPECT_EQ(p.keyword, "casa");
    EXPECT_EQ(p.network, "Quenta");

    // The saved keyword is in lower case but keeps its accent, "jardín grande": what is stored is
    // not the accent-free form used for matching.
    p.keyword = "Jardín GRANDE";
    (void)searchInventory(inv, options, p, {}, store);
    EXPECT_EQ(Json(store::readPreferences(store)->at(0)).dump(),
              R"([1,"","Venta","","Chía","jardín grande","","Quenta"])");
    EXPECT_EQ(initialPanel({}, options).keyword, " ");
}

TEST(TableSort, NumbersWhenEveryCellIsWholeTextOtherwise) {
    using V = std::vector<std::string>;
    using P = std::vector<std::size_t>;
    // The keys are deliberately out of step with the positions, so a tie broken by position would
    // give a different order from one broken by key.
    const V keys = {"k3", "k1", "k2", "k0"};
    // An eight-digit price before a nine-digit one, whatever the first digits.
    EXPECT_EQ(refillOrder({"900000000", "85000000", "85000000", "100"}, keys), (P{3, 1, 2, 0}));
    // Text when one cell is not a whole number; ties by key.
    EXPECT_EQ(refillOrder({"900000000", "85000000", "x", "85000000"}, keys), (P{3, 1, 0, 2}));
    // Ascending gives -2, then the two fives by key (k1 before k3), then 10. Descending is the
    // exact reverse, ties included, so k3 then comes before k1.
    EXPECT_EQ(headingOrder({"5", "5", "-2", "10"}, keys, false), (P{2, 1, 0, 3}));
    EXPECT_EQ(headingOrder({"5", "5", "-2", "10"}, keys, true), (P{3, 0, 1, 2}));
    // Text is compared without folding accents: "á" comes after "b", and the two "b" cells are
    // ordered by their keys k2 and k3.
    EXPECT_EQ(recordTableHeadingOrder({"b", "a", "b", "á"}, keys, false), (P{1, 2, 0, 3}));
    EXPECT_EQ(sortedHeadingCaption("VALOR VENTA"), "Valor Venta");
}

// The publish table reads its cells and orders from the records; they must be those of the result
// rows (Inventory::resultRow) under the rules of refillOrder and headingOrder.
TEST(ResultTable, CellsAndOrdersAreThoseOfTheResultRows) {
    const Inventory inv = fixture();
    // Record 7 is left out because it equals record 0 in both cells and key, which would leave
    // nothing to order the two by.
    std::vector<std::uint32_t> rows = {8, 2, 0, 6, 4, 1, 3, 5}; // any subset, in any order
    for (std::size_t column = 0; column < 10; ++column) {
        std::vector<std::string> cells, keys;
        for (auto i : rows) {
            const Json value = inv.resultRow(i)[column];
            // Texts are taken as they are; dumping them as Json would add quotes. Other values go
            // through displayValue, so the expected cell is what the table shows.
            cells.push_back(value.is_string() ? value.get<std::string>() : displayValue(value));
            keys.emplace_back(inv.idText(i));
            EXPECT_EQ(resultTable::cell(inv, i, column), cells.back()) << "row " << i << ", column " << column;
        }
        // refillOrder and headingOrder return positions within `rows`, while resultTable::sorted
        // returns record numbers. This maps the first to the second: position 0 stands for record
        // 8.
        auto positions = [&](const std::vector<std::size_t>& order) {
            std::vector<std::uint32_t> out;
            for (auto k : order)
                out.push_back(rows[k]);
            return out;
        };
        EXPECT_EQ(resultTable::sorted(inv, rows, column, SortRule::Refill), positions(refillOrder(cells, keys)))
            << "column " << column;
        for (bool descending : {false, true})
            EXPECT_EQ(resultTable::sorted(inv, rows, column, SortRule::Heading, descending),
                      positions(headingOrder(cells, keys, descending)))
                << "column " << column << (descending ? ", descending" : "");
    }
    // "VALOR VENTA" with one price that is not a number ("$0.00") sorts as text.
    EXPECT_EQ(resultTable::cell(inv, 6, resultTable::kSalePriceColumn), "$0.00");
}
