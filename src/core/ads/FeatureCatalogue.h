#pragma once

#include "util/Random.h"
#include "util/Result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvela {

class ServiceClient;

// One entry of the service's feature catalogue: `id` as listed in a listing's `Caracteristicas`
// and the display name `Nombre`, written into the ad unchanged.
struct Feature {
    std::optional<std::string> id; // none when the catalogue holds a non-text id, which matches nothing
    std::string name;
};
using FeatureCatalogue = std::vector<Feature>;

// Error code of a catalogue that could not be unsealed: the caller ends the program with status 1.
inline constexpr std::string_view kUnsealErrorCode = "decrypt";

// The plain JSON text of the catalogue: an array of objects with `id` and `Nombre`.
Result<FeatureCatalogue> parseFeatureCatalogue(std::string_view jsonText);

// Fetches the passphrase and the sealed catalogue anew (nothing is cached), unseals and parses
// them. Fetch and parse failures have the code "catalogue"; unsealing failures kUnsealErrorCode.
Result<FeatureCatalogue> fetchFeatureCatalogue(const ServiceClient& service);

// The display names of a listing's features: `Caracteristicas` split at every comma (pieces not
// trimmed), each piece giving the names of every entry with exactly that id in catalogue order,
// then the whole list in one random order.
std::vector<std::string> featureNames(std::string_view caracteristicas, const FeatureCatalogue& catalogue,
                                      RandomSource& rng);

} // namespace torvela
