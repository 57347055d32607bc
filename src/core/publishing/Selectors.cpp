/*
 * Keeps, for each key, a list of alternatives that starts from the built-in tables and can be
 * replaced key by key from a file or from text. The constructor puts the main value first and the
 * fallbacks after it. Both override routes pass each value through the same check, which turns
 * every accepted shape into one flat list, and write to the map only once that check has
 * succeeded. The set of keys is fixed by the first table: overrides change values but cannot add
 * keys, and no list can become empty, which lets a lookup take the first entry without testing for
 * one.
 */
#include "publishing/Selectors.h"

#include "util/Json.h"
#include "util/OverrideFile.h"
#include "util/Settings.h"

#include <stdexcept>

namespace torvela::publishing {
namespace {

// The order here is the order keys() reports, and a key has to be in this table to be accepted in
// an override. A function-local static is built on first use, so Selectors objects created during
// start-up don't depend on initialization order across source files.
const std::vector<std::pair<std::string, std::string>>& builtIn() {
    static const std::vector<std::pair<std::string, std::string>> values = {
        // The walk to the sell form.
        {"main_menu_button", "//div[@class='_59te jewel _hzb noCount _4wrj']/a"},
        {"links", "//a"},
        {"section_buttons", "//div[@data-nt='NT:BUTTON_2']"},
        {"sell_button", "//button[@value='Vender artículo']"},
        {"sell_button_second_form", "//button[@value='Crear publicación']"},
        // A page that asks the agent to verify the account (besides the addresses that say so).
        {"verification_page", "//form[contains(@action,'/checkpoint')] | //input[@name='approvals_code']"},
        // The sell form.
        {"title_input", "//form/div[2]/div/div/div[2]/div[2]/div[1]/input"},
        {"price_input", "//form/div[2]/div/div/div[3]/div[2]/div[1]/input"},
        {"category_field", "/html/body/div[1]/div/div[4]/div/div[1]/div/form/div[2]/div/div/div[4]/div/div[1]/div/div"},
        {"sale_category", "//div[contains(text(),'Viviendas en venta')]"},
        {"sale_category_second_form", "//div[contains(text(),'Inmuebles')]"},
        {"sale_category_by_position", "/html/body/div[2]/div/div[2]/div/div/div[6]/div[1]"},
        {"rent_category", "//div[contains(text(),'Alquileres')]"},
        {"rent_category_by_position", "/html/body/div[2]/div/div[2]/div/div/div[7]/div[1]"},
        {"category_boxes", "//div[@data-nt='NT:BOX_3']"},
        {"location_field", "/html/body/div[1]/div/div[4]/div/div[1]/div/form/div[2]/div/div/div[5]/div/div[1]/div/div"},
        {"location_input", "/html/body/div[2]/div/div[2]/div/div/div[1]/div[1]/input"},
        {"location_suggestion", "/html/body/div[2]/div/div[2]/div/div/div[2]/div/div[1]/div[1]/div/div[1]"},
        {"location_typeahead_result", "//div[@id='nt-typeahead-results-view']/div[@id=0]"},
        {"description",
         "/html/body/div[1]/div/div[4]/div/div[1]/div/form/div[2]/div/div/div[6]/div[2]/div[1]/textarea"},
        {"photo_input", "//input[@type='file']"},
        {"publish_button", "/html/body/div[1]/div/div[4]/div/div[1]/div/form/div[2]/div/div/div[7]/div[3]"},
        // The texts the walk looks for: the menu's Marketplace link and the selling section's button.
        {"marketplace_link_text", "Marketplace"},
        {"selling_section_text", "Venta"},
        // The page after publishing: a link to the new ad (its id when the address lacks it).
        {"published_ad_link", "//a[contains(@href,'/marketplace/item/')]"},
        // The agent's selling page: its rows, and within a row (relative XPaths) the ad's link, price,
        // state and the actions of its "Más opciones" menu. "{id}" stands for the ad's id.
        {"selling_ad_rows", "//*[@role='listitem'][.//a[contains(@href,'/marketplace/item/')]]"},
        {"selling_ad_row", "//*[@role='listitem'][.//a[contains(@href,'/marketplace/item/{id}/')]]"},
        {"selling_ad_link", ".//a[contains(@href,'/marketplace/item/')]"},
        {"selling_ad_price", ".//*[contains(@class,'mp-price')]"},
        {"selling_ad_state", ".//*[contains(@class,'mp-state')]"},
        {"ad_menu_button", ".//*[@role='button'][starts-with(@aria-label,'Más opciones para')]"},
        {"ad_renew", ".//button[normalize-space()='Renovar']"},
        {"ad_mark_sold", ".//button[normalize-space()='Marcar como vendido']"},
        {"ad_delete", ".//*[@role='button'][normalize-space()='Eliminar publicación']"},
        {"ad_delete_confirm", ".//button[normalize-space()='No lo vendí']"},
        {"edit_price_input", "//input[@aria-label='Precio']"},
        {"edit_update_button", "//button[normalize-space()='Actualizar']"},
    };
    return values;
}

// Further alternatives of some built-in values, tried after the first: the same element in the
// site's English, or by its structure.
const std::vector<std::pair<std::string, std::string>>& builtInFallbacks() {
    // Each key here must also be in builtIn(). The constructor appends through operator[] of the
    // map, so a key found only in this table would get an entry that keys() doesn't list.
    static const std::vector<std::pair<std::string, std::string>> values = {
        {"selling_section_text", "Selling"},
        {"ad_menu_button", ".//*[@role='button'][starts-with(@aria-label,'More options for')]"},
        {"ad_renew", ".//button[normalize-space()='Renew']"},
        {"ad_mark_sold", ".//button[normalize-space()='Mark as sold']"},
        {"ad_delete", ".//*[@role='button'][normalize-space()='Delete listing']"},
        {"ad_delete_confirm", ".//button[normalize-space()=\"No, I didn't sell it\"]"},
        {"edit_price_input", "//input[@aria-label='Price']"},
        {"edit_update_button", "//button[normalize-space()='Update']"},
    };
    return values;
}

// A selectors file's value as the list of its alternatives, or why it is refused.
Result<std::vector<std::string>> alternativesOf(const Json& value) {
    std::vector<std::string> out;
    // Appends one text or one list of texts to `out`. A list with a bad item may leave its earlier
    // items there, which does no harm because a false result makes the caller refuse the whole
    // value. An empty text, an empty list, a nested list and null are all refused.
    auto add = [&out](const Json& v) -> bool {
        if (v.is_string() && !v.get_ref<const std::string&>().empty()) {
            out.push_back(v.get<std::string>());
            return true;
        }
        if (!v.is_array() || v.empty())
            return false;
        for (const auto& item : v) {
            if (!item.is_string() || item.get_ref<const std::string&>().empty())
                return false;
            out.push_back(item.get<std::string>());
        }
        return true;
    };
    if (value.is_object()) {
        // Languages are checked before any value is read, so a mistyped language is reported as
        // such instead of being silently ignored.
        for (const auto& [language, v] : value.items())
            if (language != "es" && language != "en")
                return refusedValue("idioma desconocido «" + language + "» (se admiten es y en)");
        // The fixed sequence, not the order of the object's members, decides which language is
        // tried first. One of the two may be absent, but one that is present must hold a valid
        // value.
        for (const char* language : {"es", "en"})
            if (auto it = value.find(language); it != value.end() && !add(*it))
                return refusedValue("debe ser un XPath (texto no vacío) o una lista de ellos");
        // Only an empty object gets here with nothing collected; without this test it would store
        // an empty list.
        if (out.empty())
            return refusedValue("debe dar al menos un XPath por idioma (es, en)");
        return out;
    }
    if (!add(value))
        return refusedValue("debe ser un XPath (texto no vacío), una lista de ellos o un objeto por idioma (es, en)");
    return out;
}

} // namespace

Selectors::Selectors() {
    for (const auto& [key, xpath] : builtIn())
        m_values[key] = {xpath};
    // Appending keeps the main value at the front, so selling_section_text becomes "Venta",
    // "Selling".
    for (const auto& [key, xpath] : builtInFallbacks())
        m_values[key].push_back(xpath);
}

const std::vector<std::string>& Selectors::keys() {
    static const std::vector<std::string> k = [] {
        std::vector<std::string> out;
        for (const auto& [key, xpath] : builtIn())
            out.push_back(key);
        return out;
    }();
    return k;
}

// With no settings path the result stays empty; joining the name to an empty parent would give a
// relative selectors.json in the working directory.
std::filesystem::path Selectors::defaultFile() {
    const auto settings = Settings::defaultFile();
    return settings.empty() ? std::filesystem::path() : settings.parent_path() / "selectors.json";
}

namespace {

// Checks a file's value; keeps its alternatives as a JSON list in the text readOverrideFile hands back.
OverrideCheck checkFor(const std::map<std::string, std::vector<std::string>, std::less<>>& known) {
    // The map is captured by reference, so it must outlive the returned check. Both callers use
    // the check while their map is still unmodified.
    return [&known](const std::string& key, const Json& value) -> Result<std::string> {
        if (known.find(key) == known.end())
            return unknownKey();
        auto list = alternativesOf(value);
        if (!list)
            return list.error();
        // The check's result is a text, so the list travels as JSON and the callers parse it back:
        // "//a" becomes ["//a"].
        return Json(*list).dump();
    };
}

} // namespace

Result<Selectors> Selectors::load(const std::filesystem::path& file, const Selectors& base) {
    Selectors s = base;
    auto overrides = readOverrideFile(file, "selectors", "selectores", checkFor(s.m_values));
    if (!overrides)
        return overrides.error();
    // An override replaces the key's whole list, fallbacks included. Keys that the file doesn't
    // mention keep the values from `base`.
    for (auto& [key, list] : *overrides)
        s.m_values[key] = Json::parse(list).get<std::vector<std::string>>();
    return s;
}

Result<void> Selectors::apply(std::string_view text, std::string_view name) {
    // The same reading as a file's, through a file of our own: one set of rules and messages.
    const Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return makeError("selectors", "Los selectores de " + std::string(name) + " no son un objeto JSON válido");
    const auto check = checkFor(m_values);
    // Accepted values wait here until the whole document has passed, so a bad third key can't
    // leave the first two applied.
    std::vector<std::pair<std::string, std::vector<std::string>>> changes;
    for (const auto& [key, value] : doc.items()) {
        auto list = check(key, value);
        if (!list)
            return makeError("selectors", "Selector «" + key + "» de " + std::string(name) + ": " +
                                              (list.error().message.empty() ? "clave desconocida" : list.error().message));
        changes.emplace_back(key, Json::parse(*list).get<std::vector<std::string>>());
    }
    for (auto& [key, list] : changes)
        m_values[key] = std::move(list);
    return {};
}

// An unknown key throws instead of returning an error, since it is a mistake in the calling code
// and not in a file. The reference points into the map, so a later apply() that replaces this key
// changes the list behind it and invalidates references to its texts.
const std::vector<std::string>& Selectors::alternatives(std::string_view key) const {
    auto it = m_values.find(key);
    if (it == m_values.end())
        throw std::out_of_range("selector desconocido: " + std::string(key));
    return it->second;
}

const std::string& Selectors::operator[](std::string_view key) const {
    // front() needs a non-empty list, which the constructor and alternativesOf() guarantee for
    // every key.
    return alternatives(key).front();
}

} // namespace torvela::publishing
