// Inventory benchmark: generates sealed group inventories like the service's, then measures the
// unseal-parse-merge of all groups from disk (time and peak resident memory) and the searches.
//
//   inventory_bench generate --listings N --out DIR [--groups 4] [--seed 1]
//   inventory_bench load DIR [--tokens FILE]      one load; prints seconds and peak memory
//   inventory_bench search DIR [--tokens FILE] [--keyword K] [--repeat 21]
//                                                  median of keyword and no-keyword searches
// DIR holds properties_{n}.json; the token list is DIR/tokens.json unless --tokens names it (the
// stand-in keeps its files in DATA/service/admin/data and the list in DATA/tokens.json).
#include "inventory/Retrieval.h"
#include "inventory/Search.h"
#include "service/Wrappings.h"
#include "util/Hex.h"
#include "util/Trace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

using namespace torvela;
using Clock = std::chrono::steady_clock;

namespace {

// The kernel keeps the process's resident high-water mark in the VmHWM line of this file, in
// kilobytes. The result is -1 where the file cannot be opened or has no such line, as on systems
// without /proc.
long peakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Returns the argument that follows the first "--name", whatever it looks like. The loop stops one
// short of the end, so a flag in last place, with nothing after it, counts as absent and the
// fallback is returned.
std::string arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
    for (int i = 0; i + 1 < argc; ++i)
        if (argv[i] == "--" + name)
            return argv[i + 1];
    return fallback;
}

// ---- generator --------------------------------------------------------------------------------

const char* kWords[] = {
    "amplio",      "luminoso",    "cerca",    "parque",  "zona",           "tranquila",  "excelente", "ubicación",
    "cocina",      "integral",    "balcón",   "vista",   "ciudad",         "sala",       "comedor",   "estudio",
    "parqueadero", "conjunto",    "cerrado",  "piscina", "gimnasio",       "transporte", "público",   "colegios",
    "centros",     "comerciales", "acabados", "lujo",    "habitación",     "baño",       "principal", "vestier",
    "iluminación", "natural",     "pisos",    "madera",  "administración", "vigilancia", "portería",  "salón",
    "social",      "jardín",      "infantil", "BBQ",     "remodelado"};
// Columns are region id, department and city, read by position in listing(). That method draws the
// row with pick(8), so a row added here is not used until that number grows too.
const char* kCities[][3] = {{"11", "Bogota Distrito Capital", "Bogotá"},
                            {"5", "Antioquia", "Medellín"},
                            {"5", "Antioquia", "Envigado"},
                            {"76", "Valle del Cauca", "Cali"},
                            {"8", "Atlántico", "Barranquilla"},
                            {"13", "Bolívar", "Cartagena"},
                            {"68", "Santander", "Bucaramanga"},
                            {"11", "Bogota Distrito Capital", "Chía"}};
// Columns are category id, category and subcategory. The first column goes through std::stoi and
// must stay numeric; the row is drawn with pick(6), which has to match the number of rows.
const char* kTypes[][3] = {
    {"1", "Residencial", "Apartamento"}, {"1", "Residencial", "Casa"}, {"2", "Comercial", "Local"},
    {"2", "Comercial", "Oficina"},       {"3", "Lotes", "Lote"},       {"1", "Residencial", "Apartaestudio"}};
// Keys that listing() fills with either a word or a number below 1000, half and half, so their
// JSON type differs between records.
const char* kOtherKeys[] = {"EstadoAnuncio",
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
// Keys that listing() fills with one word in about a third of the records and leaves as empty text
// in the rest.
const char* kTextKeys[] = {"Porteria",
                           "Lavanderia",
                           "Servidumbre",
                           "Remodelado",
                           "AreaLote",
                           "Ambientes",
                           "Fondo",
                           "Frente",
                           "calidad_de_la_construccion",
                           "tipo_terreno",
                           "clasificacion_del_edificio",
                           "numero_de_casas",
                           "tipo_de_piso",
                           "jardin",
                           "distancia_cruce_fronterizo",
                           "medios_banos",
                           "regaderas",
                           "Cocina",
                           "area_de_oficinas",
                           "cuota_de_administracion_ph_incluido_en_el_precio",
                           "uso_del_suelo",
                           "s_sector",
                           "toilet_rooms",
                           "otros_gastos",
                           "servicios_publicos",
                           "gastos_estacionamiento",
                           "Year_Month_Built",
                           "future_use",
                           "tamano_lote",
                           "energy_calefaccion",
                           "land_category",
                           "date_available",
                           "designated_land_use",
                           "deposito_de_seguridad",
                           "volumen",
                           "arriendo_m2",
                           "zona",
                           "tipo_de_mercancias",
                           "stock",
                           "altura",
                           "Vista",
                           "Kva",
                           "NumPisosEdificio",
                           "Acceso"};

// All listing content comes from this single random stream. Each draw moves it on, so adding,
// removing or reordering a pick() call changes everything generated after it for the same seed.
struct Generator {
    std::mt19937_64 rng;
    explicit Generator(unsigned long long seed) : rng(seed) {}
    // Gives 0 to n - 1. The argument must be above zero, since it is the divisor.
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned long long>(n)); }
    // Joins n random words with single spaces. With capital set, the first word gets a capital and
    // each later one has a one in eight chance; without it no draw is spent on capitals.
    std::string words(int n, bool capital) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            std::string w = kWords[pick(sizeof kWords / sizeof *kWords)];
            // Only the first byte is changed, which is enough because every entry of kWords starts
            // with an ASCII letter. An entry starting with an accented letter would have a
            // multi-byte first character that this cannot capitalise. The cast to unsigned char is
            // needed because std::toupper is undefined for negative values.
            if (capital && (i == 0 || pick(8) == 0))
                w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
            s += (i ? " " : "") + w;
            if (pick(12) == 0)
                s += ".";
        }
        return s;
    }

    // Builds one record. Several fields change JSON type from record to record (number, numeric
    // text or null), so whatever parses them meets mixed input. The number n must be unique over
    // the whole inventory, because the id is derived from it alone.
    Json listing(long long group, const std::string& groupName, long long n) {
        Json r = Json::object();
        bool prefixed = group == 2 || group == 9 || group >= 1000;
        // The id takes one of two shapes by group. In a prefixed group n = 2000005 gives
        // "AB-2001005"; in the others n = 1234 gives "1-1234" and n = 5 gives "0-1005". Adding
        // 1000 to the remainder keeps the second part at four digits.
        std::string id = prefixed ? "AB-" + std::to_string(1000 + n)
                                  : std::to_string(n / 1000) + "-" + std::to_string(n % 1000 + 1000);
        bool terraza = pick(20) == 0; // the benchmark keyword, in about 5% of the records
        auto& city = kCities[pick(8)];
        auto& type = kTypes[pick(6)];
        // One draw from 0 to 9 settles the transaction and both prices together: 0 to 5 is a sale,
        // 6 to 8 a rental, 9 both. The price lines below test the same ranges and must change
        // along with the text.
        int tx = pick(10);
        r["id_mls"] = id;
        r["grupo"] = groupName;
        r["id_grupo"] = group;
        r["status"] = pick(10) == 0 ? "EXTERNO" : "";
        r["Property_Url"] = "https://www." + groupName + ".example/inmueble/" + id;
        r["TypeTransaction"] = tx < 6 ? "Venta" : tx < 9 ? "Alquiler" : "Venta y Alquiler";
        r["id_categoria"] = pick(20) == 0 ? Json(nullptr) : Json(std::stoi(type[0]));
        r["categoria"] = type[1];
        r["subcategoria"] = type[2];
        r["id_region"] = pick(30) == 0 ? Json(nullptr) : Json(city[0]);
        r["departamento"] = city[1];
        r["id_ciudad"] = 100 + pick(8);
        r["ciudad"] = city[2];
        r["cityface"] = pick(3) == 0 ? "" : std::string(city[2]) + ", Colombia";
        r["Localidad"] = words(1, true);
        r["Barrio"] = words(2, true);
        r["NomConjunto"] = pick(2) ? words(2, true) : "\"\"";
        r["Direccion"] =
            "Calle " + std::to_string(pick(200)) + " # " + std::to_string(pick(100)) + "-" + std::to_string(pick(99));
        // Zero for pure rentals, otherwise 80 to 979 million in steps of one million. The rent is
        // zero for pure sales, so only a draw of 9 has both prices above zero.
        long long salePrice = tx == 6 || tx == 7 || tx == 8 ? 0 : 80000000 + pick(900) * 1000000LL;
        long long rentPrice = tx < 6 ? 0 : 800000 + pick(500) * 10000LL;
        // A quarter of the records carry the sale price as text instead of a number.
        r["PrecioVenta"] = pick(4) == 0 ? Json(std::to_string(salePrice)) : Json(salePrice);
        r["PrecioAlquiler"] = rentPrice;
        r["Admon"] = std::to_string(pick(50) * 10000);
        r["Impuestos_valor"] = pick(3000) * 1000;
        r["Predial"] = pick(3000) * 1000;
        r["Titulo"] = words(7, true) + (terraza ? " con Terraza" : "");
        std::string desc = words(130, true);
        // The phrase goes in at the first space from the middle of the text onwards. With 130
        // words there is always such a space; in a text without one, find would give npos and
        // insert would throw. The phrase brings its own leading space and the found one stays
        // behind it, so the words remain apart.
        if (terraza)
            desc.insert(desc.find(' ', desc.size() / 2), " amplia terraza cubierta");
        r["Description"] = desc;
        r["DescriptionSector"] = words(30, true);
        std::string features;
        // The count, 3 to 12, is drawn once in the loop's initialiser; drawn in the condition it
        // would change at every pass. The numbers run from 1 to 60 and may repeat.
        for (int i = 0, k = 3 + pick(10); i < k; ++i)
            features += (i ? "," : "") + std::to_string(1 + pick(60));
        r["Caracteristicas"] = features;
        r["AreaPrivada"] = pick(2) ? Json(40 + pick(200)) : Json(std::to_string(40 + pick(200)) + ".5");
        r["AreaConstruida"] = 50.0 + pick(250);
        for (const char* k : {"Alcobas", "Banos", "BanosSinDucha", "Parqueaderos", "Ascensores", "Estrato"})
            r[k] = pick(6);
        r["Piso"] = std::to_string(pick(20));
        r["NumPisos"] = 1 + pick(3);
        // A fifth of the records have the text "0000" in place of a year; the others have a number
        // from 1960 to 2023.
        r["AnoConst"] = pick(5) == 0 ? Json("0000") : Json(1960 + pick(64));
        for (const char* k : {"IncluyeAdmon", "Dominio", "Cubierto", "Impuestos", "Hipoteca", "Afectaciones"})
            r[k] = pick(2);
        r["Ocupacion"] = 1 + pick(3);
        r["Deposito"] = pick(2);
        for (const char* k : kTextKeys)
            r[k] = pick(3) == 0 ? words(1, false) : "";
        Json images = Json::array();
        // Between 14 and 21 photos. Group 9 gets relative paths, the other groups full addresses.
        for (int i = 0, k = 14 + pick(8); i < k; ++i)
            images.push_back(group == 9 ? "fotos/" + id + "/" + std::to_string(i) + ".jpg"
                                        : "https://fotos." + groupName + ".example/propiedades/" + id + "/foto_" +
                                              std::to_string(i) + "_grande.jpg");
        r["imagenes"] = images;
        for (const char* k : kOtherKeys)
            r[k] = pick(2) ? Json(words(1, false)) : Json(pick(1000));
        return r;
    }
};

// Writes one sealed file per group and then the token list holding their keys. Returns 2 when no
// output folder is named.
int generate(int argc, char** argv) {
    long long count = std::stoll(arg(argc, argv, "listings", "10000"));
    int groups = std::stoi(arg(argc, argv, "groups", "4"));
    std::string out = arg(argc, argv, "out", "");
    if (out.empty())
        return std::cerr << "falta --out\n", 2;
    std::filesystem::create_directories(out);
    Generator gen(std::stoull(arg(argc, argv, "seed", "1")));
    const long long ids[] = {7, 3, 9, 1001, 5, 2};
    const char* names[] = {"Nurva", "Quenta", "Habitar", "Terranova", "Solar", "Altamira"};
    Json tokens = Json::array();
    long long plainTotal = 0;
    for (int g = 0; g < groups; ++g) {
        // The remainder is spread over the first groups so that the parts add up to count: 10
        // listings in 4 groups give 3, 3, 2 and 2.
        long long n = count / groups + (g < count % groups ? 1 : 0);
        // The key does not come from the seeded generator, so --seed repeats the listings but not
        // the keys. A data file can therefore only be opened with the token list written in the
        // same run.
        std::string key = toHex(randomBytes(32));
        tokens.push_back(Json{{"id_grupo", ids[g % 6]}, {"token", key}, {"inmobiliaria", names[g % 6]}});
        // The array is put together as text, one record at a time, so only one record exists as a
        // JSON tree at any moment.
        std::string text = "[";
        for (long long i = 0; i < n; ++i) {
            if (i)
                text += ",";
            text += gen.listing(ids[g % 6], names[g % 6], g * 1000000LL + i).dump(-1, ' ', true);
        }
        text += "]";
        plainTotal += static_cast<long long>(text.size());
        auto sealed = sealDataFile(text, key, randomBytes(16));
        std::ofstream(out + "/properties_" + std::to_string(ids[g % 6]) + ".json", std::ios::binary) << *sealed;
    }
    std::ofstream(out + "/tokens.json") << encodeEnvelope(tokens);
    std::cout << "listings=" << count << " groups=" << groups << " plaintext_bytes=" << plainTotal << "\n";
    return 0;
}

std::string g_tokens;              // --tokens, when given
std::string g_keyword = "Terraza"; // --keyword

// Reads the token list, derives the groups from it and hands both to loadSealedFolder. Both
// commands that measure go through here, so they work on the same kind of inventory.
Result<Inventory> load(const std::string& dir) {
    std::ifstream f(g_tokens.empty() ? dir + "/tokens.json" : g_tokens, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    auto tokens = readTokenList(ss.str());
    if (!tokens)
        return tokens.error();
    Json groups = Json::array(); // every group of the list once, in its order
    std::vector<std::string> seen;
    for (const auto& t : *tokens) {
        // Ids are compared by their display text, but the original JSON value is what goes into
        // groups, so its type is kept.
        std::string id = displayValue(t["id_grupo"]);
        if (std::find(seen.begin(), seen.end(), id) == seen.end()) {
            seen.push_back(id);
            groups.push_back(t["id_grupo"]);
        }
    }
    return loadSealedFolder(dir, groups, *tokens);
}

// Runs a single load per process on purpose of the memory figure: the high-water mark does not
// drop when memory is freed, so a second load would be hidden behind the first. The time covers
// the token list as well as the groups.
int loadOnce(const std::string& dir) {
    auto t0 = Clock::now();
    auto inventory = load(dir);
    auto t1 = Clock::now();
    if (!inventory)
        return std::cerr << inventory.error().message << "\n", 1;
    // Summed after the clock has stopped, so walking the listings does not count as load time.
    std::size_t blocks = 0;
    for (const auto& l : inventory->listings())
        blocks += l.blockSize();
    std::cout << "listings=" << inventory->size() << " load_seconds=" << seconds(t0, t1)
              << " peak_rss_mb=" << peakRssKb() / 1024.0 << " record_blocks_mb=" << blocks / 1048576.0
              << " index_mb=" << inventory->indexBytes() / 1048576.0 << "\n";
    return 0;
}

// Takes a copy because sorting reorders it. The list must not be empty. With 21 values the result
// is the eleventh smallest; with an even count it is the upper of the two middle ones, such as the
// third of four.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The inventory is loaded once, outside the timings, and shared by all three kinds of search. The
// repeat count must be at least 1, because median() needs a value.
int searches(const std::string& dir, int repeat) {
    auto inventory = load(dir);
    if (!inventory)
        return std::cerr << inventory.error().message << "\n", 1;
    OptionLists options; // the search reads only the network pairs, none here
    struct Kind {
        const char* name;
        SearchPanel panel;
    };
    SearchPanel keyword;
    keyword.keyword = g_keyword;
    SearchPanel none;
    // Combines three conditions. Antioquia has two of the eight rows in kCities, so about a
    // quarter of the generated records pass the department alone.
    SearchPanel filtered;
    filtered.transactionType = "Venta";
    filtered.department = "Antioquia";
    filtered.maxPrice = "500000000";
    for (const auto& kind : {Kind{"keyword", keyword}, Kind{"no_keyword", none}, Kind{"filters", filtered}}) {
        std::vector<double> times;
        std::size_t rows = 0;
        for (int i = 0; i < repeat; ++i) {
            auto t0 = Clock::now();
            auto out = searchInventory(*inventory, options, kind.panel, {});
            auto t1 = Clock::now();
            // Read after the second clock reading, and the result is freed only at the end of the
            // pass, so neither adds to the measured time. The printed count is that of the last
            // repetition.
            rows = out.toPublishRows.size();
            times.push_back(seconds(t0, t1) * 1000);
        }
        std::cout << kind.name << "_ms_median=" << median(times) << " rows=" << rows << "\n";
    }
    return 0;
}

} // namespace

// For load and search the folder must come straight after the command, since it is taken by
// position; generate reads everything from flags. An unknown command ends with 2 and prints
// nothing.
int main(int argc, char** argv) {
    Trace::setConsole(nullptr);
    if (argc < 3)
        return std::cerr << "uso: inventory_bench generate|load|search ...\n", 2;
    std::string cmd = argv[1];
    // Set before any command runs, because load() and searches() read these globals instead of
    // taking parameters.
    g_tokens = arg(argc, argv, "tokens", "");
    // The current value serves as the fallback, so the default keyword stays in place when the
    // flag is absent.
    g_keyword = arg(argc, argv, "keyword", g_keyword);
    if (cmd == "generate")
        return generate(argc, argv);
    if (cmd == "load")
        return loadOnce(argv[2]);
    if (cmd == "search")
        return searches(argv[2], std::stoi(arg(argc, argv, "repeat", "21")));
    return 2;
}
