// Subcommands over the ad composition and the photo pipeline.
#include "cli/Command.h"
#include "cli/Io.h"

#include "ads/AdComposer.h"
#include "inventory/Listing.h"
#include "photos/PhotoPipeline.h"
#include "util/Job.h"
#include "util/JsonDepth.h"
#include "util/Paths.h"
#include "util/Platform.h"
#include "util/Random.h"
#include "util/Settings.h"

#include <iostream>
#include <stop_token>

namespace torvela::cli {
namespace {

// Shared by ad and photos. Each stage hands its own error up: an unreadable file, text that is not
// a JSON object, or a record that Listing::fromJson rejects.
Result<Listing> readListing(const std::string& file) {
    auto text = readFile(file);
    if (!text)
        return text.error();
    Json value = parseJsonBounded(*text);
    // Malformed text is expected as a discarded value and not as an exception, so this test covers
    // it along with valid JSON of the wrong kind, such as [1, 2].
    if (value.is_discarded() || !value.is_object())
        return makeError("json", "El archivo " + file + " no contiene un objeto JSON");
    return Listing::fromJson(value);
}

int ad(const std::vector<std::string>& raw) {
    Args args(raw);
    // The later positional()[0] and *option("agent-id") rest on this test; neither checks again.
    if (args.positional().size() != 1 || !args.error().empty() ||
        !args.unknown({"agent-id", "name", "extra", "catalogue"}).empty() || !args.option("agent-id"))
        return usage("ad");
    auto listing = readListing(args.positional()[0]);
    if (!listing)
        return fail(listing.error(), 2);
    auto agentId = parseWholeId(*args.option("agent-id"), "agente");
    if (!agentId)
        return fail(agentId.error(), 2);
    // Without --catalogue this stays default-constructed and the ad is composed with that.
    FeatureCatalogue catalogue;
    if (auto file = args.option("catalogue")) {
        auto text = readFile(*file);
        if (!text)
            return fail(text.error(), 2);
        auto parsed = parseFeatureCatalogue(*text);
        if (!parsed)
            return fail(parsed.error(), 2);
        catalogue = std::move(parsed).value();
    }
    AgentInfo agent{args.option("name", ""), args.option("extra", ""), *agentId};
    MersenneRandom rng;
    auto composed = composeAd(*listing, agent, catalogue, rng);
    // Bad input above exits with 2; a listing that loads but cannot be composed exits with 1.
    if (!composed)
        return fail(composed.error(), 1);
    std::cout << composed->toJson().dump() << "\n";
    return 0;
}

int photos(const std::vector<std::string>& raw) {
    Args args(raw);
    if (args.positional().size() != 1 || !args.error().empty() || !args.unknown({"out", "link-images"}).empty() ||
        !args.option("out"))
        return usage("photos");
    auto listing = readListing(args.positional()[0]);
    if (!listing)
        return fail(listing.error(), 2);
    std::filesystem::path out = *args.option("out");
    std::error_code ec;
    // The error_code overload reports instead of throwing, and a folder that already exists is no
    // error, so repeated runs can share one. Missing parents are created too.
    std::filesystem::create_directories(out, ec);
    if (ec)
        return fail(makeError("file", "No se pudo crear la carpeta " + out.string() + ": " + ec.message()), 2);
    MersenneRandom rng;
    auto loadedSettings = Settings::load();
    if (!loadedSettings)
        return fail(loadedSettings.error(), 2);
    const Settings settings = std::move(loadedSettings).value();
    auto photoOptions = PhotoOptions::fromSettings(settings);
    if (!photoOptions)
        return fail(photoOptions.error(), 2);
    PhotoOptions options = *photoOptions;
    // The token and the signal handling share this source's stop state, so the token must be in
    // options before they are passed to the pipeline.
    std::stop_source stop;
    options.stop = stop.get_token();
    // Ctrl+C abandons the download under way; a second one ends the program at once.
    const platform::StopOnSignals stopOnSignals(stop);
    PhotoPipeline pipeline(HttpClient::fromSettings(settings), out, args.option("link-images", ""), rng, options);
    auto paths = pipeline.photoSet(*listing);
    // 130 is the shell convention for a run ended by Ctrl+C, 128 plus signal number 2; other
    // failures give 1.
    if (!paths)
        return fail(paths.error(), isStopped(paths.error()) ? 130 : 1);
    for (const auto& p : *paths)
        std::cout << p.string() << "\n";
    // A listing with photos of which none could be obtained is not a success.
    const Json* listedPhotos = listing->find("imagenes");
    // With three entries in imagenes and no path obtained the status is 1, with one path it is 0.
    // An absent or empty imagenes with no paths still succeeds.
    if (paths->empty() && listedPhotos && listedPhotos->is_array() && !listedPhotos->empty())
        return fail(makeError("photo", "No se pudo obtener ninguna foto de la propiedad " + listing->display("id_mls")),
                    1);
    return 0;
}

const Registrar r1("ad", "ARCHIVO_PROPIEDAD --agent-id N [--name NOMBRE] [--extra TEXTO] [--catalogue ARCHIVO]", &ad);
const Registrar r2("photos",
                   "ARCHIVO_PROPIEDAD --out CARPETA [--link-images URL]\n"
                   "  Ctrl+C abandona la descarga en curso (estado 130), un segundo Ctrl+C termina de inmediato",
                   &photos);

} // namespace
} // namespace torvela::cli
