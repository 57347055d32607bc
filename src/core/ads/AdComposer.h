#pragma once

#include "ads/FeatureCatalogue.h"
#include "util/Json.h"
#include "util/Random.h"
#include "util/Result.h"

#include <string>

namespace torvela {

class Listing;
class ServiceClient;

// What the publishing run knows about the agent.
struct AgentInfo {
    std::string agentName;      // display name; the agent block has no name line when empty
    std::string additionalText; // additional ad text, written unchanged
    long long agentId = 0;
};

// The four values typed into the sell form, and the public code shown in the description.
struct Ad {
    std::string title;
    std::string price;
    std::string location;
    std::string publicCode;
    std::string description;

    Json toJson() const;
};

// The local calendar year, for the age of a building.
int currentCalendarYear();

// Composes one ad with fresh draws. A record that lacks a key the ad reads, or holds a price, year
// or area that cannot be read, gives an error (code "listing"); nothing carries over between calls.
Result<Ad> composeAd(const Listing& listing, const AgentInfo& agent, const FeatureCatalogue& catalogue,
                     RandomSource& rng, int currentYear = currentCalendarYear());

// The same, with the feature catalogue fetched anew from the service for this listing. Errors of
// the catalogue keep their codes (see fetchFeatureCatalogue): kUnsealErrorCode ends the program.
Result<Ad> composeAd(const Listing& listing, const AgentInfo& agent, const ServiceClient& service, RandomSource& rng);

// Number forms of the ad: "$350,000,000.00" and "85.26".
std::string moneyForm(long long value);
Result<std::string> areaForm(const Json& value);

} // namespace torvela
