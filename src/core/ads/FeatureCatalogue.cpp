/*
 * Turns the service's sealed feature list into display names for an ad. The fetch runs in a fixed
 * order (passphrase, sealed file, unsealing, parsing) and the first step that fails ends it. The
 * parsed entries stay in file order, and featureNames scans them once for each piece of a
 * listing's feature string.
 */
#include "ads/FeatureCatalogue.h"

#include "service/ServiceClient.h"
#include "service/Wrappings.h"
#include "util/Job.h"
#include "util/JsonDepth.h"

namespace torvela {

Result<FeatureCatalogue> parseFeatureCatalogue(std::string_view jsonText) {
    Json doc = parseJsonBounded(jsonText);
    if (doc.is_discarded() || !doc.is_array())
        return makeError("catalogue", "El catálogo de características no es una lista JSON válida");
    FeatureCatalogue out;
    out.reserve(doc.size());
    for (const auto& entry : doc) {
        // The order of these tests matters: indexing a const object by a key it lacks is not
        // checked, so contains comes first. One bad entry rejects the whole catalogue.
        if (!entry.is_object() || !entry.contains("id") || !entry.contains("Nombre") || !entry["Nombre"].is_string())
            return makeError("catalogue", "El catálogo de características tiene una entrada sin id o Nombre");
        Feature f;
        if (entry["id"].is_string())
            f.id = entry["id"].get<std::string>();
        f.name = entry["Nombre"].get<std::string>();
        out.push_back(std::move(f));
    }
    return out;
}

Result<FeatureCatalogue> fetchFeatureCatalogue(const ServiceClient& service) {
    auto passphrase = service.featurePassphrase();
    // A stop is returned with its own error, before the wrapping below would give it the code
    // "catalogue" and isStopped might no longer recognise it.
    if (!passphrase && isStopped(passphrase.error()))
        return passphrase.error(); // a stop, not a failure
    if (!passphrase)
        return makeError("catalogue", "No se pudo descargar la clave del catálogo de características: " +
                                          passphrase.error().message);
    auto sealed = service.featureCatalogueFile();
    if (!sealed && isStopped(sealed.error()))
        return sealed.error();
    if (!sealed)
        return makeError("catalogue", "No se pudo descargar el catálogo de características: " + sealed.error().message);
    auto text = unsealDataFile(*sealed, *passphrase);
    // The code is replaced here, so a caller can tell a failed unsealing from a failed download or
    // parse.
    if (!text)
        return makeError(std::string(kUnsealErrorCode), text.error().message);
    return parseFeatureCatalogue(*text);
}

std::vector<std::string> featureNames(std::string_view caracteristicas, const FeatureCatalogue& catalogue,
                                      RandomSource& rng) {
    std::vector<std::string> names;
    size_t start = 0;
    while (true) {
        size_t comma = caracteristicas.find(',', start);
        // The last piece has no comma after it and runs to the end. "4, 7" gives "4" and " 7", so
        // the id "7" is not matched.
        std::string_view piece = caracteristicas.substr(start, comma == std::string_view::npos ? comma : comma - start);
        for (const auto& f : catalogue)
            if (f.id && *f.id == piece)
                names.push_back(f.name);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    shuffle(rng, names);
    return names;
}

} // namespace torvela
