/*
 * Generates property listings as JSON text, with values drawn at random but consistent within a
 * record. Each record starts its own Rng from the seed, the group id and its index, so it can be
 * produced without those before it. The append method first draws the shared facts, then writes
 * the fields in a fixed order, passing the same Rng to its helpers. Adding, removing or moving a
 * draw therefore shifts the values drawn after it in that record. Many fields vary on purpose
 * between number, text and empty forms, so that a reader of the records meets them all.
 */
#include "standin/ListingGenerator.h"

#include "standin/JsonText.h"
#include "standin/Photos.h"
#include "standin/Rng.h"
#include "standin/Vocabulary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace torvela::standin {
namespace {

// Values that the sentence templates fill in.
struct Facts {
    // Kept with its capital letter for titles; fill lowers it for use inside a sentence.
    std::string tipo;
    std::string barrio;
    std::string ciudad;
    // Empty when the listing belongs to none; sentences then say "del sector" instead.
    std::string conjunto;
    // 0 for listings that are not dwellings, which makes title fall back to the area.
    long long alcobas = 0;
    long long banos = 0;
    long long parq = 0;
    long long estrato = 0;
    long long piso = 0;
    // Square metres with two decimals; sentences and titles cut it to a whole number.
    double area = 0;
};

// Works byte by byte, so the bytes of an accented letter pass through: "Dúplex" becomes "dúplex".
std::string lower(std::string text) {
    // Only the ASCII letters change; our accented capitals never start a type name.
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Replaces {name} marks by facts: "{tipo} de {area} m2" with a Casa of 120.75 gives "casa de 120
// m2". A name not listed here vanishes from the text. Patterns must close each '{' with a '}',
// because the closing position both ends the name and moves the loop on.
std::string fill(const std::string& pattern, const Facts& f) {
    std::string out;
    out.reserve(pattern.size() + 32);
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '{') {
            out += pattern[i];
            continue;
        }
        const size_t close = pattern.find('}', i);
        const std::string_view name(pattern.data() + i + 1, close - i - 1);
        if (name == "tipo")
            out += lower(f.tipo);
        else if (name == "barrio")
            out += f.barrio;
        else if (name == "ciudad")
            out += f.ciudad;
        else if (name == "conjunto")
            out += f.conjunto.empty() ? "del sector" : f.conjunto;
        else if (name == "alcobas")
            out += std::to_string(f.alcobas);
        else if (name == "banos")
            out += std::to_string(f.banos);
        else if (name == "parq")
            out += std::to_string(f.parq);
        else if (name == "estrato")
            out += std::to_string(f.estrato);
        else if (name == "piso")
            out += std::to_string(f.piso);
        else if (name == "area")
            out += std::to_string(static_cast<long long>(f.area));
        i = close;
    }
    return out;
}

enum class Kind { Home, Apartment, Commercial, Land, Rural };

// Only category 1 is split by type, with four names counting as apartments and the rest as homes.
// Ids other than 1, 2 and 3 end up as Rural.
Kind kindOf(long long category, const std::string& type) {
    if (category == 1)
        return (type == "Apartamento" || type == "Apartaestudio" || type == "Penthouse" || type == "Dúplex")
                   ? Kind::Apartment
                   : Kind::Home;
    if (category == 2)
        return Kind::Commercial;
    if (category == 3)
        return Kind::Land;
    return Kind::Rural;
}

struct PriceRange {
    // Sale bounds are in millions and rent bounds in thousands; append scales them to full
    // amounts.
    long long saleLo, saleHi, rentLo, rentHi;
    // Square metres.
    double areaLo, areaHi;
};

// The names must match the type texts exactly, accents included. A type without a row gets the
// first one, Apartamento, so a new type needs its own row to have fitting prices.
PriceRange rangeFor(const std::string& type) {
    static const std::vector<std::pair<std::string, PriceRange>> table = {
        {"Apartamento", {180, 1200, 1200, 8000, 38, 220}},
        {"Casa", {250, 2500, 1800, 12000, 80, 450}},
        {"Apartaestudio", {120, 450, 900, 3000, 25, 60}},
        {"Penthouse", {900, 4000, 6000, 20000, 150, 480}},
        {"Dúplex", {400, 1800, 3000, 10000, 110, 300}},
        {"Casa Campestre", {600, 3000, 4000, 15000, 180, 900}},
        {"Local", {200, 2000, 2000, 25000, 25, 600}},
        {"Oficina", {250, 1500, 2000, 15000, 30, 800}},
        {"Consultorio", {180, 600, 1500, 5000, 20, 80}},
        {"Bodega", {800, 6000, 8000, 60000, 300, 5000}},
        {"Edificio", {2000, 15000, 20000, 120000, 600, 4000}},
        {"Lote", {100, 3000, 1000, 10000, 200, 20000}},
        {"Lote Urbano", {150, 3000, 1500, 10000, 120, 3000}},
        {"Lote Campestre", {100, 1500, 1000, 6000, 1000, 20000}},
        {"Finca", {400, 8000, 3000, 30000, 5000, 500000}},
        {"Cabaña", {180, 900, 1500, 6000, 60, 250}},
        {"Hacienda", {2000, 12000, 10000, 40000, 50000, 900000}},
    };
    for (const auto& [name, range] : table)
        if (name == type)
            return range;
    return table.front().second;
}

// Draws in proportion to weight by walking the list and subtracting. With weights 30 and 20, a
// draw of 35 passes the first, leaves 5 and picks the second. The weights must add up to at least
// 1; the return after the loop is only a fallback.
const Department& drawDepartment(Rng& rng) {
    const auto& all = departments();
    int total = 0;
    for (const auto& d : all)
        total += d.weight;
    long long r = rng.range(0, total - 1);
    for (const auto& d : all) {
        if (r < d.weight)
            return d;
        r -= d.weight;
    }
    return all.front();
}

// The thresholds are cumulative, giving shares of 70, 15, 8 and 7 percent. They rely on the order
// of categories() and on it having at least four entries.
const Category& drawCategory(Rng& rng) {
    const auto& all = categories();
    const double u = rng.unit();
    if (u < 0.70)
        return all[0];
    if (u < 0.85)
        return all[1];
    if (u < 0.93)
        return all[2];
    return all[3];
}

// Homes use weights matched by position to the category's types, so the two lists must keep the
// same order and the category needs six types. The weights add up to 100, the size of the draw: 72
// passes 45 and 25, leaves 2 and picks the third type.
std::string drawType(Rng& rng, const Category& c) {
    if (c.id == 1) {
        // Apartments and houses dominate the homes.
        static const std::vector<int> weights = {45, 25, 10, 5, 7, 8};
        long long r = rng.range(0, 99);
        for (size_t i = 0; i < weights.size(); ++i) {
            if (r < weights[i])
                return c.types[i];
            r -= weights[i];
        }
    }
    return rng.pick(c.types);
}

std::string personName(Rng& rng) {
    return rng.pick(firstNames()) + " " + rng.pick(lastNames()) + " " + rng.pick(lastNames());
}

// Ten digits in total: a 3, a digit from 0 to 2, and eight more. The lower bound of the last draw
// keeps it at eight digits without padding.
std::string mobile(Rng& rng) {
    return "3" + std::to_string(rng.range(0, 2)) + std::to_string(rng.range(10000000, 99999999));
}

// Gives texts such as "Calle 45B # 12-30"; about one in five has a letter from A to D after the
// street number.
std::string streetAddress(Rng& rng) {
    static const std::vector<std::string> ways = {"Calle", "Carrera", "Avenida", "Transversal", "Diagonal"};
    std::string letter = rng.chance(0.2) ? std::string(1, static_cast<char>('A' + rng.range(0, 3))) : "";
    return rng.pick(ways) + " " + std::to_string(rng.range(1, 180)) + letter + " # " +
           std::to_string(rng.range(1, 120)) + "-" + std::to_string(rng.range(1, 99));
}

// A description of `target` characters or a little more, cut back to the last whole sentence that
// still keeps it at least 300 and at most 1,500 characters long.
// Whether a sentence suits the listing: no sale pitch for a rental, no house for a flat.
bool suits(const std::string& sentence, Kind kind, bool forSale, bool forRent) {
    // The tests look at the opening words of the template, so a sentence that starts in another
    // way passes for every listing. New templates tied to a sale, a rental or a kind of home must
    // open with one of these phrases.
    if (sentence.starts_with("Vendo"))
        return forSale;
    if (sentence.starts_with("Se arrienda"))
        return forRent;
    if (sentence.starts_with("Casa de"))
        return kind == Kind::Home;
    if (sentence.starts_with("Apartamento en piso"))
        return kind == Kind::Apartment;
    return true;
}

// Adds whole sentences until the target is reached. Length is counted in characters, not bytes, so
// accented letters do not shorten the text.
std::string description(Rng& rng, Kind kind, bool forSale, bool forRent, const Facts& facts) {
    const auto& own = kind == Kind::Commercial                      ? commercialSentences()
                      : (kind == Kind::Land || kind == Kind::Rural) ? landSentences()
                                                                    : homeSentences();
    // The longer of two draws: real descriptions lean towards the long end.
    const auto target = static_cast<std::size_t>(std::max(rng.range(300, 1450), rng.range(300, 1450)));
    std::string text;
    std::size_t chars = 0;
    int guard = 0;
    // Rejected sentences use up tries too, so the loop ends even when few templates suit the
    // listing.
    while (chars < target && guard++ < 200) {
        const std::string& pattern = rng.chance(0.65) ? rng.pick(own) : rng.pick(commonSentences());
        // Tested on the raw pattern, before fill, to save filling sentences that are dropped.
        if (!suits(pattern, kind, forSale, forRent))
            continue;
        std::string sentence = fill(pattern, facts);
        // The extra 1 is the separator, which is one character whether it is a space or a newline.
        const std::size_t n = characterCount(sentence) + (text.empty() ? 0 : 1);
        // A sentence that would pass the upper limit is dropped whole and ends the text, even if a
        // shorter one might still fit.
        if (chars + n > 1500)
            break;
        if (!text.empty())
            text += rng.chance(0.15) ? "\n" : " ";
        text += sentence;
        chars += n;
    }
    // Reached when the tries ran out early. Each pass adds a fixed sentence, so the loop ends, and
    // starting below 300 it stays far under the upper limit.
    while (chars < 300) {
        text += " Excelente oportunidad, no dejes pasar esta propiedad.";
        chars = characterCount(text);
    }
    return text;
}

// Picks one of five wordings. Only a pure "Alquiler" reads as a rental; a listing offered both
// ways is worded as a sale.
std::string title(Rng& rng, const Facts& f, const std::string& tx) {
    const std::string op = tx == "Alquiler" ? "arriendo" : "venta";
    std::string t;
    switch (rng.range(0, 4)) {
    case 0:
        t = f.tipo + " en " + op + " en " + f.barrio + ", " + f.ciudad;
        break;
    case 1:
        t = f.tipo + " " + rng.pick(titleAdjectives()) + " en " + f.barrio;
        break;
    case 2:
        // Without bedrooms, as for land or offices, the area takes their place and the city
        // replaces the neighbourhood.
        t = f.alcobas > 0 ? f.tipo + " de " + std::to_string(f.alcobas) + " habitaciones en " + f.barrio
                          : f.tipo + " de " + std::to_string(static_cast<long long>(f.area)) + " m2 en " + f.ciudad;
        break;
    case 3:
        t = (op == "venta" ? "Se vende " : "Se arrienda ") + lower(f.tipo) + " en " + f.ciudad;
        break;
    default:
        t = f.tipo + " " + rng.pick(titleAdjectives()) + " - " + f.barrio + " (" + f.ciudad + ")";
        break;
    }
    // Some services send long titles; the ad cuts them.
    if (rng.chance(0.03))
        t += " - Oportunidad única, excelente ubicación, cerca de todo, precio negociable, agenda tu visita hoy";
    return t;
}

} // namespace

// Group 9 gets an empty prefix, so its photo entries come out as relative paths starting with
// "fotos/". For the other groups at.images() goes directly before that text, with no slash added
// between them.
ListingGenerator::ListingGenerator(std::uint64_t seed, const GroupSpec& group, const Addresses& at)
    : m_seed(seed), m_group(group), m_photoPrefix(group.id == 9 ? std::string() : at.images()) {}

// Uses no random draw, so an id depends only on the group and the index. The number grows unevenly
// but strictly: indexes 0 to 4 add 0, 4, 8, 9 and 13 to idBase, so numbers do not repeat within a
// group.
std::string ListingGenerator::idMls(std::size_t index) const {
    const long long number = m_group.idBase + static_cast<long long>(index) * 3 + static_cast<long long>(index % 3);
    const std::string digits = std::to_string(number);
    // For group 5 with idBase 1000, index 0 gives "5-1000" and index 4 gives "51013". Groups
    // without a prefix return here and do not reach the special cases below.
    if (m_group.idPrefix.empty()) // digits, sometimes split by a hyphen after the group
        return index % 5 == 4 ? std::to_string(m_group.id) + digits : std::to_string(m_group.id) + "-" + digits;
    if (m_group.id == 2 && index == 1)
        return "QT-OUT"; // a listing whose code part is "OUT"
    if (m_group.id == 9 && index == 2)
        return digits; // no hyphen at all
    // Adds a year-like middle part, so the id holds two hyphens: index 3 gives 2023 and index 10
    // gives 2020.
    if (index % 7 == 3)
        return m_group.idPrefix + "-" + std::to_string(2020 + static_cast<long long>(index % 5)) + "-" + digits;
    return m_group.idPrefix + "-" + digits;
}

// Writes records 0 to count - 1; a count of 0 gives "[]". The commas are written here because
// append makes a new JsonText for each record, and a new writer puts no comma before its first
// value.
void ListingGenerator::appendArray(std::string& out, std::size_t count) const {
    out += '[';
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            out += ',';
        append(out, i);
    }
    out += ']';
}

void ListingGenerator::append(std::string& out, std::size_t index) const {
    // The multiplier keeps the number ranges of different groups apart as long as an index stays
    // below it, so two groups do not share a sequence.
    Rng rng(m_seed, static_cast<std::uint64_t>(m_group.id) * 10000019ull + index);
    JsonText j(out);
    // An empty value is either an empty string or a text made of two quote characters, so readers
    // have to treat both as missing.
    auto emptyForm = [&] { j.string(rng.chance(0.7) ? "" : "\"\""); };
    // The value is built before the chance is drawn. Draws inside that argument therefore move the
    // sequence even when the empty form is written, including where the share is 0.0.
    auto textOrEmpty = [&](double p, const std::string& value) {
        if (rng.chance(p))
            j.string(value);
        else
            emptyForm();
    };
    // Whole numbers arrive as JSON numbers or as texts of digits.
    auto whole = [&](long long value, double textShare) {
        if (rng.chance(textShare))
            j.string(std::to_string(value));
        else
            j.number(value);
    };

    const std::string id = idMls(index);
    const Category& category = drawCategory(rng);
    const std::string type = drawType(rng, category);
    const Kind kind = kindOf(category.id, type);
    const Department& dept = drawDepartment(rng);
    // The first city of a department is its main one here, with a bit more than 60 percent of the
    // listings, since the other draw can pick it too. The list must not be empty.
    const City& city = rng.chance(0.6) ? dept.cities.front() : rng.pick(dept.cities);
    const PriceRange pr = rangeFor(type);

    Facts f;
    f.tipo = type;
    f.barrio = rng.pick(barrios());
    f.ciudad = city.name;
    // The chance is drawn only for apartments and homes, so the number of draws differs between
    // kinds.
    f.conjunto = (kind == Kind::Apartment || kind == Kind::Home) && rng.chance(0.6) ? rng.pick(conjuntos()) : "";
    // Cabins and country estates count as dwellings by type name, whatever their kind, so they get
    // bedrooms too.
    const bool dwelling = kind == Kind::Apartment || kind == Kind::Home || type == "Cabaña" || type == "Finca";
    f.alcobas = dwelling ? rng.range(1, 5) : 0;
    f.banos = dwelling ? rng.range(1, 4) : rng.range(0, 2);
    f.parq = kind == Kind::Land ? 0 : rng.range(0, 3);
    f.estrato = rng.range(1, 6);
    f.piso = kind == Kind::Apartment ? rng.range(1, 30) : 1;
    // A point between the bounds, rounded to two decimals: an Apartamento at 0.5 gives 38 + 0.5 *
    // 182 = 129.
    f.area = std::round((pr.areaLo + rng.unit() * (pr.areaHi - pr.areaLo)) * 100) / 100;

    const double u = rng.unit();
    // 55 percent sale, 30 percent rental and 15 percent both.
    const std::string tx = u < 0.55 ? "Venta" : u < 0.85 ? "Alquiler" : "Venta y Alquiler";
    // Searching for the word rather than comparing the whole text sets both flags for "Venta y
    // Alquiler".
    const bool forSale = tx.find("Venta") != std::string::npos;
    const bool forRent = tx.find("Alquiler") != std::string::npos;
    // A price of 0 stands for an operation that is not offered. Sale prices are whole millions,
    // for an Apartamento from 180,000,000 to 1,200,000,000.
    const long long sale = forSale ? rng.range(pr.saleLo, pr.saleHi) * 1000000 : 0;
    // Dividing by 50 and multiplying by 50,000 turns thousands into steps of 50,000: for an
    // Apartamento, 24 to 160 steps, or 1,200,000 to 8,000,000.
    const long long rent = forRent ? rng.range(pr.rentLo / 50, pr.rentHi / 50) * 50000 : 0;
    const bool ownNetwork = m_group.name == "Nurva" || m_group.name == "Quenta";
    // Drawn here but written as the last field. The group needs at least one agent id.
    const long long agent = m_group.agentIds[rng.index(m_group.agentIds.size())];

    j.beginObject();
    j.key("id_mls").string(id);
    j.key("grupo").string(m_group.name);
    j.key("id_grupo").number(m_group.id);
    {
        const double s = rng.unit();
        // One draw decides among three: "EXTERNO" up to 0.25 or 0.10, an empty status up to 0.7,
        // and "ACTIVO" for the remaining 30 percent.
        j.key("status").string(s < (ownNetwork ? 0.25 : 0.10) ? "EXTERNO" : s < 0.7 ? "" : "ACTIVO");
    }
    j.key("Property_Url");
    if (rng.chance(0.005))
        j.string("");
    else
        j.string("https://" + m_group.site + "/inmueble/" + id);
    j.key("TypeTransaction").string(tx);
    // Sometimes null while the category name below is still given, so the name is then the only
    // clue.
    j.key("id_categoria");
    if (rng.chance(0.03))
        j.null();
    else
        j.number(category.id);
    j.key("categoria").string(category.name);
    j.key("subcategoria").string(type);
    j.key("id_region");
    if (rng.chance(0.03))
        j.null();
    else
        j.string(std::to_string(dept.id));
    j.key("departamento").string(dept.name);
    j.key("id_ciudad");
    whole(city.id, 0.25);
    j.key("ciudad").string(city.name);
    j.key("cityface");
    if (rng.chance(0.5))
        j.string("");
    else
        j.string(dept.id == 11 ? "Bogotá, Colombia" : city.name + ", " + dept.name);
    j.key("Localidad");
    if (city.localidades.empty())
        emptyForm();
    else
        textOrEmpty(0.8, rng.pick(city.localidades));
    j.key("Barrio").string(f.barrio);
    j.key("NomConjunto");
    if (f.conjunto.empty())
        emptyForm();
    else
        j.string(f.conjunto);
    j.key("Direccion").string(rng.chance(0.9) ? streetAddress(rng) : "");
    j.key("PrecioVenta");
    whole(sale, 0.3);
    j.key("PrecioAlquiler");
    whole(rent, 0.3);
    j.key("Admon");
    {
        const double a = rng.unit();
        // Apartments, and homes inside a complex, mostly carry a fee of 80,000 to 1,200,000 in
        // steps of 10,000. The others send only "0" or nothing.
        if (kind == Kind::Apartment || (kind == Kind::Home && !f.conjunto.empty()))
            j.string(a < 0.8 ? std::to_string(rng.range(8, 120) * 10000) : a < 0.9 ? "0" : "");
        else
            j.string(a < 0.5 ? "0" : "");
    }
    j.key("Impuestos_valor");
    // Half are 0, the rest 400,000 to 9,000,000.
    whole(rng.chance(0.5) ? 0 : rng.range(40, 900) * 10000, 0.2);
    j.key("Predial");
    whole(rng.chance(0.5) ? 0 : rng.range(40, 900) * 10000, 0.2);
    // Title and description are built from the same facts as the fields, so the texts agree with
    // the numbers around them.
    j.key("Titulo").string(title(rng, f, tx));
    j.key("Description").string(description(rng, kind, forSale, forRent, f));
    j.key("DescriptionSector");
    {
        const double d = rng.unit();
        if (d < 0.7) {
            std::string sector = fill(rng.pick(sectorSentences()), f);
            // The second sentence is drawn independently and can repeat the first.
            if (rng.chance(0.5))
                sector += " " + fill(rng.pick(sectorSentences()), f);
            j.string(sector);
        } else {
            emptyForm();
        }
    }
    j.key("Caracteristicas");
    {
        // This one draw also settles the separator and the repeated id below, so a record shows at
        // most one of these variations.
        const double c = rng.unit();
        if (c < 0.10) {
            j.string("");
        } else {
            std::vector<std::string> ids;
            const auto& all = features();
            const auto count = static_cast<size_t>(rng.range(2, 12));
            // Draws again on a duplicate until the ids are distinct. The list must hold at least
            // 12 different ids, or the loop could not end.
            while (ids.size() < count) {
                const std::string& fid = all[rng.index(all.size())].id;
                if (std::find(ids.begin(), ids.end(), fid) == ids.end())
                    ids.push_back(fid);
            }
            if (c > 0.98)
                ids.push_back(ids.front()); // the service repeats an id now and then
            // Only the band from 0.95 to 0.98 has a space after the comma.
            const char* sep = c > 0.95 && c <= 0.98 ? ", " : ",";
            std::string joined;
            for (size_t k = 0; k < ids.size(); ++k)
                joined += (k ? sep : "") + ids[k];
            j.string(joined);
        }
    }
    j.key("AreaPrivada");
    {
        const double a = rng.unit();
        // Private area is 90 percent of the built area: 129 gives 116.1.
        const double value = std::round(f.area * 0.9 * 100) / 100;
        // The area comes as a number in 60 percent of records and as text in 25; the rest split
        // evenly among the number 0, the text "0" and an empty text.
        if (a < 0.6)
            j.decimal(value, 2);
        else if (a < 0.85) {
            std::string t;
            // A temporary writer on its own string formats the value just as the numeric form does
            // and adds no comma.
            JsonText(t).decimal(value, 2);
            j.string(t);
        } else if (a < 0.9)
            j.number(0);
        else if (a < 0.95)
            j.string("0");
        else
            j.string("");
    }
    j.key("AreaConstruida");
    if (rng.chance(0.75))
        j.decimal(f.area, 2);
    else {
        std::string t;
        JsonText(t).decimal(f.area, 2);
        j.string(t);
    }
    j.key("Alcobas");
    whole(f.alcobas, 0.2);
    j.key("Banos");
    whole(f.banos, 0.2);
    j.key("BanosSinDucha");
    whole(rng.range(0, 1), 0.2);
    j.key("Parqueaderos");
    whole(f.parq, 0.2);
    j.key("Ascensores");
    whole(kind == Kind::Apartment ? rng.range(0, 3) : 0, 0.2);
    j.key("Estrato");
    whole(f.estrato, 0.2);
    j.key("Piso");
    {
        const double p = rng.unit();
        // Other kinds leave the floor empty, although their facts hold 1 for use in sentences. One
        // apartment in ten sends "PH", so the field cannot be read as a number alone.
        if (kind != Kind::Apartment)
            j.string("");
        else if (p < 0.6)
            j.number(f.piso);
        else if (p < 0.9)
            j.string(std::to_string(f.piso));
        else
            j.string("PH");
    }
    j.key("NumPisos");
    whole(kind == Kind::Home ? rng.range(1, 3) : 1, 0.2);
    j.key("AnoConst");
    {
        const double a = rng.unit();
        // Unknown years come in two forms, "0000" and "0", together 15 percent.
        if (a < 0.08)
            j.string("0000");
        else if (a < 0.15)
            j.string("0");
        else
            whole(rng.range(1965, 2024), 0.3);
    }
    j.key("IncluyeAdmon").number(rng.range(0, 1));
    j.key("Dominio").number(rng.range(0, 1));
    j.key("Cubierto").number(rng.range(0, 1));
    j.key("Ocupacion").number(rng.range(0, 3));
    j.key("Impuestos").number(rng.range(0, 1));
    j.key("Hipoteca").number(rng.range(0, 1));
    j.key("Afectaciones").number(rng.range(0, 1));
    j.key("Porteria");
    textOrEmpty(kind == Kind::Apartment ? 0.8 : 0.1, "Si");
    j.key("Lavanderia");
    textOrEmpty(dwelling ? 0.6 : 0.05, "Si");
    j.key("Servidumbre");
    textOrEmpty(0.08, "Si");
    j.key("Remodelado");
    textOrEmpty(0.2, "Si");
    j.key("Deposito").number(rng.chance(0.4) ? 1 : 0);

    // Rural listings count as land for the fields below. In these fields the share passed to
    // textOrEmpty depends on the kind, and 0.0 marks a field that makes no sense for the listing
    // and gets an empty form.
    const bool land = kind == Kind::Land || kind == Kind::Rural;
    const bool commerce = kind == Kind::Commercial;
    j.key("AreaLote");
    textOrEmpty(land ? 0.9 : 0.05, std::to_string(static_cast<long long>(f.area)) + " m2");
    j.key("Ambientes");
    textOrEmpty(dwelling ? 0.3 : 0.0, std::to_string(f.alcobas + 2));
    j.key("Fondo");
    textOrEmpty(land ? 0.7 : 0.02, std::to_string(rng.range(15, 120)) + " m");
    j.key("Frente");
    textOrEmpty(land ? 0.7 : 0.02, std::to_string(rng.range(6, 60)) + " m");
    j.key("calidad_de_la_construccion");
    textOrEmpty(0.1, rng.chance(0.5) ? "Alta" : "Media");
    j.key("tipo_terreno");
    textOrEmpty(land ? 0.8 : 0.0, rng.chance(0.5) ? "Plano" : "Ondulado");
    j.key("clasificacion_del_edificio");
    textOrEmpty(commerce ? 0.4 : 0.02, "Clase A");
    j.key("numero_de_casas");
    textOrEmpty(kind == Kind::Rural ? 0.5 : 0.0, std::to_string(rng.range(1, 3)));
    j.key("tipo_de_piso");
    textOrEmpty(0.25, rng.chance(0.5) ? "Porcelanato" : "Madera laminada");
    j.key("jardin");
    textOrEmpty(kind == Kind::Home ? 0.5 : 0.02, "Si");
    j.key("distancia_cruce_fronterizo");
    textOrEmpty(dept.id == 54 ? 0.5 : 0.0, std::to_string(rng.range(2, 40)) + " km");
    j.key("medios_banos");
    textOrEmpty(0.05, "1");
    j.key("regaderas");
    textOrEmpty(0.05, std::to_string(f.banos));
    j.key("Cocina");
    textOrEmpty(dwelling ? 0.4 : 0.0, rng.chance(0.5) ? "Integral" : "Abierta tipo americano");
    j.key("area_de_oficinas");
    textOrEmpty(commerce ? 0.4 : 0.0, std::to_string(rng.range(20, 300)) + " m2");
    j.key("cuota_de_administracion_ph_incluido_en_el_precio");
    textOrEmpty(0.05, "Si");
    j.key("uso_del_suelo");
    textOrEmpty(land || commerce ? 0.6 : 0.02, commerce ? "Comercial" : "Residencial");
    j.key("s_sector");
    textOrEmpty(0.05, f.barrio);
    j.key("toilet_rooms");
    textOrEmpty(commerce ? 0.3 : 0.0, std::to_string(rng.range(1, 6)));
    j.key("otros_gastos");
    textOrEmpty(0.03, "Vigilancia compartida");
    j.key("servicios_publicos");
    textOrEmpty(land ? 0.6 : 0.05, "Agua, luz y gas");
    j.key("gastos_estacionamiento");
    textOrEmpty(commerce ? 0.2 : 0.0, std::to_string(rng.range(5, 30) * 10000));
    j.key("Year_Month_Built");
    // Months run from 10 to 12 so that they have two digits without padding.
    textOrEmpty(0.05, std::to_string(rng.range(1990, 2023)) + "-" + std::to_string(rng.range(10, 12)));
    j.key("future_use");
    textOrEmpty(land ? 0.2 : 0.0, "Vivienda multifamiliar");
    j.key("tamano_lote");
    textOrEmpty(land ? 0.3 : 0.0, std::to_string(static_cast<long long>(f.area)) + " m2");
    j.key("energy_calefaccion");
    textOrEmpty(0.02, "Calentador a gas");
    j.key("land_category");
    textOrEmpty(land ? 0.3 : 0.0, kind == Kind::Rural ? "Rural" : "Urbano");
    j.key("date_available");
    textOrEmpty(forRent ? 0.2 : 0.0, "Inmediata");
    j.key("designated_land_use");
    textOrEmpty(land ? 0.2 : 0.0, "Mixto");
    j.key("deposito_de_seguridad");
    textOrEmpty(forRent ? 0.1 : 0.0, "Un canon");
    j.key("volumen");
    textOrEmpty(type == "Bodega" ? 0.5 : 0.0, std::to_string(rng.range(500, 20000)) + " m3");
    j.key("arriendo_m2");
    textOrEmpty(commerce && forRent ? 0.4 : 0.0, std::to_string(rng.range(20, 120) * 1000));
    j.key("zona");
    textOrEmpty(0.15, rng.chance(0.5) ? "Norte" : "Occidente");
    j.key("tipo_de_mercancias");
    textOrEmpty(type == "Bodega" ? 0.3 : 0.0, "Carga seca");
    j.key("stock");
    textOrEmpty(0.01, "1");
    j.key("altura");
    textOrEmpty(commerce ? 0.4 : 0.0, std::to_string(rng.range(3, 12)) + " m");
    j.key("Vista");
    textOrEmpty(kind == Kind::Apartment ? 0.5 : 0.05, rng.chance(0.6) ? "Exterior" : "Interior");
    j.key("Kva");
    textOrEmpty(commerce ? 0.3 : 0.0, std::to_string(rng.range(10, 300)));
    j.key("NumPisosEdificio");
    // Adding to the listing's own floor keeps the building at least as tall as that floor.
    textOrEmpty(kind == Kind::Apartment ? 0.5 : 0.0, std::to_string(f.piso + rng.range(0, 10)));
    j.key("Acceso");
    textOrEmpty(land ? 0.6 : 0.05, rng.chance(0.6) ? "Vía pavimentada" : "Carretera destapada");

    j.key("imagenes");
    j.beginArray();
    {
        const auto& variants = photoVariants();
        std::vector<std::string> names;
        if (index == 0) {
            // The first record of every group shows each kind of photo, the 404 second of six.
            names = {"a", "falta", "paleta", "flujo", "c", "d"};
        } else {
            const auto count = static_cast<size_t>(rng.range(5, 30));
            for (size_t k = 0; k < count; ++k) {
                // Three special kinds take 2 percent each; the other 94 percent are plain JPEGs.
                const double p = rng.unit();
                if (p < 0.02)
                    names.emplace_back("falta");
                else if (p < 0.04)
                    names.emplace_back("paleta");
                else if (p < 0.06)
                    names.emplace_back("flujo");
                else {
                    // the plain JPEGs are listed first among the variants
                    size_t jpegs = 0;
                    // Counts the leading run of JPEGs to limit the draw to them. At least one must
                    // come first, and a JPEG placed after another kind would not be picked.
                    while (jpegs < variants.size() && variants[jpegs].kind == PhotoVariant::Kind::Jpeg)
                        ++jpegs;
                    names.push_back(variants[rng.index(jpegs)].name);
                }
            }
        }
        // The position, counted from 1, ends the file name, so addresses within a listing differ
        // even when a variant repeats: "fotos/a/ID-1.jpg", then "fotos/c/ID-5.jpg".
        for (size_t k = 0; k < names.size(); ++k)
            j.string(m_photoPrefix + "fotos/" + names[k] + "/" + id + "-" + std::to_string(k + 1) + ".jpg");
    }
    j.endArray();

    // The service's own bookkeeping, which the application does not read.
    j.key("EstadoAnuncio").string("Publicado");
    // City 11001 stays within 4.6 to 4.75 degrees; the others are spread from 3 to 11 without
    // regard to their real place.
    j.key("Lat").decimal(city.id == 11001 ? 4.6 + rng.unit() * 0.15 : 3.0 + rng.unit() * 8.0, 6);
    j.key("Lng").decimal(-(74.0 + rng.unit() * 2.5), 6);
    j.key("EstadoProp").string(rng.chance(0.8) ? "Usado" : rng.chance(0.5) ? "Nuevo" : "Sobre planos");
    j.key("Url360").string("");
    j.key("estado").number(1);
    j.key("UrlVideo").string(rng.chance(0.05) ? "https://" + m_group.site + "/video/" + id : "");
    j.key("Agente").string(personName(rng));
    j.key("period_price").string(forRent ? "Mensual" : "");
    j.key("indice").number(static_cast<long long>(index) + 1);
    // For a sale the earlier price is the current one plus 0 to 20 million, so it is not lower. A
    // pure rental repeats its rent.
    j.key("ultimo_precio").number(forSale ? sale + rng.range(0, 20) * 1000000 : rent);
    j.key("Gas").string(dwelling && rng.chance(0.7) ? "Si" : "");
    // The city id with one digit added: 11001 gives 110010 to 110019.
    j.key("Zip").string(std::to_string(city.id * 10 + rng.range(0, 9)));
    j.key("zoom").number(15);
    j.key("Propietario").string(personName(rng));
    j.key("Celular").string(mobile(rng));
    j.key("Mail").string("propietario" + std::to_string(rng.range(1000, 9999)) + "@correo.test");
    const long long month = rng.range(1, 12);
    // Stopping at 28 keeps the date valid in every month.
    const long long day = rng.range(1, 28);
    char date[32];
    std::snprintf(date, sizeof date, "2024-%02lld-%02lld", month, day);
    // Hours start at 10, as do minutes and seconds, so the parts have two digits without padding.
    // The approval date below reuses the same day.
    j.key("date_update")
        .string(std::string(date) + " " + std::to_string(rng.range(10, 23)) + ":" + std::to_string(rng.range(10, 59)) +
                ":" + std::to_string(rng.range(10, 59)));
    j.key("approved").number(1);
    j.key("date_approved").string(date);
    j.key("id_user_approved").number(rng.range(1, 5));
    j.key("observaciones_approved").string("");
    j.key("id_agente").number(agent);
    j.endObject();
}

} // namespace torvela::standin
