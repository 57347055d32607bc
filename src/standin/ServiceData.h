#pragma once

#include "service/Wrappings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace torvela::standin {

// One network (group) of the stand-in service.
struct GroupSpec {
    long long id;
    std::string name;     // `inmobiliaria` of the token list and `grupo` of its listings
    std::string idPrefix; // prefix of `id_mls` ("" for the plain digit form)
    long long idBase;     // first number of its `id_mls`
    std::string site;     // host of its listings' `Property_Url`
    int share;            // share of all listings, in percent
    std::vector<long long> agentIds;
};

const std::vector<GroupSpec>& groupSpecs();
const GroupSpec* findGroup(long long id);

// Keys derived from the seed, so that one seed always gives the same files.
std::string groupToken(std::uint64_t seed, long long group);     // 64 hex digits (AES-256)
std::string groupFernetKey(std::uint64_t seed, long long group); // URL-safe base64 of 32 bytes
std::string featurePassphrase(std::uint64_t seed);               // 64 hex digits
// A wrong key of the same shape, for the wrong-token fault and the stale token record.
std::string wrongGroupToken(std::uint64_t seed, long long group);
std::string wrongFernetKey(std::uint64_t seed, long long group);

// The service's addresses, all under `baseUrl` (which ends with a slash).
struct Addresses {
    std::string base;
    std::string upload() const { return base + "uploads/"; }
    std::string images() const { return base + "images/"; }
    std::string groupInventory(long long group) const {
        return base + "admin/data/json/grupo_" + std::to_string(group) + ".txt";
    }
};

// Plain JSON values behind the enveloped answers.
Json endpointRecords(const Addresses& at);
Json announcements(const Addresses& at);
Json tokenList(std::uint64_t seed);
Json agentRecords();
Json groupRecords(std::uint64_t seed, const Addresses& at);
Json featureCatalogue();
Json departmentCatalogue();

struct AccountOptions {
    std::uint64_t seed = 1;
    std::string demoPassword;
    std::string today; // YYYY-MM-DD; the quota period is built around it
    int bcryptCost = 4;
};

inline constexpr const char* kDemoEmail = "demo@torvela.test";
// The account records of the directory, in its order (hashes only, never passwords).
Json accountRecords(const AccountOptions& options);

// Adds `days` to a YYYY-MM-DD date.
std::string addDays(const std::string& date, int days);

} // namespace torvela::standin
