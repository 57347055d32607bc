/*
 * Composes ads from small listing records and checks the finished title, price, location, public
 * code and description. A record starts as baseRecord(), takes a test's overrides in listingWith()
 * and goes through compose(); linesOf() then splits the description and findLine() searches it for
 * expected lines. Wordings are drawn at random, so an expectation names a whole label list and
 * accepts whichever entry came up. Generators have fixed seeds and are shared by the cases of a
 * test, so inserting a case changes the draws of those after it. Public codes and number forms are
 * also tested without composing an ad.
 */
#include "ads/AdComposer.h"
#include "ads/TextCase.h"
#include "ads/Vocabulary.h"
#include "inventory/Listing.h"
#include "inventory/PublicCode.h"

#include <gtest/gtest.h>

#include <set>

using namespace torvela;

namespace {

// A record complete enough to compose. A missing key such as Deposito or Acceso makes composeAd
// fail, so fields a test does not care about are present but empty, zero or "0000" instead of left
// out. Tests lean on these defaults, among them the sale price 350000000, group 5 and id_mls
// "1-23".
Json baseRecord() {
    Json r = {{"id_mls", "1-23"},
              {"grupo", "Red Uno"},
              {"id_grupo", 5},
              {"status", ""},
              {"TypeTransaction", "Venta"},
              {"PrecioVenta", 350000000},
              {"PrecioAlquiler", 0},
              {"Titulo", "Casa campestre"},
              {"Description", "Casa amplia"},
              {"DescriptionSector", ""},
              {"Caracteristicas", ""},
              {"Direccion", ""},
              {"cityface", ""},
              {"ciudad", "Medellín"},
              {"departamento", "Antioquia"}};
    for (const char* key :
         {"Localidad",      "NomConjunto",  "Barrio",        "Estrato",  "Admon",      "Impuestos_valor", "Predial",
          "AreaConstruida", "AreaPrivada",  "Parqueaderos",  "Alcobas",  "Banos",      "Ascensores",      "Piso",
          "NumPisos",       "subcategoria", "BanosSinDucha", "Porteria", "Lavanderia", "Servidumbre",     "Remodelado"})
        r[key] = "";
    r["AnoConst"] = "0000";
    // These are JSON numbers on purpose: the flag case below shows that a number 1 and a text "1"
    // are not treated alike.
    for (const char* key :
         {"IncluyeAdmon", "Dominio", "Cubierto", "Ocupacion", "Impuestos", "Hipoteca", "Afectaciones", "Deposito"})
        r[key] = 0;
    // The keys come from the vocabulary table, so an entry added there gets its empty value here
    // without a change to this function. It runs last and would overwrite a value set above under
    // the same key.
    for (const auto& field : vocab::freeTextFields)
        r[std::string(field.key)] = "";
    return r;
}

// Overrides replace whole values key by key and can add keys the base lacks, such as AreaLote. An
// empty override set yields the base record. A key cannot be removed this way, which is why
// RecordFaultsFailTheListing builds its own record.
Listing listingWith(const Json& overrides) {
    Json r = baseRecord();
    for (const auto& [key, value] : overrides.items())
        r[key] = value;
    // The result is unwrapped without a check, so overrides must leave a record that fromJson
    // accepts. Unusable field values are expected to pass here and to fail later, in composeAd.
    return Listing::fromJson(r).value();
}

// Keeps empty lines, and the text after the last line break counts as a line even when it is
// empty: "a\n" gives "a" and "", and an empty text gives one empty line. Tests that index from the
// end of the result depend on this.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

// A line of the description: one of the labels (or none) followed by `rest`; with `prefix`, any
// line that begins so.
struct ExpectedLine {
    vocab::List labels;
    std::string rest;
    bool prefix = false;
};
// Leaves the label list empty, which makes findLine() compare the whole line with the text,
// trailing blanks included.
ExpectedLine fixedLine(std::string text) {
    return {{}, std::move(text)};
}
// Matches a label followed by ": " and whatever comes after. Used mostly among the absent lines,
// where it rules out a field's line under each of its labels and with any value.
ExpectedLine anyValue(vocab::List labels) {
    return {labels, ": ", true};
}

// Index of the first line that matches, or -1.
int findLine(const std::vector<std::string>& lines, const ExpectedLine& want) {
    std::vector<std::string> heads;
    // One candidate per label, so a line matches if any wording from the list was drawn. With
    // labels "A" and "B" and rest ": 7", both "A: 7" and "B: 7" are accepted, but "A: 70" is not
    // unless prefix is set.
    for (auto l : want.labels)
        heads.push_back(std::string(l) + want.rest);
    if (heads.empty())
        heads.push_back(want.rest);
    for (size_t i = 0; i < lines.size(); ++i)
        for (const auto& h : heads)
            if (want.prefix ? lines[i].rfind(h, 0) == 0 : lines[i] == h)
                return static_cast<int>(i);
    return -1;
}

// Text for failure messages. It shows the first label as a sample of the list, with an ellipsis
// for the other wordings and another for an open line end.
std::string describe(const ExpectedLine& want) {
    return (want.labels.empty() ? "" : "<" + std::string(want.labels[0]) + "…>") + want.rest + (want.prefix ? "…" : "");
}

// Reports a failure but still returns an empty Ad, so the calling test goes on and its own checks
// fail too. A fatal ASSERT is not possible here because it needs a function returning void.
Ad compose(const Listing& l, const AgentInfo& agent, const FeatureCatalogue& catalogue, RandomSource& rng) {
    auto ad = composeAd(l, agent, catalogue, rng);
    EXPECT_TRUE(ad) << ad.error().message;
    return ad ? *ad : Ad{};
}

// The 45 is subtracted when the public code is formed: "1-23" in group 5 becomes 123 - 45 = 78,
// the code other tests look for. The empty second field means no additional text before the agent
// block.
const AgentInfo kAgent{"Ana Pérez", "", 45};

} // namespace

// One row of the table below. Price is the ad's price as text, separate from the formatted price
// lines in the description. Lines in present may stand anywhere, since their order is not checked;
// lines in absent must match nowhere.
struct AssemblyCase {
    const char* name;
    Json overrides;
    std::string price;
    std::vector<ExpectedLine> present;
    std::vector<ExpectedLine> absent;
};

TEST(Assembly, FieldLinesPricesAndNotes) {
    // Ages are worked out against the current year, so expectations are written relative to it: a
    // building from year - 9 gives "9 Años", and one from year + 2 gives "-2 Años".
    const int year = currentCalendarYear();
    // Fields differ in how they treat zero and empty. A rent of 0 drops its line while a sale at 0
    // prints "$0.00"; AreaPrivada 0 is dropped while AreaConstruida 0 prints "0.0 m2". A value of
    // two quote characters counts as empty for NomConjunto but is printed for Parqueaderos. An
    // unreadable Predial or Admon loses its line without failing the ad. With sale and rent
    // together the ad's price is the sale price, and the noteLines4 line is left out.
    const AssemblyCase cases[] = {
        {"sale",
         Json::object(),
         "350000000",
         {{vocab::PrecioVenta, ": $350,000,000.00"}, {vocab::TypeTransaction, ": Venta"}, {vocab::noteLines4, ""}},
         {anyValue(vocab::PrecioAlquiler)}},
        {"rent priced $0.00",
         {{"TypeTransaction", "Alquiler"}, {"PrecioAlquiler", "$0.00"}},
         "$0.00",
         {},
         {anyValue(vocab::PrecioAlquiler), anyValue(vocab::PrecioVenta), {vocab::noteLines4, ""}}},
        {"rent",
         {{"TypeTransaction", "Alquiler"}, {"PrecioAlquiler", 2500000}},
         "2500000",
         {{vocab::PrecioAlquiler, ": $2,500,000.00"}},
         {anyValue(vocab::PrecioVenta)}},
        {"rent given as text 0",
         {{"TypeTransaction", "Alquiler"}, {"PrecioAlquiler", "0"}},
         "0",
         {},
         {anyValue(vocab::PrecioAlquiler)}},
        {"sale and rent",
         {{"TypeTransaction", "Venta y Alquiler"}, {"PrecioAlquiler", "2500000"}},
         "350000000",
         {{vocab::PrecioAlquiler, ": $2,500,000.00"}, {vocab::PrecioVenta, ": $350,000,000.00"}},
         {{vocab::noteLines4, ""}}},
        {"price cut at the first blank", {{"PrecioVenta", "750 COP"}}, "750", {{vocab::PrecioVenta, ": $750.00"}}, {}},
        {"sale at 0", {{"PrecioVenta", 0}}, "0", {{vocab::PrecioVenta, ": $0.00"}}, {}},
        {"areas 0",
         {{"AreaPrivada", 0}, {"AreaConstruida", 0}},
         "350000000",
         {{vocab::AreaConstruida, ": 0.0 m2"}},
         {anyValue(vocab::AreaPrivada)}},
        {"areas as text",
         {{"AreaPrivada", "0"}, {"AreaConstruida", "85.257"}},
         "350000000",
         {{vocab::AreaConstruida, ": 85.26 m2"}},
         {anyValue(vocab::AreaPrivada)}},
        {"area forms",
         {{"AreaPrivada", 120}, {"AreaConstruida", "\"\""}},
         "350000000",
         {{vocab::AreaPrivada, ": 120.0 m2"}},
         {anyValue(vocab::AreaConstruida)}},
        {"year not given", Json::object(), "350000000", {{vocab::AnoConst, ": 0000"}}, {anyValue(vocab::Antiguedad)}},
        {"year 0", {{"AnoConst", "0"}}, "350000000", {{vocab::AnoConst, ": 0"}}, {anyValue(vocab::Antiguedad)}},
        {"age",
         {{"AnoConst", year - 9}},
         "350000000",
         {{vocab::Antiguedad, ": 9 Años"}, {vocab::AnoConst, ": " + std::to_string(year - 9)}},
         {}},
        {"future year", {{"AnoConst", std::to_string(year + 2)}}, "350000000", {{vocab::Antiguedad, ": -2 Años"}}, {}},
        {"no year", {{"AnoConst", ""}}, "350000000", {}, {anyValue(vocab::AnoConst), anyValue(vocab::Antiguedad)}},
        {"admon 0", {{"Admon", "0"}}, "350000000", {{vocab::Admon, ": $0 /mes"}}, {}},
        {"admon", {{"Admon", "150000"}}, "350000000", {{vocab::Admon, ": $150,000.00 /mes"}}, {}},
        {"admon with a period", {{"Admon", "150.000"}}, "350000000", {}, {anyValue(vocab::Admon)}},
        {"flags are JSON numbers",
         {{"IncluyeAdmon", 1}, {"Ocupacion", 2}, {"Hipoteca", "1"}, {"Impuestos", 1}, {"Dominio", 3}},
         "350000000",
         {fixedLine("El valor incluye la administración"), fixedLine("Ocupado por inquilino"),
          fixedLine("Impuestos: Al día")},
         {fixedLine("Sin hipoteca"), fixedLine("Parqueadero Privado")}},
        {"empty text versus both empty forms",
         {{"Parqueaderos", "\"\""}, {"NomConjunto", "\"\""}, {"Localidad", "\"\""}, {"Piso", 0}},
         "350000000",
         {{vocab::Parqueaderos, ": \"\""}, {vocab::Piso, ": 0"}},
         {anyValue(vocab::NomConjunto), {{}, "Localidad: ", true}, {{}, "Estrato: ", true}}},
        {"amounts and counts",
         {{"Impuestos_valor", "0"},
          {"Predial", "450000"},
          {"NumPisos", "3"},
          {"subcategoria", "APARTAMENTO"},
          {"Porteria", "x"},
          {"AreaLote", "200 m2"},
          {"uso_del_suelo", "Mixto"},
          {"designated_land_use", "Comercial"},
          {"Banos", 2},
          {"Estrato", 4}},
         "350000000",
         {{vocab::Predial, ": $450,000.00"},
          fixedLine("Propiedad de 3 pisos"),
          fixedLine("Tipo: Apartamento"),
          fixedLine("Porteria: Si"),
          fixedLine("Area del lote: 200 m2"),
          fixedLine("Uso del suelo: Mixto"),
          fixedLine("Uso del suelo: Comercial"),
          fixedLine("Baños: 2"),
          fixedLine("Estrato: 4")},
         {{vocab::Impuestos_valor, ": $0.00"}}},
        {"one floor",
         {{"NumPisos", 1}, {"Predial", "mucho"}},
         "350000000",
         {},
         {{{}, "Propiedad de", true}, anyValue(vocab::Predial)}},
        {"external with address",
         {{"status", "EXTERNO"}, {"Direccion", "Cra 45 # 10-20"}},
         "350000000",
         {fixedLine("EXTERNO")},
         {{{}, "Cra 45", true}}},
        {"external without address", {{"status", "EXTERNO"}}, "350000000", {}, {fixedLine("EXTERNO")}},
    };
    MersenneRandom rng(11);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ad ad = compose(listingWith(c.overrides), kAgent, {}, rng);
        EXPECT_EQ(ad.price, c.price);
        auto lines = linesOf(ad.description);
        for (const auto& want : c.present)
            EXPECT_GE(findLine(lines, want), 0) << describe(want) << "\n" << ad.description;
        for (const auto& want : c.absent)
            EXPECT_EQ(findLine(lines, want), -1) << describe(want) << "\n" << ad.description;
        // always written, also with empty values
        EXPECT_GE(findLine(lines, fixedLine(std::string(16, ' '))), 0);
        EXPECT_GE(findLine(lines, fixedLine("Departamento: Antioquia")), 0);
        // The address must not reach the description in any form. It matters for the external
        // case, where a filled Direccion brings out the line "EXTERNO" but not the address itself.
        EXPECT_EQ(ad.description.find("Cra 45"), std::string::npos);
    }
}

// With empty values both lines remain, ending in the blank after the colon, so the exact
// comparison includes that blank. The location is the cityface when one is given and otherwise the
// ciudad.
TEST(Assembly, CityAndDepartmentLinesStayWhenEmptyAndLocationFallsBack) {
    MersenneRandom rng(2);
    Ad ad = compose(listingWith({{"ciudad", ""}, {"departamento", ""}}), kAgent, {}, rng);
    auto lines = linesOf(ad.description);
    EXPECT_GE(findLine(lines, fixedLine("Ciudad: ")), 0);
    EXPECT_GE(findLine(lines, fixedLine("Departamento: ")), 0);
    EXPECT_EQ(compose(listingWith({}), kAgent, {}, rng).location, "Medellín");
    EXPECT_EQ(compose(listingWith({{"cityface", "Envigado"}}), kAgent, {}, rng).location, "Envigado");
}

// Fixes the order of the price block: a line of dashes, a line of sixteen blanks, the rent line,
// then the sale line. It is repeated because dashes, labels and the spacing under the title vary
// from draw to draw.
TEST(Assembly, RentLineComesBeforeSaleLineUnderTheDashes) {
    MersenneRandom rng(3);
    for (int i = 0; i < 20; ++i) {
        Ad ad =
            compose(listingWith({{"TypeTransaction", "Venta y Alquiler"}, {"PrecioAlquiler", 900}}), kAgent, {}, rng);
        auto lines = linesOf(ad.description);
        int blanks = findLine(lines, fixedLine(std::string(16, ' ')));
        // Must stop the test on failure: the index is used in lines[blanks - 1] below, and
        // findLine() gives -1 when nothing matches.
        ASSERT_GE(blanks, 2);
        EXPECT_EQ(findLine(lines, {vocab::PrecioAlquiler, ": $900.00"}), blanks + 1);
        EXPECT_EQ(findLine(lines, {vocab::PrecioVenta, ": $350,000,000.00"}), blanks + 2);
        EXPECT_EQ(lines[blanks - 1].find_first_not_of('-'), std::string::npos);
        EXPECT_EQ(lines[0], ad.title);
        // The title may or may not be followed by an empty line, so the code line is expected at
        // index 2 or 1 depending on what this draw produced.
        EXPECT_EQ(findLine(lines, {vocab::codeLabels, ": 78"}), lines[1].empty() ? 2 : 1);
    }
}

TEST(Assembly, TitleIsCutTo99CharactersAndGroup2NamesTheTransaction) {
    MersenneRandom rng(4);
    // "áb " is three characters but four bytes, so forty copies make 120 characters in 160 bytes.
    // A cut counted in bytes would give a different length from the 99 characters expected here.
    std::string longTitle;
    for (int i = 0; i < 40; ++i)
        longTitle += "áb ";
    ASSERT_EQ(codePointCount(longTitle), 120u);
    Ad ad = compose(listingWith({{"Titulo", longTitle}}), kAgent, {}, rng);
    EXPECT_EQ(codePointCount(ad.title), 99u);
    // The description opens with the title as already cut, not with the full one.
    EXPECT_EQ(ad.description.rfind(ad.title, 0), 0u);

    // In group 2 the transaction stands between the drawn opening and the listing's own title.
    // Whatever precedes " Venta Casa campestre" must therefore be exactly one entry of
    // vocab::Titulo. The group is given as text here and still recognised, and the code keeps its
    // prefix: 200 - 45 gives "AB-155".
    Ad group2 = compose(listingWith({{"id_grupo", "2"}, {"id_mls", "AB-200"}}), kAgent, {}, rng);
    ASSERT_NE(group2.title.find(" Venta Casa campestre"), std::string::npos) << group2.title;
    std::string opening = group2.title.substr(0, group2.title.find(" Venta Casa campestre"));
    EXPECT_NE(std::find(vocab::Titulo.begin(), vocab::Titulo.end(), opening), vocab::Titulo.end()) << opening;
    EXPECT_EQ(group2.publicCode, "AB-155");
    EXPECT_EQ(compose(listingWith({}), kAgent, {}, rng).title.find("Venta"), std::string::npos);
}

TEST(Assembly, AgentBlockAndAdditionalText) {
    MersenneRandom rng(5);
    Ad named = compose(listingWith({}), AgentInfo{"Ana Pérez", "Llámame al 300", 45}, {}, rng);
    auto lines = linesOf(named.description);
    // Guards the unsigned subtractions below, which would wrap round on a shorter list.
    ASSERT_GE(lines.size(), 6u);
    size_t n = lines.size();
    // Counted from the end: the name is fourth from last and the agent's title third from last,
    // leaving two more lines after them.
    EXPECT_EQ(lines[n - 4], "Ana Pérez");
    EXPECT_NE(std::find(vocab::agentTitles.begin(), vocab::agentTitles.end(), lines[n - 3]), vocab::agentTitles.end());
    EXPECT_NE(named.description.find("\nLlámame al 300\n\n\nAna Pérez\n"), std::string::npos);

    // Without a name the block leaves its line breaks behind, so the last five characters are all
    // '\n', and no agent title is written either.
    Ad anonymous = compose(listingWith({}), AgentInfo{"", "", 45}, {}, rng);
    EXPECT_EQ(anonymous.description.substr(anonymous.description.size() - 5, 5).find_first_not_of('\n'),
              std::string::npos);
    for (const auto& line : linesOf(anonymous.description))
        EXPECT_EQ(std::find(vocab::agentTitles.begin(), vocab::agentTitles.end(), line), vocab::agentTitles.end());
}

// Checks that names come from the listing's own ids and not from the catalogue at large.
// Remodelado and Deposito can be settled by a field or by a feature name; the gas line depends on
// a feature name here. With an empty catalogue all three lines vanish, even though Deposito is 1
// and Remodelado is "Si".
TEST(Assembly, FeatureBlockAndTheLinesDecidedByTheListingsOwnFeatures) {
    const FeatureCatalogue catalogue = {{"1", "Piscina"},
                                        {"2", "Gas natural"},
                                        {"3", "Remodelado recientemente"},
                                        {"4", "Cuarto de deposito"},
                                        {"5", "Instalación de gas"}};
    struct Case {
        const char* name;
        Json overrides;
        FeatureCatalogue catalogue;
        std::vector<std::string> names;
        std::vector<ExpectedLine> present;
        std::vector<ExpectedLine> absent;
    } cases[] = {
        {"every feature",
         {{"Caracteristicas", "1,2,3,4"}},
         catalogue,
         {"Piscina", "Gas natural", "Remodelado recientemente", "Cuarto de deposito"},
         {fixedLine("Remodelado: Si"), {vocab::Deposito, ": Si tiene"}, {vocab::Gas, ": Si tiene"}},
         {}},
        {"catalogue features the listing lacks",
         {{"Caracteristicas", "1"}},
         catalogue,
         {"Piscina"},
         {{vocab::Deposito, ": No tiene"}},
         {fixedLine("Remodelado: Si"), anyValue(vocab::Gas)}},
        {"fields",
         {{"Caracteristicas", "5"}, {"Deposito", 1}, {"Remodelado", "Si"}},
         catalogue,
         {"Instalación de gas"},
         {fixedLine("Remodelado: Si"), {vocab::Deposito, ": Si tiene"}, {vocab::Gas, ": Si tiene"}},
         {}},
        {"empty catalogue",
         {{"Caracteristicas", "1"}, {"Deposito", 1}, {"Remodelado", "Si"}},
         {},
         {},
         {},
         {fixedLine("Remodelado: Si"), anyValue(vocab::Deposito), anyValue(vocab::Gas)}},
    };
    MersenneRandom rng(6);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ad ad = compose(listingWith(c.overrides), kAgent, c.catalogue, rng);
        auto lines = linesOf(ad.description);
        for (const auto& want : c.present)
            EXPECT_GE(findLine(lines, want), 0) << describe(want) << "\n" << ad.description;
        for (const auto& want : c.absent)
            EXPECT_EQ(findLine(lines, want), -1) << describe(want) << "\n" << ad.description;
        // Takes the earliest position of any introduction. npos is the largest size_t, so std::min
        // ignores entries that are not found and leaves npos when none is.
        size_t intro = std::string::npos;
        for (auto entry : vocab::Caracteristicas)
            intro = std::min(intro, ad.description.find("\n" + std::string(entry) + " "));
        if (c.names.empty()) {
            EXPECT_EQ(intro, std::string::npos);
            continue;
        }
        ASSERT_NE(intro, std::string::npos);
        // the names follow the introduction, joined by ", ", up to the block's closing line break
        size_t from = ad.description.find(": ", intro) + 2;
        if (ad.description[from] == '\n')
            ++from;
        ASSERT_EQ(ad.description[from], ' ');
        std::string joined = ad.description.substr(from + 1, ad.description.find('\n', from) - from - 1);
        // A multiset, because the names are shuffled for each ad and a repeated name must still
        // count as often as it occurs.
        std::multiset<std::string> got;
        // For "Piscina, Gas natural" the separator is at 7 and the next name starts at 9. On the
        // last name sep is npos, and substr cuts the oversized length at the end of the text.
        for (size_t start = 0;;) {
            size_t sep = joined.find(", ", start);
            got.insert(joined.substr(start, sep - start));
            if (sep == std::string::npos)
                break;
            start = sep + 2;
        }
        EXPECT_EQ(got, std::multiset<std::string>(c.names.begin(), c.names.end()));
    }
}

// Separates faults that fail the whole ad from those that merely drop a line. Here an unreadable
// price, year, area, group or code ends in an error, and a bad rent price does so even for a plain
// sale.
TEST(Assembly, RecordFaultsFailTheListing) {
    struct Case {
        const char* name;
        Json overrides;
        const char* erase;
    } cases[] = {
        {"missing key", Json::object(), "Deposito"},
        {"missing free-text key", Json::object(), "Acceso"},
        {"sale price", {{"PrecioVenta", "mucho"}}, nullptr},
        {"rent price of a sale", {{"PrecioAlquiler", "abc"}}, nullptr},
        {"year", {{"AnoConst", "19x5"}}, nullptr},
        {"year out of range", {{"AnoConst", 12000}}, nullptr},
        {"area", {{"AreaConstruida", "grande"}}, nullptr},
        {"group", {{"id_grupo", "cinco"}}, nullptr},
        {"code", {{"id_mls", "ABC"}}, nullptr},
    };
    MersenneRandom rng(8);
    for (const auto& c : cases) {
        Json r = baseRecord();
        for (const auto& [k, v] : c.overrides.items())
            r[k] = v;
        if (c.erase)
            r.erase(c.erase);
        // Calls composeAd directly, since compose() would report the expected error as a test
        // failure.
        auto ad = composeAd(Listing::fromJson(r).value(), kAgent, FeatureCatalogue{}, rng);
        ASSERT_FALSE(ad) << c.name;
        EXPECT_EQ(ad.error().code, "listing") << c.name;
        // the message names the listing
        EXPECT_NE(ad.error().message.find(r["id_mls"].get<std::string>()), std::string::npos)
            << c.name << ": " << ad.error().message;
    }
}

// How the last column arises: group 5 joins the parts of the id before subtracting, so "12" gives
// 12 - 45 = -33. Group 9 keeps the first part and subtracts from the last, so "200" serves as both
// and gives "200-155". "X-1-50" drops its middle part and gives "X-5". "OUT" in place of a number
// is accepted for group 2 but is an error for group 9.
TEST(PublicCode, ByGroup) {
    struct Case {
        const char* mlsId;
        long long group;
        long long agent;
        const char* expected; // nullptr: an error
    } cases[] = {
        {"1-23", 5, 45, "78"},       {"12", 5, 45, "-33"},      {"7-001-002", 3, 0, "7001002"},
        {"AB-200", 9, 45, "AB-155"}, {"200", 9, 45, "200-155"}, {"X-1-50", 1000, 45, "X-5"},
        {"AB-10", 2, 45, "AB--35"},  {"OUT", 2, 45, "OUT-OUT"}, {"CC-OUT", 2, 45, "CC-OUT"},
        {"CC-OUT", 9, 45, nullptr},  {"AB", 5, 1, nullptr},     {"", 5, 1, nullptr},
    };
    for (const auto& c : cases) {
        auto code = adPublicCode(c.mlsId, c.group, c.agent);
        if (c.expected) {
            ASSERT_TRUE(code) << c.mlsId << ": " << code.error().message;
            EXPECT_EQ(*code, c.expected) << c.mlsId << " group " << c.group;
        } else {
            EXPECT_FALSE(code) << c.mlsId << " group " << c.group;
        }
    }
}

// Money takes comma grouping and two decimals, with a minus sign after the dollar sign. Areas
// round to two decimals but keep at least one, so 85.257 gives "85.26", 120 gives "120.0" and
// 0.004 gives "0.0". Text is read after trimming, exponents included; a decimal comma or a null is
// an error.
TEST(NumberForms, MoneyAndArea) {
    EXPECT_EQ(moneyForm(350000000), "$350,000,000.00");
    EXPECT_EQ(moneyForm(750), "$750.00");
    EXPECT_EQ(moneyForm(0), "$0.00");
    EXPECT_EQ(moneyForm(1000), "$1,000.00");
    EXPECT_EQ(moneyForm(-1500), "$-1,500.00");
    const std::pair<Json, const char*> areas[] = {
        {120, "120.0"},   {85.5, "85.5"}, {85.257, "85.26"},          {"85.257", "85.26"},
        {" 64 ", "64.0"}, {0.004, "0.0"}, {100000000, "100000000.0"}, {"1e3", "1000.0"}};
    for (const auto& [value, expected] : areas) {
        auto a = areaForm(value);
        ASSERT_TRUE(a) << value.dump();
        EXPECT_EQ(*a, expected) << value.dump();
    }
    EXPECT_FALSE(areaForm("85,5"));
    EXPECT_FALSE(areaForm(nullptr));
}

// Over many draws every entry of every list shows up, the description's text takes all four case
// forms, and the title never exceeds 99 characters.
TEST(Assembly, InvariantsOverManyDraws) {
    const int year = currentCalendarYear();
    std::string longTitle(150, 'x');
    // Counts and amounts differ between fields, so a line for one cannot be credited to another
    // whose labels are alike. The Description has no period and no word that gets replaced, which
    // lets its four case forms be compared as they stand.
    Json rich = {{"TypeTransaction", "Venta"},
                 {"Titulo", "Apartamento con vista"},
                 {"Description", "Lote esquinero sin vista"},
                 {"Caracteristicas", "1,2"},
                 {"AreaPrivada", 70},
                 {"AreaConstruida", 80.5},
                 {"Alcobas", 3},
                 {"Parqueaderos", 2},
                 {"Ascensores", 4},
                 {"Piso", 7},
                 {"Admon", "300000"},
                 {"AnoConst", year - 10},
                 {"NomConjunto", "Los Pinos"},
                 {"Impuestos_valor", 1000},
                 {"Predial", "2000"},
                 {"Barrio", "Laureles"},
                 {"Deposito", 1}};
    // Two listings are needed: the rent line requires a rent price, while the noteLines4 line
    // appears for a plain sale. The 150-character title makes the cut to 99 happen on each ad of
    // this listing.
    Json both = rich;
    both["TypeTransaction"] = "Venta y Alquiler";
    both["PrecioAlquiler"] = 2500000;
    both["Titulo"] = longTitle;
    const Listing sale = listingWith(rich), saleAndRent = listingWith(both);
    const FeatureCatalogue catalogue = {{"1", "Piscina"}, {"2", "Gas natural"}};

    // Collects, for one label list, the entries that have turned up so far in a complete line made
    // of the label and rest.
    struct Coverage {
        const char* name;
        vocab::List labels;
        std::string rest;
        std::set<std::string> seen = {};
    };
    std::vector<Coverage> coverage = {
        {"TypeTransaction", vocab::TypeTransaction, ": Venta"},
        {"AreaPrivada", vocab::AreaPrivada, ": 70.0 m2"},
        {"AreaConstruida", vocab::AreaConstruida, ": 80.5 m2"},
        {"Alcobas", vocab::Alcobas, ": 3"},
        {"Parqueaderos", vocab::Parqueaderos, ": 2"},
        {"Ascensores", vocab::Ascensores, ": 4"},
        {"PrecioVenta", vocab::PrecioVenta, ": $350,000,000.00"},
        {"PrecioAlquiler", vocab::PrecioAlquiler, ": $2,500,000.00"},
        {"Admon", vocab::Admon, ": $300,000.00 /mes"},
        {"Piso", vocab::Piso, ": 7"},
        {"Antiguedad", vocab::Antiguedad, ": 10 Años"},
        {"AnoConst", vocab::AnoConst, ": " + std::to_string(year - 10)},
        {"NomConjunto", vocab::NomConjunto, ": Los Pinos"},
        {"Impuestos_valor", vocab::Impuestos_valor, ": $1,000.00"},
        {"Predial", vocab::Predial, ": $2,000.00"},
        {"Barrio", vocab::Barrio, ": Laureles"},
        {"Deposito", vocab::Deposito, ": Si tiene"},
        {"Gas", vocab::Gas, ": Si tiene"},
        {"id_mls_label", vocab::codeLabels, ": 78"},
        {"frase1", vocab::noteLines1, ""},
        {"frase2", vocab::noteLines2, ""},
        {"frase3", vocab::noteLines3, ""},
        {"frase4", vocab::noteLines4, ""},
        {"contacto", vocab::contactLines, ""},
        {"cargos", vocab::agentTitles, ""},
    };
    std::set<std::string> openings, intros, prelinks, descriptionForms;
    std::set<size_t> dashRuns;
    std::set<bool> titleSpacings;

    // Every more-photos phrase as it can come out: lower case, each period replaced.
    std::vector<std::pair<std::string, std::string>> rewrittenPrelinks;
    for (auto entry : vocab::linkIntroLines) {
        for (auto substitute : vocab::periodWords) {
            std::string rewritten = "\n\n";
            // Going byte by byte is fine for accented text, because a '.' byte never occurs inside
            // a multi-byte UTF-8 character. One substitute serves all periods of a phrase.
            for (char ch : toLowerText(entry))
                rewritten += ch == '.' ? std::string(substitute) : std::string(1, ch);
            rewrittenPrelinks.emplace_back(rewritten, std::string(entry));
        }
    }

    MersenneRandom rng(2024);
    for (int i = 0; i < 3000; ++i) {
        // Both operands are const Listing objects, so the reference binds to one of them without a
        // copy. The address comparison below depends on that.
        const Listing& l = i % 2 ? sale : saleAndRent;
        Ad ad = compose(l, kAgent, catalogue, rng);
        ASSERT_LE(codePointCount(ad.title), 99u);
        if (&l == &saleAndRent) {
            EXPECT_EQ(codePointCount(ad.title), 99u);
        }
        auto lines = linesOf(ad.description);
        std::set<std::string> lineSet(lines.begin(), lines.end());
        for (auto& c : coverage) {
            for (auto entry : c.labels) {
                if (lineSet.count(std::string(entry) + c.rest))
                    c.seen.insert(std::string(entry));
            }
        }
        for (auto entry : vocab::Titulo)
            if (ad.title.rfind(std::string(entry) + " ", 0) == 0)
                openings.insert(std::string(entry));
        for (auto entry : vocab::Caracteristicas)
            if (ad.description.find("\n" + std::string(entry) + " ") != std::string::npos)
                intros.insert(std::string(entry));
        for (const auto& [text, entry] : rewrittenPrelinks)
            if (ad.description.find(text) != std::string::npos)
                prelinks.insert(entry);
        for (const auto& line : lines) {
            // The check for an empty line is needed because find_first_not_of also returns npos
            // there, which would add a run of length 0.
            if (!line.empty() && line.find_first_not_of('-') == std::string::npos)
                dashRuns.insert(line.size());
            if (toLowerText(line) == "lote esquinero sin vista")
                descriptionForms.insert(line);
        }
        // Records whether an empty line follows the title. Both answers must occur, hence the
        // expected size of 2 at the end.
        titleSpacings.insert(ad.description.compare(ad.title.size(), 2, "\n\n") == 0);
    }
    // Label lists are compared as sets, so an entry listed twice counts once. The introductions
    // and more-photos phrases are compared with the plain list size below, so those lists must not
    // hold duplicates.
    for (const auto& c : coverage)
        EXPECT_EQ(c.seen.size(), std::set<std::string>(c.labels.begin(), c.labels.end()).size()) << c.name;
    EXPECT_EQ(openings.size(), std::set<std::string_view>(vocab::Titulo.begin(), vocab::Titulo.end()).size());
    EXPECT_EQ(intros.size(), vocab::Caracteristicas.size());
    EXPECT_EQ(prelinks.size(), vocab::linkIntroLines.size());
    EXPECT_EQ(dashRuns, (std::set<size_t>{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(descriptionForms, (std::set<std::string>{"lote esquinero sin vista", "Lote esquinero sin vista",
                                                       "Lote Esquinero Sin Vista", "LOTE ESQUINERO SIN VISTA"}));
    EXPECT_EQ(titleSpacings.size(), 2u);
}
