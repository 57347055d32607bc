/*
 * Composes a property ad from a listing, an agent and the feature catalogue. composeAd first
 * checks that the needed fields exist, then builds prices, attribute lines, features and notes as
 * text blocks, shuffles the middle ones and sets them in a fixed frame of title, code, prices and
 * agent. The wording and order come from the one RandomSource passed along, so adding, removing or
 * moving a draw changes what the later draws yield. Bad data ends in an Error that names the
 * listing, never in a partial ad.
 */
#include "ads/AdComposer.h"

#include "ads/Rewrite.h"
#include "ads/TextCase.h"
#include "ads/Vocabulary.h"
#include "inventory/Listing.h"
#include "inventory/PublicCode.h"
#include "service/ServiceClient.h"
#include "util/Platform.h"

#include <charconv>
#include <cmath>
#include <ctime>

namespace torvela {
namespace {

constexpr size_t kTitleLength = 99;

// Keys the composition reads besides the free-text fields.
constexpr std::string_view kRequiredKeys[] = {"id_mls",          "id_grupo",       "status",
                                              "TypeTransaction", "PrecioVenta",    "PrecioAlquiler",
                                              "Titulo",          "Description",    "DescriptionSector",
                                              "Caracteristicas", "Direccion",      "cityface",
                                              "ciudad",          "departamento",   "Localidad",
                                              "NomConjunto",     "Barrio",         "AnoConst",
                                              "Estrato",         "Admon",          "Impuestos_valor",
                                              "Predial",         "AreaConstruida", "AreaPrivada",
                                              "Parqueaderos",    "Alcobas",        "Banos",
                                              "Ascensores",      "Piso",           "NumPisos",
                                              "subcategoria",    "BanosSinDucha",  "Porteria",
                                              "Lavanderia",      "Servidumbre",    "IncluyeAdmon",
                                              "Dominio",         "Cubierto",       "Ocupacion",
                                              "Impuestos",       "Hipoteca",       "Afectaciones",
                                              "Remodelado",      "Deposito"};

// The value as the ad writes it. A null value writes nothing rather than "None".
std::string fieldText(const Json& v) {
    // Keeps null apart from real values, so callers can join the result into text without testing
    // it.
    return v.is_null() ? std::string() : displayValue(v);
}

// The empty text only.
bool isEmptyText(const Json& v) {
    return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty());
}

// Either empty form: the empty text or two double quotes.
bool isEmpty(const Json& v) {
    if (isEmptyText(v))
        return true;
    // Two tests of emptiness exist because some fields may hold two quote characters as their
    // empty form. fieldLines picks one per field, so exchanging them changes which lines appear.
    return v.is_string() && v.get_ref<const std::string&>() == "\"\"";
}

bool isEmptyString(std::string_view text) {
    return text.empty() || text == "\"\"";
}

// A JSON number equal to n; a text "1" or a boolean states nothing.
bool isNumber(const Json& v, long long n) {
    // A float counts as well, so 1.0 equals 1.
    if (v.is_number_integer())
        return v.get<long long>() == n;
    if (v.is_number_float())
        return v.get<double>() == static_cast<double>(n);
    return false;
}

bool allDigits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// "$" and the digits grouped by three with commas, then ".00"; works on texts of any length.
std::string moneyFromDigits(std::string_view digits, bool negative) {
    // Leading zeros go first, or they would be counted in the grouping: "0012500" becomes "12500",
    // the comma falls where three digits remain, and the result is "$12,500.00". A text of zeros
    // alone keeps one zero and gives "$0.00".
    size_t first = digits.find_first_not_of('0');
    digits = first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
    std::string out = negative ? "$-" : "$";
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out + ".00";
}

Error listingError(const Listing& listing, const std::string& what) {
    return makeError("listing", "La propiedad " + listing.display("id_mls") + ": " + what);
}

// "\n", a label drawn from the list, ": " and the value.
std::string labelled(RandomSource& rng, vocab::List labels, std::string_view value) {
    // Takes one draw from the random source per line, so a line that is left out also leaves out
    // its draw.
    std::string_view label = selectRandom(rng, labels);
    std::string out;
    out.reserve(label.size() + value.size() + 3);
    out.append("\n").append(label).append(": ").append(value);
    return out;
}

// Only the part before the first blank of a text price is used.
Json cutAtBlank(const Json& v) {
    if (!v.is_string())
        return v;
    const auto& s = v.get_ref<const std::string&>();
    // "450000 mensual" becomes "450000". Without a blank, find gives npos and substr keeps the
    // whole text; a leading blank leaves an empty text, which composeAd treats as no price.
    return Json(s.substr(0, s.find(' ')));
}

Result<std::string> priceLine(const Listing& listing, const Json& price, std::string_view key, vocab::List labels,
                              RandomSource& rng) {
    auto amount = parseWholeNumber(price);
    // An unreadable price stops the whole ad rather than dropping the line; `key` is only wording
    // for the message.
    if (!amount)
        return listingError(listing, "el precio " + std::string(key) + " «" + fieldText(price) + "» no es un número");
    return labelled(rng, labels, moneyForm(*amount));
}

// Only the names are lowercased here, so the needle must already be in lower case.
bool anyNameContains(const std::vector<std::string>& names, std::string_view needle) {
    for (const auto& n : names)
        if (toLowerText(n).find(needle) != std::string::npos)
            return true;
    return false;
}

// Gives one string per attribute, each starting with its own line break, so that composeAd can
// shuffle them freely. Most absent or unusable values just leave their line out; an unreadable
// construction year or area is an error instead, since the number is needed for the text. `names`
// are the listing's own features, and `currentYear` comes in as a parameter so that the age does
// not depend on the clock.
Result<std::vector<std::string>> fieldLines(const Listing& l, const FeatureCatalogue& catalogue,
                                            const std::vector<std::string>& names, RandomSource& rng, int currentYear) {
    std::vector<std::string> out;
    auto v = [&](std::string_view key) -> const Json& { return l.at(key); };
    auto text = [&](std::string_view key) { return fieldText(l.at(key)); };

    if (!isEmptyText(v("TypeTransaction")))
        out.push_back(labelled(rng, vocab::TypeTransaction, text("TypeTransaction")));
    out.push_back("\nCiudad: " + text("ciudad"));
    out.push_back("\nDepartamento: " + text("departamento"));
    if (!isEmpty(v("Localidad")))
        out.push_back("\nLocalidad: " + text("Localidad"));
    if (!isEmpty(v("NomConjunto")))
        out.push_back(labelled(rng, vocab::NomConjunto, text("NomConjunto")));
    if (!isEmpty(v("Barrio")))
        out.push_back(labelled(rng, vocab::Barrio, text("Barrio")));

    const std::string year = text("AnoConst");
    if (!isEmptyText(v("AnoConst")))
        out.push_back(labelled(rng, vocab::AnoConst, year));
    // "0" and "0000" stand for an unknown year and give no age. Otherwise the age is the
    // difference of the years: 1998 with a current year of 2024 gives "26 Años". The range check
    // keeps out numbers that cannot be a four-digit year.
    if (!year.empty() && year != "0000" && year != "0") {
        auto y = parseWholeNumber(v("AnoConst"));
        if (!y || *y < 1 || *y > 9999)
            return listingError(l, "el año de construcción «" + year + "» no es válido");
        out.push_back(labelled(rng, vocab::Antiguedad, std::to_string(currentYear - *y) + " Años"));
    }
    if (!isEmptyText(v("Estrato")))
        out.push_back("\nEstrato: " + text("Estrato"));

    const Json& admon = v("Admon");
    // Fractions, booleans and null become an empty text here, which allDigits refuses, so they
    // produce no line. The same goes for a negative amount, because of its sign.
    const std::string admonText = admon.is_number_integer() || admon.is_string() ? text("Admon") : std::string();
    if (allDigits(admonText)) {
        // A real fee goes through the digit formatter and so can be of any length: "350000" reads
        // "$350,000.00 /mes". Zero in any spelling, such as "000", takes the shorter "$0 /mes".
        if (admonText.find_first_not_of('0') != std::string::npos)
            out.push_back(labelled(rng, vocab::Admon, moneyFromDigits(admonText, false) + " /mes"));
        else
            out.push_back(labelled(rng, vocab::Admon, "$0 /mes"));
    }
    for (auto [key, labels] : {std::pair{std::string_view("Impuestos_valor"), vocab::List(vocab::Impuestos_valor)},
                               std::pair{std::string_view("Predial"), vocab::List(vocab::Predial)}}) {
        // Unlike the sale and rent prices, a tax that cannot be read is skipped without an error,
        // as are zero and negative amounts.
        auto amount = isEmptyText(v(key)) ? std::nullopt : parseWholeNumber(v(key));
        if (amount && *amount > 0)
            out.push_back(labelled(rng, labels, moneyForm(*amount)));
    }

    if (!isEmpty(v("AreaConstruida"))) {
        auto area = areaForm(v("AreaConstruida"));
        // areaForm knows nothing of the listing, so its message is wrapped again to name the
        // property.
        if (!area)
            return listingError(l, area.error().message);
        out.push_back(labelled(rng, vocab::AreaConstruida, *area + " m2"));
    }
    const Json& privada = v("AreaPrivada");
    // A private area of zero counts as not stated, whether it comes as a number or as the text
    // "0".
    if (!isEmpty(privada) && !isNumber(privada, 0) && !(privada.is_string() && privada.get<std::string>() == "0")) {
        auto area = areaForm(privada);
        if (!area)
            return listingError(l, area.error().message);
        out.push_back(labelled(rng, vocab::AreaPrivada, *area + " m2"));
    }

    if (!isEmptyText(v("Parqueaderos")))
        out.push_back(labelled(rng, vocab::Parqueaderos, text("Parqueaderos")));
    if (!isEmptyText(v("Alcobas")))
        out.push_back(labelled(rng, vocab::Alcobas, text("Alcobas")));
    if (!isEmptyText(v("Banos")))
        out.push_back("\nBaños: " + text("Banos"));
    if (!isEmpty(v("Ascensores")))
        out.push_back(labelled(rng, vocab::Ascensores, text("Ascensores")));
    if (!isEmptyText(v("Piso")))
        out.push_back(labelled(rng, vocab::Piso, text("Piso")));
    if (!isEmptyText(v("NumPisos"))) {
        // A single storey, or a count that cannot be read, is not worth a line; the text shown is
        // the field as written, not the parsed number.
        auto floors = parseWholeNumber(v("NumPisos"));
        if (floors && *floors > 1)
            out.push_back("\nPropiedad de " + text("NumPisos") + " pisos");
    }
    if (!isEmpty(v("subcategoria")))
        out.push_back("\nTipo: " + capitalizeText(text("subcategoria")));
    if (!isEmpty(v("BanosSinDucha")))
        out.push_back("\nBaños sin ducha: " + text("BanosSinDucha"));
    if (!isEmpty(v("Porteria")))
        out.emplace_back("\nPorteria: Si");
    if (!isEmpty(v("Lavanderia")))
        out.emplace_back("\nLavanderia: Si");
    if (!isEmpty(v("Servidumbre")))
        out.emplace_back("\nParqueadero con servidumbre");
    if (isNumber(v("IncluyeAdmon"), 1))
        out.emplace_back("\nEl valor incluye la administración");
    if (isNumber(v("Dominio"), 1))
        out.emplace_back("\nParqueadero Privado");
    if (isNumber(v("Cubierto"), 1))
        out.emplace_back("\nParqueadero Privado");
    // The codes must be JSON numbers. The text "1" or any other number adds no line.
    if (isNumber(v("Ocupacion"), 1))
        out.emplace_back("\nDesocupado");
    else if (isNumber(v("Ocupacion"), 2))
        out.emplace_back("\nOcupado por inquilino");
    else if (isNumber(v("Ocupacion"), 3))
        out.emplace_back("\nOcupado por el propietario");
    if (isNumber(v("Impuestos"), 1))
        out.emplace_back("\nImpuestos: Al día");
    if (isNumber(v("Hipoteca"), 1))
        out.emplace_back("\nSin hipoteca");
    if (isNumber(v("Afectaciones"), 1))
        out.emplace_back("\nSin afectaciones");

    // Remodelled, storage and gas look at the listing's own feature names, never at the whole
    // catalogue, which would mark every listing as soon as the catalogue names such a feature.
    if (!catalogue.empty()) {
        if (!isEmptyText(v("Remodelado")) || anyNameContains(names, "remodelado"))
            out.emplace_back("\nRemodelado: Si");
        bool storage = !isNumber(v("Deposito"), 0) || anyNameContains(names, "deposito");
        out.push_back(labelled(rng, vocab::Deposito, storage ? "Si tiene" : "No tiene"));
    }
    if (anyNameContains(names, "gas natural") || anyNameContains(names, "instalación de gas"))
        out.push_back(labelled(rng, vocab::Gas, "Si tiene"));

    for (const auto& field : vocab::freeTextFields)
        if (!isEmpty(v(field.key)))
            out.push_back(std::string(field.label) + text(field.key));
    return out;
}

// Takes the blocks by value, so shuffling does not disturb the caller's order. No separator is
// added; each block has to bring its own line breaks.
template <class Blocks> std::string joinShuffled(RandomSource& rng, Blocks blocks) {
    shuffle(rng, blocks);
    std::string out;
    for (const auto& b : blocks)
        out += b;
    return out;
}

} // namespace

Json Ad::toJson() const {
    Json out = Json::object();
    out["title"] = title;
    out["price"] = price;
    out["location"] = location;
    out["public_code"] = publicCode;
    out["description"] = description;
    return out;
}

int currentCalendarYear() {
    // tm_year counts from 1900. Local time is used, so the year turns at local midnight.
    return platform::localTime(std::time(nullptr)).tm_year + 1900;
}

std::string moneyForm(long long value) {
    bool negative = value < 0;
    // The sign is removed in unsigned arithmetic because negating the smallest long long would
    // overflow. A negative value keeps its sign after the currency mark: -1200 gives "$-1,200.00".
    unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    return moneyFromDigits(std::to_string(magnitude), negative);
}

// Accepts a JSON number, or a text that is a number from end to end. Surrounding blanks and a
// leading plus are removed first because from_chars takes neither. It ignores the locale, so
// "72.5" is read while "72,5" and "72.5 m2" are refused.
Result<std::string> areaForm(const Json& value) {
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        std::string_view s = value.get_ref<const std::string&>();
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
            s.remove_suffix(1);
        if (!s.empty() && s.front() == '+')
            s.remove_prefix(1);
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), number);
        if (s.empty() || ec != std::errc() || ptr != s.data() + s.size())
            return makeError("listing", "el área «" + fieldText(value) + "» no es un número");
    } else {
        return makeError("listing", "el área «" + fieldText(value) + "» no es un número");
    }
    // from_chars reads words such as "inf" and "nan" as numbers, so they have to be refused
    // separately.
    if (!std::isfinite(number))
        return makeError("listing", "el área «" + fieldText(value) + "» no es un número");
    // Two decimals, correctly rounded from the exact binary value, then the shortest form that
    // reads back the same.
    char buf[400];
    // 400 characters are enough for the largest double, which has 309 digits before the point. As
    // an example, 72.456 is written as "72.46", read back and printed again as "72.46"; 80 goes
    // through "80.00" to "80", and the last step makes it "80.0".
    auto fixed = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::fixed, 2);
    double rounded = 0;
    std::from_chars(buf, fixed.ptr, rounded);
    if (rounded == 0)
        rounded = 0; // no "-0.0"
    auto shortest = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed);
    std::string out(buf, shortest.ptr);
    if (out.find('.') == std::string::npos)
        out += ".0";
    return out;
}

Result<Ad> composeAd(const Listing& listing, const AgentInfo& agent, const FeatureCatalogue& catalogue,
                     RandomSource& rng, int currentYear) {
    // Checked before anything is drawn or composed, so the reads further down can count on their
    // keys. A field needed for only some listings must still exist, even if it is empty.
    for (auto key : kRequiredKeys)
        if (!listing.has(key))
            return listingError(listing, "falta el campo " + std::string(key));
    for (const auto& field : vocab::freeTextFields)
        if (!listing.has(field.key))
            return listingError(listing, "falta el campo " + std::string(field.key));

    // Read early because both the title and the public code depend on it.
    auto group = listing.wholeNumber("id_grupo");
    if (!group)
        return listingError(listing, "el grupo «" + listing.display("id_grupo") + "» no es un número");
    const std::string transaction = fieldText(listing.at("TypeTransaction"));

    // Transaction and prices.
    const Json sale = cutAtBlank(listing.at("PrecioVenta"));
    const Json rent = cutAtBlank(listing.at("PrecioAlquiler"));
    // Both price lines are composed before the transaction decides which to keep. A malformed
    // price therefore fails the ad even when its line would be dropped, and it has already used up
    // its draw.
    std::string saleLine;
    if (!isEmptyText(sale)) {
        auto line = priceLine(listing, sale, "de venta", vocab::PrecioVenta, rng);
        if (!line)
            return line.error();
        saleLine = std::move(*line);
    }
    std::string rentLine;
    // Several spellings of a zero rent count as no rent, so they give neither a line nor a parse
    // error.
    bool noRent = isEmptyText(rent) || isNumber(rent, 0) ||
                  (rent.is_string() && (rent.get<std::string>() == "$0.00" || rent.get<std::string>() == "0"));
    if (!noRent) {
        auto line = priceLine(listing, rent, "de alquiler", vocab::PrecioAlquiler, rng);
        if (!line)
            return line.error();
        rentLine = std::move(*line);
    }
    Ad ad;
    // The text is searched, not compared, so a transaction naming both "Venta" and "Alquiler"
    // keeps both lines and takes the sale price as ad.price. "Venta" alone drops the rent line,
    // and anything without "Venta" is treated as a rental. ad.price is the field's own text up to
    // the first blank, not the formatted amount.
    if (transaction.find("Venta") != std::string::npos) {
        ad.price = fieldText(sale);
        if (transaction.find("Alquiler") == std::string::npos)
            rentLine.clear();
    } else {
        ad.price = fieldText(rent);
        saleLine.clear();
    }

    // cityface is preferred as the location; ciudad fills in when it is empty or holds just two
    // quotes.
    const std::string cityface = fieldText(listing.at("cityface"));
    ad.location = isEmptyString(cityface) ? fieldText(listing.at("ciudad")) : cityface;

    // Field lines and features.
    std::vector<std::string> names = featureNames(fieldText(listing.at("Caracteristicas")), catalogue, rng);
    auto lines = fieldLines(listing, catalogue, names, rng, currentYear);
    if (!lines)
        return lines.error();
    std::string featureBlock;
    // With no features the block stays empty, heading included, and no heading is drawn. Otherwise
    // the names are joined by commas, with none before the first.
    if (!names.empty()) {
        featureBlock = "\n" + std::string(selectRandom(rng, vocab::Caracteristicas)) + " ";
        for (size_t i = 0; i < names.size(); ++i)
            featureBlock += (i ? ", " : "") + names[i];
        featureBlock += "\n";
    }

    // Closing notes: the sale-only note for a plain sale.
    std::vector<std::string> notes = {"\n" + std::string(selectRandom(rng, vocab::noteLines1)),
                                      "\n" + std::string(selectRandom(rng, vocab::noteLines2)),
                                      "\n" + std::string(selectRandom(rng, vocab::noteLines3)),
                                      "\n" + std::string(selectRandom(rng, vocab::noteLines4))};
    // Must come before the shuffle, while the sale-only note is still the last element. The
    // comparison is exact, so an ad for sale and rent loses the note too.
    if (transaction != "Venta")
        notes.pop_back();
    const std::string closing = joinShuffled(rng, notes) + "\n";

    const std::string external =
        fieldText(listing.at("status")) == "EXTERNO" && !isEmpty(listing.at("Direccion")) ? "\n\nEXTERNO\n\n" : "";

    // Texts.
    const std::string description = rewriteTextAndPeriods(fieldText(listing.at("Description")), rng);
    const std::string surroundings = isEmpty(listing.at("DescriptionSector"))
                                         ? std::string()
                                         : rewriteTextAndPeriods(fieldText(listing.at("DescriptionSector")), rng);
    // Description and surroundings may swap places, but they stay together as one body in the
    // larger shuffle below.
    std::vector<std::string> bodyTexts = {description, surroundings};
    shuffle(rng, bodyTexts);
    const std::string body = bodyTexts[0] + "\n" + bodyTexts[1];
    const std::string morePhotos =
        rewriteTextAndPeriods("\n\n" + std::string(selectRandom(rng, vocab::linkIntroLines)), rng);
    const std::string similar = "\n" + std::string(selectRandom(rng, vocab::contactLines)) + "\n";
    std::string agentBlock = "\n\n";
    // The agent's title is drawn only when there is a name for it to stand under.
    if (!isEmptyString(agent.agentName))
        agentBlock += agent.agentName + "\n" + std::string(selectRandom(rng, vocab::agentTitles));
    agentBlock += "\n\n";
    const std::string additional =
        isEmptyString(agent.additionalText) ? std::string() : "\n" + agent.additionalText + "\n";

    // The attribute lines are shuffled among themselves first and then move as one block. `lines`
    // is given up here and must not be read afterwards.
    const std::string fieldBlock = joinShuffled(rng, std::move(*lines));
    // The length is drawn once, so the divider in the middle part matches the one under the code
    // line.
    const std::string dashes(static_cast<size_t>(rng.uniformInt(5, 15)), '-');
    // Empty blocks, such as a missing feature list, take part in the shuffle but add no text.
    const std::string middle =
        joinShuffled(rng, std::vector<std::string>{body, "\n" + dashes + "\n", fieldBlock, morePhotos, similar,
                                                   featureBlock, closing, external});

    // Title: group 2 names the transaction.
    std::string title = std::string(selectRandom(rng, vocab::Titulo)) + " ";
    if (*group == 2)
        title += transaction + " ";
    title += fieldText(listing.at("Titulo"));
    // Cut after the whole title is joined, so a long introduction or transaction shortens the
    // listing's own title. The cut goes through codePointPrefix instead of substr, which counts
    // bytes and could split an accented letter.
    ad.title = codePointPrefix(title, kTitleLength);

    auto code = adPublicCode(fieldText(listing.at("id_mls")), *group, agent.agentId);
    if (!code)
        return code.error();
    ad.publicCode = *code;
    const std::string codeLine = std::string(selectRandom(rng, vocab::codeLabels)) + ": " + ad.publicCode;

    auto spacing = [&] { return std::string(selectRandom(rng, vocab::spacings)); };
    // This order is fixed: only `middle` was shuffled. The shortened title opens the text, so it
    // matches ad.title, and the price lines stay near the top. A dropped price line is empty and
    // leaves no gap of its own, since each one carries its own leading line break.
    ad.description = ad.title + spacing() + codeLine + spacing() + dashes + spacing() + std::string(16, ' ') +
                     rentLine + saleLine + spacing() + middle + spacing() + additional + agentBlock;
    return ad;
}

// Fetches the catalogue on each call. To compose several ads, fetch it once and use the other
// overload, which makes no request itself.
Result<Ad> composeAd(const Listing& listing, const AgentInfo& agent, const ServiceClient& service, RandomSource& rng) {
    auto catalogue = fetchFeatureCatalogue(service);
    if (!catalogue)
        return catalogue.error();
    return composeAd(listing, agent, *catalogue, rng);
}

} // namespace torvela
