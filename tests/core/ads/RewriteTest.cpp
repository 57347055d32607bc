#include "ads/Rewrite.h"
#include "ads/FeatureCatalogue.h"
#include "ads/TextCase.h"

#include "ScriptedRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace torvela;
using test::ScriptedRandom;

namespace {
constexpr long long Lower = 0, FirstUpper = 1, Title = 2, Upper = 3;
}

struct RewriteCase {
    const char* text;
    std::initializer_list<long long> draws; // replacement index (when a rule applies), then case form
    const char* expected;
};

TEST(Rewrite, FirstMatchingRuleOnLowerCasedTextThenCaseForm) {
    const RewriteCase cases[] = {
        {"Casa en Bogota", {4, Title}, "Casa En Bogotá D.C."},
        {"BOGOTA centro", {1, Lower}, "bta centro"},
        // accented words never match the plain keys: only the case form is drawn
        {"Bogotá, depósito y salón comunal", {Upper}, "BOGOTÁ, DEPÓSITO Y SALÓN COMUNAL"},
        {"habitación amplia", {Lower}, "habitación amplia"},
        // the first rule found wins and the list is not run again on the result
        {"Calle 5 con apartamento", {1, Lower}, "cll 5 con apartamento"},
        // keys match inside longer words
        {"3 habitaciones", {1, Lower}, "3 cuartoes"},
        {"Dos garajes", {4, FirstUpper}, "Dos estacionamientos"},
        {"un parqueadero", {FirstUpper}, "Un parqueadero"},
        {"Gran SALON COMUNAL", {4, Upper}, "GRAN SALÓN PARA EVENTOS"},
        {"cerca a la avenida principal", {2, Title}, "Cerca A La Avenida P/Pal"},
        {"\nlote ESQUINERO", {FirstUpper}, "\nlote esquinero"},
        {"", {Upper}, ""},
    };
    for (const auto& c : cases) {
        ScriptedRandom rng(c.draws);
        EXPECT_EQ(rewriteText(c.text, rng), c.expected) << c.text;
        EXPECT_EQ(rng.remaining(), 0u) << c.text;
    }
}

TEST(Rewrite, PeriodSubstitutionForcesLowerCaseWhateverTheCaseForm) {
    for (long long form : {Lower, FirstUpper, Title, Upper}) {
        ScriptedRandom rng({2, form, 1});
        EXPECT_EQ(rewriteTextAndPeriods("Vendo casa. Excelente ubicación.", rng),
                  "se vende casa.. excelente ubicación..");
        EXPECT_EQ(rng.remaining(), 0u);
    }
    // a period brought in by the replacement is substituted too
    ScriptedRandom apto({2, Upper, 2});
    EXPECT_EQ(rewriteTextAndPeriods("Apartamento en Chapinero", apto), "apto* en chapinero");
    // no period: no substitute is drawn and the case form stands
    ScriptedRandom plain({Title});
    EXPECT_EQ(rewriteTextAndPeriods("lote esquinero", plain), "Lote Esquinero");
    EXPECT_EQ(plain.remaining(), 0u);
}

TEST(Rewrite, AllFourCaseFormsOccur) {
    MersenneRandom rng(7);
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i)
        seen.insert(rewriteText("Lote esquinero", rng));
    EXPECT_EQ(seen, (std::set<std::string>{"lote esquinero", "Lote esquinero", "Lote Esquinero", "LOTE ESQUINERO"}));
}

TEST(TextCase, UnicodeCaseAndCodePointCut) {
    EXPECT_EQ(titleText("bogotá d.c. ÁREA"), "Bogotá D.C. Área");
    EXPECT_EQ(toUpperText("ñandú"), "ÑANDÚ");
    EXPECT_EQ(capitalizeText("ÁTICO CON VISTA"), "Ático con vista");
    EXPECT_EQ(codePointCount("añoé"), 4u);
    EXPECT_EQ(codePointPrefix("añoé", 2), "añ");
    // invalid bytes pass through untouched
    EXPECT_EQ(toLowerText("A\xff"
                          "B"),
              "a\xff"
              "b");
}

TEST(TextCase, LatinLettersBeyondSpanishAndTheOrdinalSigns) {
    // Latin Extended-A pairs run capital-first from an even code point in some blocks and from an
    // odd one in others; a few letters map outside their pair.
    EXPECT_EQ(toLowerText("ŁÓDŹ ĀĒĪ ĹĽŃŇ ŊŌŒŠŽ Ÿ İ"), "łódź āēī ĺľńň ŋōœšž ÿ i");
    EXPECT_EQ(toUpperText("łódź āēī ĺľńň ŋōœšž ÿ ı ſ ß ĸ ŉ"), "ŁÓDŹ ĀĒĪ ĹĽŃŇ ŊŌŒŠŽ Ÿ I S ß ĸ ŉ");
    // × and ÷ are signs, so the letter after them starts a word; º and ª are letters.
    EXPECT_EQ(titleText("3×4 ÉL÷ella 2ºpiso 1ª planta"), "3×4 Él÷Ella 2ºpiso 1ª Planta");
}

TEST(FeatureNames, SplitAtCommasWithoutTrimmingInCatalogueOrder) {
    const FeatureCatalogue catalogue = {
        {"3", "Piscina"}, {"5", "Gimnasio"}, {"3", "Terraza"}, {std::nullopt, "Sin id"}};
    struct Case {
        const char* caracteristicas;
        std::vector<std::string> names;
    } cases[] = {
        {"3,3", {"Piscina", "Piscina", "Terraza", "Terraza"}},
        {"3, 5", {"Piscina", "Terraza"}},
        {"5,7", {"Gimnasio"}},
        {"", {}},
    };
    MersenneRandom rng(1);
    for (const auto& c : cases) {
        auto names = featureNames(c.caracteristicas, catalogue, rng);
        std::sort(names.begin(), names.end());
        auto expected = c.names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << c.caracteristicas;
    }
    FeatureCatalogue withEmptyId = {{"", "Vacía"}};
    EXPECT_EQ(featureNames("", withEmptyId, rng), std::vector<std::string>{"Vacía"});
}

TEST(FeatureNames, OneShufflePerListing) {
    FeatureCatalogue catalogue;
    std::string ids;
    for (int i = 0; i < 6; ++i) {
        catalogue.push_back({std::to_string(i), "f" + std::to_string(i)});
        ids += (i ? "," : "") + std::to_string(i);
    }
    MersenneRandom rng(3);
    std::set<std::vector<std::string>> orders;
    for (int i = 0; i < 50; ++i)
        orders.insert(featureNames(ids, catalogue, rng));
    EXPECT_GT(orders.size(), 10u);
}

TEST(FeatureCatalogue, ParsesEntriesAndRejectsMalformedOnes) {
    auto ok = parseFeatureCatalogue(R"([{"id":"1","Nombre":"Piscina"},{"id":2,"Nombre":"Numérico"}])");
    ASSERT_TRUE(ok) << ok.error().message;
    ASSERT_EQ(ok->size(), 2u);
    EXPECT_EQ(ok->at(0).id, "1");
    EXPECT_FALSE(ok->at(1).id.has_value());
    for (const char* bad : {"{}", "[{\"id\":\"1\"}]", "no json"}) {
        auto r = parseFeatureCatalogue(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().code, "catalogue");
    }
}
