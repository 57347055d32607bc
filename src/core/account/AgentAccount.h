#pragma once

#include "inventory/Listing.h"
#include "util/Json.h"
#include "util/Paths.h"

#include <string>
#include <string_view>
#include <utility>

namespace torvela::account {

// The signed-in agent: what the main window, its tabs and a publishing run take from the account
// record of the service's directory and from the start of the program. Built once, after the
// sign-in, and handed on whole rather than field by field.
struct AgentAccount {
    // "id", a whole number checked by the sign-in: it names the account's store, journal and runs.
    long long accountId = 0;
    // "id_agente" and "id_grupo" as the service wrote them (25 or "25"); they go back to the
    // service as written, and are read as whole numbers where a number is needed.
    Json agentId;
    Json groupId;
    Json groups = Json::array(); // "grupos": the groups whose inventories the agent publishes
    std::string name;            // "NombreAgente"
    std::string mobile;          // "cel"
    std::string additionalText;  // "Adicional": added to the description of every ad
    std::string periodFirstDay;  // "fecha_activacion": the first day of the quota period
    std::string periodLastDay;   // "fecha_suspension": its last day
    std::string username;        // the sign-in e-mail
    // The rest of what the profile tab shows and sends back.
    std::string mail;
    Json regionId;            // "id_region": the department
    Json cityId;              // "id_city"
    std::string photoName;    // "ImageUser"
    std::string passwordHash; // "password": the bcrypt hash an update sends when the password stays
    Folders folders;

    // From the account record. A field the record lacks reads as empty text (null for the ids); a
    // field that is there reads as the service's value printed (so a null one reads "None").
    static AgentAccount fromRecord(long long accountId, const Json& record, Folders folders) {
        auto field = [&](std::string_view key) {
            auto it = record.find(std::string(key));
            return it == record.end() ? Json() : *it;
        };
        auto text = [&](std::string_view key) {
            auto it = record.find(std::string(key));
            return it == record.end() ? std::string() : displayValue(*it);
        };
        AgentAccount account;
        account.accountId = accountId;
        account.agentId = field("id_agente");
        account.groupId = field("id_grupo");
        if (record.contains("grupos"))
            account.groups = record.at("grupos");
        account.name = text("NombreAgente");
        account.mobile = text("cel");
        account.additionalText = text("Adicional");
        account.periodFirstDay = text("fecha_activacion");
        account.periodLastDay = text("fecha_suspension");
        account.username = text("username");
        account.mail = text("mail");
        account.regionId = field("id_region");
        account.cityId = field("id_city");
        account.photoName = text("ImageUser");
        const Json hash = field("password");
        account.passwordHash = hash.is_string() ? hash.get<std::string>() : std::string();
        account.folders = std::move(folders);
        return account;
    }
};

} // namespace torvela::account
