#include "publishing/Selectors.h"

#include "util/Json.h"
#include "util/OverrideFile.h"
#include "util/Settings.h"

#include <stdexcept>

namespace torvela::publishing {
namespace {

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

} // namespace

Selectors::Selectors() {
    for (const auto& [key, xpath] : builtIn())
        m_values[key] = xpath;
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

std::filesystem::path Selectors::defaultFile() {
    const auto settings = Settings::defaultFile();
    return settings.empty() ? std::filesystem::path() : settings.parent_path() / "selectors.json";
}

Result<Selectors> Selectors::load(const std::filesystem::path& file) {
    Selectors s;
    auto overrides = readOverrideFile(file, "selectors", "selectores", [&s](const std::string& key, const Json& value) {
        if (s.m_values.find(key) == s.m_values.end())
            return Result<std::string>(unknownKey());
        if (!value.is_string() || value.get_ref<const std::string&>().empty())
            return Result<std::string>(refusedValue("debe ser un XPath (texto no vacío)"));
        return Result<std::string>(value.get<std::string>());
    });
    if (!overrides)
        return overrides.error();
    for (auto& [key, xpath] : *overrides)
        s.m_values[key] = std::move(xpath);
    return s;
}

const std::string& Selectors::operator[](std::string_view key) const {
    auto it = m_values.find(key);
    if (it == m_values.end())
        throw std::out_of_range("selector desconocido: " + std::string(key));
    return it->second;
}

} // namespace torvela::publishing
