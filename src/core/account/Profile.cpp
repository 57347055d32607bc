/*
 * Turns the agent's form fields into the parameters of a service update, and reads the catalogue
 * that ties department and city names to their ids. fromJson checks the whole JSON once and fills
 * the lookups; the finders rely on that check and do not repeat it. prepareProfileUpdate builds
 * the request without sending anything, sendProfileUpdate sends it, and acceptProfileUpdate must
 * wait for a success because it changes the account held in memory.
 */
#include "account/Profile.h"

#include "account/Bcrypt.h"
#include "inventory/Listing.h"

#include <algorithm>

namespace torvela::account {

// Ids are compared as JSON values, so the number 8 and the text "8" are two separate entries here,
// unlike in the finders below, which compare whole numbers.
void NamedIds::set(const Json& id, std::string name) {
    for (auto& entry : m_entries)
        if (entry.first == id) {
            entry.second = std::move(name);
            return;
        }
    m_entries.emplace_back(id, std::move(name));
}

std::string idOfName(const NamedIds& map, std::string_view name) {
    for (const auto& [id, entryName] : map.entries())
        if (entryName == name)
            return displayValue(id);
    return std::string(kKeyMissing);
}

namespace {

// Demands an id as well as a name, although it returns only the name: this lets fromJson call
// at("id") straight afterwards without a check of its own. A name that is not text is written out
// by displayValue.
Result<std::string> nameOf(const Json& record, std::string_view what) {
    auto it = record.find("name");
    if (it == record.end() || !record.contains("id"))
        return makeError("catalogue", std::string("Un ") + std::string(what) + " del catálogo no tiene id o name");
    return it->is_string() ? it->get<std::string>() : displayValue(*it);
}

// An id that cannot be read as a whole number equals nothing, not even an identical value, because
// both sides must parse first.
bool sameWholeNumber(const Json& a, const Json& b) {
    auto x = parseWholeNumber(a);
    auto y = parseWholeNumber(b);
    return x && y && *x == *y;
}

} // namespace

// Builds the result in a local and returns at the first malformed department or city, so a caller
// gets a complete catalogue or an error, never a partly filled one.
Result<DepartmentCatalogue> DepartmentCatalogue::fromJson(Json catalogue) {
    if (!catalogue.is_array())
        return makeError("catalogue", "El catálogo de departamentos no es un arreglo JSON");
    DepartmentCatalogue out;
    for (const auto& department : catalogue) {
        if (!department.is_object())
            return makeError("catalogue", "Un departamento del catálogo no es un objeto JSON");
        auto name = nameOf(department, "departamento");
        if (!name)
            return name.error();
        auto cities = department.find("ciudades");
        if (cities == department.end() || !cities->is_array())
            return makeError("catalogue", "El departamento " + *name + " no tiene la lista ciudades");
        out.departmentsById.set(department.at("id"), *name);
        std::vector<std::string> own;
        for (const auto& city : *cities) {
            if (!city.is_object())
                return makeError("catalogue", "Una ciudad del catálogo no es un objeto JSON");
            auto cityName = nameOf(city, "ciudad");
            if (!cityName)
                return cityName.error();
            out.citiesById.set(city.at("id"), *cityName);
            own.push_back(*cityName);
        }
        // A department name that occurs twice keeps its first position, but its city list is
        // replaced by the later one. The two id maps still hold the entries of both occurrences.
        auto known = std::find_if(out.citiesByDepartment.begin(), out.citiesByDepartment.end(),
                                  [&](const auto& entry) { return entry.first == *name; });
        if (known != out.citiesByDepartment.end())
            known->second = std::move(own);
        else
            out.citiesByDepartment.emplace_back(*name, std::move(own));
    }
    // Moved only after the loop, which holds references into the catalogue while it runs.
    out.departments = std::move(catalogue);
    return out;
}

// Walks the stored JSON rather than departmentsById, so a repeated id still yields one name per
// department, in catalogue order.
std::vector<std::string> DepartmentCatalogue::departmentNames() const {
    std::vector<std::string> names;
    for (const auto& department : departments)
        names.push_back(department.at("name").is_string() ? department.at("name").get<std::string>()
                                                          : displayValue(department.at("name")));
    return names;
}

// Dereferencing nameOf without a check holds because fromJson rejects a department lacking id or
// name. Filling `departments` by another route would break that.
std::string DepartmentCatalogue::departmentName(const Json& id) const {
    for (const auto& department : departments)
        if (sameWholeNumber(department.at("id"), id))
            return *nameOf(department, "departamento");
    return {};
}

// Zero is answered before the search, so a city that really carried the id 0 would never be
// returned.
std::string DepartmentCatalogue::cityName(const Json& id) const {
    if (auto n = parseWholeNumber(id); n && *n == 0)
        return {};
    for (const auto& department : departments)
        for (const auto& city : department.at("ciudades"))
            if (sameWholeNumber(city.at("id"), id))
                return *nameOf(city, "ciudad");
    return {};
}

std::vector<std::string> DepartmentCatalogue::citiesOf(std::string_view departmentName) const {
    for (const auto& [name, cities] : citiesByDepartment)
        if (name == departmentName)
            return cities;
    return {};
}

Result<ProfileUpdate> prepareProfileUpdate(const AgentAccount& account, const DepartmentCatalogue& catalogue,
                                           const ProfileFields& fields, int cost) {
    ProfileUpdate update;
    // An empty password field means no change: no salt is made, and the current hash goes out
    // again so that the password parameter is still filled.
    if (!fields.password.empty()) {
        auto salt = bcrypt::gensalt(cost);
        if (!salt)
            return salt.error();
        auto hash = bcrypt::hashpw(fields.password, *salt);
        if (!hash)
            return hash.error();
        update.passwordHash = std::move(*hash);
        update.newPassword = true;
    } else {
        update.passwordHash = account.passwordHash;
    }
    // Works on a copy because `fields` is const. For example, "D'Angelo" is sent as "DAngelo".
    std::string name = fields.name;
    std::erase(name, '\'');
    update.params = {
        {"id_user", std::to_string(account.accountId)},
        {"id_grupo", displayValue(account.groupId)},
        {"mail", fields.mail},
        {"name", std::move(name)},
        {"celular", fields.mobile},
        {"img_path", account.photoName},
        {"id_deptos", idOfName(catalogue.departmentsById, fields.department)},
        {"id_city", idOfName(catalogue.citiesById, fields.city)},
        {"id_agente", displayValue(account.agentId)},
        {"password", update.passwordHash},
    };
    return update;
}

Result<void> sendProfileUpdate(const ServiceClient& client, const ProfileUpdate& update) {
    return client.updateProfile(update.params);
}

// Does nothing when the password was left alone, so the account's current hash is not overwritten
// with the copy taken when the update was prepared.
void acceptProfileUpdate(AgentAccount& account, const ProfileUpdate& update) {
    if (update.newPassword)
        account.passwordHash = update.passwordHash;
}

// Uses the same service call as the full update but with two parameters, leaving the other profile
// values out of the request.
Result<void> reportPhoto(const ServiceClient& client, const std::string& photoName, const Json& agentId) {
    return client.updateProfile({{"img_path", photoName}, {"id_agente", displayValue(agentId)}});
}

} // namespace torvela::account
