#pragma once

#include "account/AgentAccount.h"
#include "account/PasswordCosts.h"
#include "service/HttpClient.h"
#include "service/ServiceClient.h"
#include "service/Wrappings.h"
#include "util/Result.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvela::account {

// What idOfName gives for a name that no entry carries; it is sent to the service as it is.
inline constexpr std::string_view kKeyMissing = "key doesn't exist";

// An ordered map from an id (as the service writes it: 11, "8") to a name. Setting an id that is
// already there replaces its name and keeps its place, as a dictionary does.
class NamedIds {
public:
    void set(const Json& id, std::string name);
    const std::vector<std::pair<Json, std::string>>& entries() const { return m_entries; }

private:
    std::vector<std::pair<Json, std::string>> m_entries;
};

// The id, written as text, of the first entry whose name is exactly `name`; else kKeyMissing.
std::string idOfName(const NamedIds& map, std::string_view name);

// The service's catalogue of departments and their cities (division_politica_colombia.json).
struct DepartmentCatalogue {
    NamedIds departmentsById; // department id -> name
    NamedIds citiesById;      // city id -> name, over the cities of all departments
    // department name -> the names of its own cities, in catalogue order
    std::vector<std::pair<std::string, std::vector<std::string>>> citiesByDepartment;
    Json departments = Json::array(); // the catalogue as it came

    // Errors: not an array of departments with `id`, `name` and `ciudades`.
    static Result<DepartmentCatalogue> fromJson(Json catalogue);

    std::vector<std::string> departmentNames() const;
    // The name of the first department whose id equals `id`, both read as whole numbers; "" when none.
    std::string departmentName(const Json& id) const;
    // The name of the first city, over all departments, whose id equals `id` as whole numbers;
    // "" for 0 and when none matches.
    std::string cityName(const Json& id) const;
    // The cities listed under that department name; empty for an unknown name.
    std::vector<std::string> citiesOf(std::string_view departmentName) const;
};

// The tab's fields as the agent left them.
struct ProfileFields {
    std::string mail;
    std::string name;
    std::string department;
    std::string city;
    std::string mobile;
    std::string password; // empty: keep the current one
};

struct ProfileUpdate {
    HttpClient::Params params; // actualiza_usuario.php's parameters, in order
    std::string passwordHash;  // the hash sent
    bool newPassword = false;  // whether it is a fresh hash of a typed password
};

// The parameters of a profile update: apostrophes dropped from the name, department and city ids
// by idOfName (the city among all departments' cities), and a fresh bcrypt hash ($2b$, `cost`) of a
// typed password or else the account's current hash. The account gives the ids and the photo name.
// Errors: the hash could not be made.
Result<ProfileUpdate> prepareProfileUpdate(const AgentAccount& account, const DepartmentCatalogue& catalogue,
                                           const ProfileFields& fields, int cost = kPasswordCost);
// Sends the update; success is status 200.
Result<void> sendProfileUpdate(const ServiceClient& client, const ProfileUpdate& update);
// After an update answered with 200: a new password's hash becomes the account's current one.
void acceptProfileUpdate(AgentAccount& account, const ProfileUpdate& update);

// The photo report that follows an upload: img_path and id_agente. Success is status 200.
Result<void> reportPhoto(const ServiceClient& client, const std::string& photoName, const Json& agentId);

} // namespace torvela::account
