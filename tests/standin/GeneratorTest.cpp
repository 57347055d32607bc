/*
 * Builds one data folder for the fixture and checks its listings against the shape, variants,
 * identity rules and sizes the application has to cope with. The suite set-up generates the
 * folder, then keeps the inventory both as raw text and as parsed JSON; the fixture's tests share
 * these statics and read them without changing them. One of those tests goes back to the folder to
 * unseal each group's file and compare it with the merged inventory. The plain tests at the end
 * need no fixture: they generate their own small folders or call the splitting, escaping,
 * fault-parsing and account functions directly.
 */
#include "account/Bcrypt.h"
#include "service/Wrappings.h"
#include "standin/DataFolder.h"
#include "standin/Faults.h"
#include "standin/JsonText.h"
#include "standin/ServiceData.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>

using namespace torvela;
using namespace torvela::standin;

namespace {

// How the application treats each key of a listing record.
enum class Kind {
    Text,         // a JSON string
    DigitText,    // a string of decimal digits, or empty
    Whole,        // a JSON integer or a string of digits
    WholeOrNull,  // as Whole, or null
    DigitsOrNull, // a string of digits, or null
    WholeOrText,  // a JSON integer or any string
    Decimal,      // a JSON number or a decimal text; empty when not stated
    Flag,         // a JSON integer
    Number,       // any JSON number
    TextArray,    // an array of strings
};

// Empty text is refused here, so a kind that permits it has to say so itself. "0" and "0042" pass;
// "-5" and "3.5" do not, because a sign or a point is no digit.
bool isDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), ::isdigit);
}

// Tests the JSON type first and the text second, since get<std::string>() throws on a value that
// is not a string. The short-circuit && and || keep that order.
bool hasKind(const Json& v, Kind kind) {
    switch (kind) {
    case Kind::Text:
        return v.is_string();
    case Kind::DigitText:
        // The empty case comes first because isDigits refuses it: "" and "120000" pass, while the
        // number 120000 fails for not being a string.
        return v.is_string() && (v.get_ref<const std::string&>().empty() || isDigits(v.get<std::string>()));
    case Kind::Whole:
        return v.is_number_integer() || (v.is_string() && isDigits(v.get<std::string>()));
    case Kind::WholeOrNull:
        return v.is_null() || hasKind(v, Kind::Whole);
    case Kind::DigitsOrNull:
        return v.is_null() || (v.is_string() && isDigits(v.get<std::string>()));
    case Kind::WholeOrText:
        return v.is_number_integer() || v.is_string();
    case Kind::Decimal:
        // The outer optional group is what lets "" match. "85" and "85.5" pass, but "85." and ".5"
        // fail, as the point needs digits on both sides.
        return v.is_number() ||
               (v.is_string() && std::regex_match(v.get<std::string>(), std::regex(R"((\d+(\.\d+)?)?)")));
    case Kind::Flag:
        return v.is_number_integer();
    case Kind::Number:
        return v.is_number();
    case Kind::TextArray:
        // all_of is true for an empty array, so a record without photos passes here; the least
        // number of photos is checked in RecordsAreAsLargeAsRealOnes.
        return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); });
    }
    // Every enumerator returns inside the switch, so this is reached only by a value outside the
    // enumeration. A new kind without its own case would end here and fail each key that uses it.
    return false;
}

// Two tests depend on this table: one checks each key's kind, the other searches the Text keys for
// the two spellings of an empty value. Changing a key from Text to another kind therefore also
// takes it out of that search. The static is built at the first call and the reference stays valid
// afterwards.
const std::vector<std::pair<std::string, Kind>>& recordKeys() {
    static const std::vector<std::pair<std::string, Kind>> keys = {
        {"id_mls", Kind::Text},
        {"grupo", Kind::Text},
        {"id_grupo", Kind::Whole},
        {"status", Kind::Text},
        {"Property_Url", Kind::Text},
        {"TypeTransaction", Kind::Text},
        {"id_categoria", Kind::WholeOrNull},
        {"categoria", Kind::Text},
        {"subcategoria", Kind::Text},
        {"id_region", Kind::DigitsOrNull},
        {"departamento", Kind::Text},
        {"id_ciudad", Kind::WholeOrText},
        {"ciudad", Kind::Text},
        {"cityface", Kind::Text},
        {"Localidad", Kind::Text},
        {"Barrio", Kind::Text},
        {"NomConjunto", Kind::Text},
        {"Direccion", Kind::Text},
        {"PrecioVenta", Kind::Whole},
        {"PrecioAlquiler", Kind::Whole},
        {"Admon", Kind::DigitText},
        {"Impuestos_valor", Kind::Whole},
        {"Predial", Kind::Whole},
        {"Titulo", Kind::Text},
        {"Description", Kind::Text},
        {"DescriptionSector", Kind::Text},
        {"Caracteristicas", Kind::Text},
        {"AreaPrivada", Kind::Decimal},
        {"AreaConstruida", Kind::Decimal},
        {"Alcobas", Kind::Whole},
        {"Banos", Kind::Whole},
        {"BanosSinDucha", Kind::Whole},
        {"Parqueaderos", Kind::Whole},
        {"Ascensores", Kind::Whole},
        {"Estrato", Kind::Whole},
        {"Piso", Kind::WholeOrText},
        {"NumPisos", Kind::Whole},
        {"AnoConst", Kind::Whole},
        {"IncluyeAdmon", Kind::Flag},
        {"Dominio", Kind::Flag},
        {"Cubierto", Kind::Flag},
        {"Ocupacion", Kind::Flag},
        {"Impuestos", Kind::Flag},
        {"Hipoteca", Kind::Flag},
        {"Afectaciones", Kind::Flag},
        {"Porteria", Kind::Text},
        {"Lavanderia", Kind::Text},
        {"Servidumbre", Kind::Text},
        {"Remodelado", Kind::Text},
        {"Deposito", Kind::Number},
        {"AreaLote", Kind::Text},
        {"Ambientes", Kind::Text},
        {"Fondo", Kind::Text},
        {"Frente", Kind::Text},
        {"calidad_de_la_construccion", Kind::Text},
        {"tipo_terreno", Kind::Text},
        {"clasificacion_del_edificio", Kind::Text},
        {"numero_de_casas", Kind::Text},
        {"tipo_de_piso", Kind::Text},
        {"jardin", Kind::Text},
        {"distancia_cruce_fronterizo", Kind::Text},
        {"medios_banos", Kind::Text},
        {"regaderas", Kind::Text},
        {"Cocina", Kind::Text},
        {"area_de_oficinas", Kind::Text},
        {"cuota_de_administracion_ph_incluido_en_el_precio", Kind::Text},
        {"uso_del_suelo", Kind::Text},
        {"s_sector", Kind::Text},
        {"toilet_rooms", Kind::Text},
        {"otros_gastos", Kind::Text},
        {"servicios_publicos", Kind::Text},
        {"gastos_estacionamiento", Kind::Text},
        {"Year_Month_Built", Kind::Text},
        {"future_use", Kind::Text},
        {"tamano_lote", Kind::Text},
        {"energy_calefaccion", Kind::Text},
        {"land_category", Kind::Text},
        {"date_available", Kind::Text},
        {"designated_land_use", Kind::Text},
        {"deposito_de_seguridad", Kind::Text},
        {"volumen", Kind::Text},
        {"arriendo_m2", Kind::Text},
        {"zona", Kind::Text},
        {"tipo_de_mercancias", Kind::Text},
        {"stock", Kind::Text},
        {"altura", Kind::Text},
        {"Vista", Kind::Text},
        {"Kva", Kind::Text},
        {"NumPisosEdificio", Kind::Text},
        {"Acceso", Kind::Text},
        {"imagenes", Kind::TextArray},
        {"id_agente", Kind::Whole},
    };
    return keys;
}

// Keys every record carries although the application reads none of them.
const std::vector<std::string> kBookkeepingKeys = {"EstadoAnuncio",
                                                   "Lat",
                                                   "Lng",
                                                   "EstadoProp",
                                                   "Url360",
                                                   "estado",
                                                   "UrlVideo",
                                                   "Agente",
                                                   "period_price",
                                                   "indice",
                                                   "ultimo_precio",
                                                   "Gas",
                                                   "Zip",
                                                   "zoom",
                                                   "Propietario",
                                                   "Celular",
                                                   "Mail",
                                                   "date_update",
                                                   "approved",
                                                   "date_approved",
                                                   "id_user_approved",
                                                   "observaciones_approved"};

// The data is made once for the suite because generating and parsing 900 records for each test
// would be repeated work. Tests must leave it unchanged, or their results would depend on the
// order they run in.
class GeneratorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new test::TempDir();
        // The tests below repeat these values: 900 is the expected record count and the argument
        // of splitListings, and the address is the start of the photo links. Change them together.
        auto summary = prepareData(s_dir->path(), DataOptions{11, 900, "https://127.0.0.1:9/"});
        // On failure the assertion returns from this function with the text and record pointers
        // still null, which the deletes in the teardown accept.
        ASSERT_TRUE(summary) << summary.error().message;
        s_text = new std::string(test::readFile(DataLayout{s_dir->path()}.inventory()));
        s_records = new Json(Json::parse(*s_text));
    }
    static void TearDownTestSuite() {
        delete s_records;
        delete s_text;
        delete s_dir;
    }
    static const Json& records() { return *s_records; }

    static test::TempDir* s_dir;
    static std::string* s_text;
    static Json* s_records;
};

test::TempDir* GeneratorTest::s_dir = nullptr;
std::string* GeneratorTest::s_text = nullptr;
Json* GeneratorTest::s_records = nullptr;

TEST_F(GeneratorTest, EveryRecordCarriesEveryKeyWithItsKind) {
    ASSERT_EQ(records().size(), 900u);
    for (const auto& record : records()) {
        // The fallback "?" gives the failure messages something to show even when the record lacks
        // its id_mls, which the loop below then reports.
        const std::string id = record.value("id_mls", "?");
        for (const auto& [key, kind] : recordKeys()) {
            // This has to be a fatal check: on a const record, operator[] requires the key to
            // exist, so the kind check in the next step must not run without it.
            ASSERT_TRUE(record.contains(key)) << id << " lacks " << key;
            EXPECT_TRUE(hasKind(record[key], kind)) << id << ": " << key << " = " << record[key].dump();
        }
        for (const auto& key : kBookkeepingKeys)
            ASSERT_TRUE(record.contains(key)) << id << " lacks " << key;
    }
}

TEST_F(GeneratorTest, RecordsShowEveryVariantTheApplicationMustHandle) {
    using Check = std::function<bool(const Json&)>;
    // Builds a check for one spelling of "empty". The inner lambda copies the pointer, which stays
    // good after emptyAs returns because the callers pass string literals.
    auto emptyAs = [](const char* text) {
        return [text](const Json& r) {
            // Only Text keys count, so an empty DigitText or Decimal value can't satisfy the
            // variant by itself.
            for (const auto& [key, kind] : recordKeys())
                if (kind == Kind::Text && r[key] == text)
                    return true;
            return false;
        };
    };
    // Each entry needs one matching record among the 900. The price checks leave out 0 and "0", so
    // an unpriced side of a listing doesn't count as a price, and the two emptiness checks differ:
    // one looks for no characters, the other for a text made of two quote marks.
    const std::vector<std::pair<std::string, Check>> variants = {
        {"null id_categoria", [](const Json& r) { return r["id_categoria"].is_null(); }},
        {"null id_region", [](const Json& r) { return r["id_region"].is_null(); }},
        {"sale price as number", [](const Json& r) { return r["PrecioVenta"].is_number() && r["PrecioVenta"] != 0; }},
        {"sale price as digits", [](const Json& r) { return r["PrecioVenta"].is_string() && r["PrecioVenta"] != "0"; }},
        {"rent price as digits",
         [](const Json& r) { return r["PrecioAlquiler"].is_string() && r["PrecioAlquiler"] != "0"; }},
        {"empty as \"\"", emptyAs("")},
        {"empty as two quotes", emptyAs("\"\"")},
        {"EXTERNO", [](const Json& r) { return r["status"] == "EXTERNO"; }},
        {"Venta", [](const Json& r) { return r["TypeTransaction"] == "Venta"; }},
        {"Alquiler", [](const Json& r) { return r["TypeTransaction"] == "Alquiler"; }},
        {"both transactions",
         [](const Json& r) {
             // Searching for both words keeps the check independent of their order and of what
             // separates them; a plain "Venta" finds the first and fails the second.
             const auto t = r["TypeTransaction"].get<std::string>();
             return t.find("Venta") != std::string::npos && t.find("Alquiler") != std::string::npos;
         }},
        {"network Nurva", [](const Json& r) { return r["grupo"] == "Nurva"; }},
        {"network Quenta", [](const Json& r) { return r["grupo"] == "Quenta"; }},
        {"group 1", [](const Json& r) { return r["id_grupo"] == 1; }},
        {"group 2", [](const Json& r) { return r["id_grupo"] == 2; }},
        {"group 9", [](const Json& r) { return r["id_grupo"] == 9; }},
        {"group 1000 or above", [](const Json& r) { return r["id_grupo"].get<long long>() >= 1000; }},
        {"Bogota Distrito Capital", [](const Json& r) { return r["departamento"] == "Bogota Distrito Capital"; }},
        {"year 0000", [](const Json& r) { return r["AnoConst"] == "0000"; }},
        {"private area 0", [](const Json& r) { return r["AreaPrivada"] == 0 || r["AreaPrivada"] == "0"; }},
        {"empty city face", [](const Json& r) { return r["cityface"] == ""; }},
    };
    // A non-fatal check lets one run name every missing variant instead of stopping at the first.
    for (const auto& [name, check] : variants)
        EXPECT_TRUE(std::any_of(records().begin(), records().end(), check)) << "no record with " << name;
}

TEST_F(GeneratorTest, IdentityAndPhotoAddressesFollowTheGroupRules) {
    std::set<std::string> ids;
    // Number parts joined by hyphens: "25" and "1-25" match, "1-" does not, since regex_match must
    // consume the whole text.
    const std::regex digits(R"(\d+(-\d+)*)");
    // Either capital-letter prefixes ending in a number or OUT, such as "AB-123" or "AB-C4-OUT",
    // or one bare number. "1-25" matches neither side, so the two identity forms can't be mistaken
    // for each other when a hyphen is present.
    const std::regex prefixed(R"([A-Z]+(-[A-Z0-9]+)*-(\d+|OUT)|\d+)");
    for (const auto& r : records()) {
        const auto id = r["id_mls"].get<std::string>();
        // insert reports false in its second member when the id is already in the set, so
        // uniqueness holds across all groups and not just within one.
        EXPECT_TRUE(ids.insert(id).second) << "repeated id_mls " << id;
        // Stricter than the Whole kind: get<long long>() throws on a string of digits, so the
        // generator has to write this key as a number.
        const long long group = r["id_grupo"].get<long long>();
        const bool prefixForm = group == 2 || group == 9 || group >= 1000;
        EXPECT_TRUE(std::regex_match(id, prefixForm ? prefixed : digits)) << group << ": " << id;
        for (const auto& photo : r["imagenes"]) {
            const auto address = photo.get<std::string>();
            if (group == 9)
                EXPECT_TRUE(address.starts_with("fotos/")) << address; // relative to link_images
            else
                EXPECT_TRUE(address.starts_with("https://127.0.0.1:9/images/fotos/")) << address;
        }
    }
}

TEST_F(GeneratorTest, RecordsAreAsLargeAsRealOnes) {
    size_t total = 0;
    for (const auto& r : records()) {
        // Characters are counted because the limits are for text as read; size() would count UTF-8
        // bytes, two for each á.
        const size_t chars = characterCount(r["Description"].get<std::string>());
        EXPECT_GE(chars, 300u);
        EXPECT_LE(chars, 1500u);
        EXPECT_GE(r["imagenes"].size(), 5u);
        EXPECT_LE(r["imagenes"].size(), 30u);
        // dump() writes compact JSON with accents as UTF-8, so this measures the record itself and
        // not the slightly longer escaped form in the file.
        total += r.dump().size();
    }
    const double mean = static_cast<double>(total) / static_cast<double>(records().size());
    // For 900 records these bounds mean roughly 3.1 to 6.3 million bytes in all.
    EXPECT_GT(mean, 3500);
    EXPECT_LT(mean, 7000);
}

TEST_F(GeneratorTest, TextIsAsciiWithAccentsEscaped) {
    // The cast matters where char is signed: byte 0xC3 would be -61 there and pass a plain "less
    // than 128" test.
    EXPECT_TRUE(
        std::all_of(s_text->begin(), s_text->end(), [](char c) { return static_cast<unsigned char>(c) < 128; }));
    EXPECT_NE(s_text->find("\\u00e1"), std::string::npos);
    const bool accented = std::any_of(records().begin(), records().end(), [](const Json& r) {
        return r["Description"].get<std::string>().find("á") != std::string::npos;
    });
    EXPECT_TRUE(accented);
}

TEST_F(GeneratorTest, SealedInventoriesHoldEachGroupsShareOfTheMergedOne) {
    const DataLayout layout{s_dir->path()};
    const Json tokens = Json::parse(test::readFile(layout.tokens()));
    // Start of the current group's records in the merged inventory. It works because the merged
    // list holds the groups one after another in the order splitListings returns them: after a
    // group of 3, the next group's record 0 is compared with merged record 3.
    size_t offset = 0;
    for (const auto& [group, count] : splitListings(900)) {
        std::string token; // the last record of the group wins
        // No break, so a later record replaces an earlier one. The id may be a number or a text:
        // dump() turns the number 6 into 6, whereas the text "6" dumps with its quotes and needs
        // the second comparison.
        for (const auto& t : tokens)
            if (t["id_grupo"].dump() == std::to_string(group) || t["id_grupo"] == std::to_string(group))
                token = t["token"];
        auto plain = unsealDataFile(test::readFile(layout.sealedInventory(group)), token);
        ASSERT_TRUE(plain) << group << ": " << plain.error().message;
        const Json sealed = Json::parse(*plain);
        // Fatal, because the loop below indexes up to count.
        ASSERT_EQ(sealed.size(), count);
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(sealed[i], records()[offset + i]) << "group " << group << " record " << i;
        offset += count;
    }
    // Equal only when the groups together used up the merged inventory, with no record left that
    // belongs to no group.
    EXPECT_EQ(offset, records().size());
}

TEST(GeneratorSeed, SameSeedSameFilesOtherSeedOtherData) {
    test::TempDir a, b, c;
    ASSERT_TRUE(prepareData(a.path(), DataOptions{5, 120, "https://127.0.0.1:9/"}));
    ASSERT_TRUE(prepareData(b.path(), DataOptions{5, 120, "https://127.0.0.1:9/"}));
    ASSERT_TRUE(prepareData(c.path(), DataOptions{6, 120, "https://127.0.0.1:9/"}));
    const DataLayout la{a.path()}, lb{b.path()}, lc{c.path()};
    EXPECT_EQ(test::readFile(la.inventory()), test::readFile(lb.inventory()));
    // Byte equality covers the sealing too, so whatever it takes as random input has to follow
    // from the seed.
    EXPECT_EQ(test::readFile(la.sealedInventory(9)), test::readFile(lb.sealedInventory(9)));
    // A Fernet token carries a timestamp and an initialisation vector; two runs can match only if
    // neither comes from the clock or a fresh random source.
    EXPECT_EQ(test::readFile(la.fernetInventory(6)), test::readFile(lb.fernetInventory(6)));
    EXPECT_NE(test::readFile(la.inventory()), test::readFile(lc.inventory()));
    EXPECT_NE(test::readFile(la.tokens()), test::readFile(lc.tokens()));
}

TEST(GeneratorSplit, ListingsAreSharedOutToTheLastOne) {
    // Covers nothing to share, very small totals and a large one; rounding in the shares must not
    // lose or add a listing in any of them.
    for (size_t total : {0u, 5u, 6u, 101u, 100000u}) {
        size_t sum = 0;
        for (const auto& [group, n] : splitListings(total))
            sum += n;
        EXPECT_EQ(sum, total);
    }
}

TEST(JsonTextEscaping, NonAsciiBecomesEscapesThatDecodeBack) {
    // The last case needs a surrogate pair: U+1F3E0 minus 0x10000 is 0xF3E0, whose upper ten bits
    // 0x3C give d83c and lower ten bits 0x3E0 give dfe0.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"comilla \" y barra \\", "comilla \\\" y barra \\\\"},
        {"línea\nnueva\ttab", "l\\u00ednea\\nnueva\\ttab"},
        {std::string("control\x01", 8), "control\\u0001"},
        {"ñandú €", "\\u00f1and\\u00fa \\u20ac"},
        {"casa 🏠", "casa \\ud83c\\udfe0"},
    };
    for (const auto& [input, escaped] : cases) {
        std::string out;
        JsonText(out).string(input);
        EXPECT_EQ(out, "\"" + escaped + "\"") << input;
        // Parsing the output back guards against an expected text above that is itself wrong.
        EXPECT_EQ(Json::parse(out).get<std::string>(), input);
    }
    std::string broken;
    // The literal is split because a hexadecimal escape takes every hex digit that follows:
    // "\xffb" would be read as one escape. Byte 0xFF never starts a UTF-8 character and the final
    // 0xC3 lacks its second byte, so each becomes one U+FFFD and the letters around them survive.
    JsonText(broken).string("a\xff"
                            "b\xc3");
    EXPECT_EQ(broken, "\"a\\ufffdb\\ufffd\"");
}

TEST(FaultSpec, ParsesTheSwitchesAndRefusesUnknownOnes) {
    // The first part is the fault's name and the rest are key=value switches joined by "&", the
    // same form the --fault flag takes.
    auto slow = parseFault("slow&path=users.php&delay_ms=250");
    ASSERT_TRUE(slow) << slow.error().message;
    EXPECT_EQ(slow->name, "slow");
    EXPECT_EQ(slow->path, "users.php");
    EXPECT_EQ(slow->delayMs, 250);
    auto token = parseFault("wrong_token&group=9");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->group, 9);
    // Refused in turn: no name, an unknown name, a negative delay, a delay and a group that are
    // not numbers, and an unknown switch.
    for (const char* bad :
         {"", "crash", "slow&delay_ms=-5", "slow&delay_ms=abc", "wrong_token&group=x", "error500&color=red"})
        EXPECT_FALSE(parseFault(bad)) << bad;
}

TEST(AccountRecords, DemoPasswordVerifiesAndTheQuotaPeriodHoldsToday) {
    const Json accounts = accountRecords(AccountOptions{3, "clave-de-prueba", "2024-03-01", 4});
    const Json* demo = nullptr;
    for (const auto& a : accounts)
        if (a["username"] == kDemoEmail)
            demo = &a;
    ASSERT_NE(demo, nullptr);
    const std::string hash = (*demo)["password"];
    // "04" is the bcrypt cost passed as the last option, written with two digits.
    EXPECT_TRUE(hash.starts_with("$2b$04$")) << hash;
    EXPECT_TRUE(bcrypt::checkpw("clave-de-prueba", hash));
    // A password given in the options replaces this one; both must not open the account.
    EXPECT_FALSE(bcrypt::checkpw("demo1234", hash));
    // Comparing as text gives date order because year, month and day have fixed widths and come in
    // that order.
    EXPECT_LE((*demo)["fecha_activacion"].get<std::string>(), "2024-03-01");
    EXPECT_GE((*demo)["fecha_suspension"].get<std::string>(), "2024-03-01");
    // Nine days reach 29 February and the tenth is 1 March; in a year without that day the result
    // would be 2 March.
    EXPECT_EQ(addDays("2024-02-20", 10), "2024-03-01"); // across a leap day
}

} // namespace
