/*
 * Turns a listing's image entries into processed files in the save folder. photoSet checks the
 * record, choosePhotos draws a subset, and fetchPhotos gives each entry a number, a size hint and
 * a time limit before fetchPhoto downloads, processes and renames it. Group 9 skips the probe, and
 * its transfer and rename errors end the whole set, where other groups just lose the photo.
 * Choice, file name and processing share one generator, so changing the order of these steps
 * changes what is drawn.
 */
#include "photos/PhotoPipeline.h"

#include "inventory/Listing.h"
#include "photos/ImageProcessing.h"
#include "util/Job.h"
#include "util/Settings.h"
#include "util/Trace.h"

#include <algorithm>
#include <system_error>

namespace torvela {
namespace {

constexpr std::string_view kNamePool =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-AEIOUaeiou1234567890";
// 52 letters, 10 digits, 2 signs and 20 repeats. Adding or dropping a symbol would shift the odds,
// so it stops the build.
static_assert(kNamePool.size() == 84);

constexpr long long kDefaultSizeHint = 1000;

// Ignores a failed removal, so that callers can still report the failure that led here. A file
// that was never created is no error either.
void removeQuietly(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

using Clock = std::chrono::steady_clock;

} // namespace

// Stops at the first setting that cannot be read and returns its error. The group 1 time-outs and
// the stop token keep their defaults; the caller sets them.
Result<PhotoOptions> PhotoOptions::fromSettings(const Settings& settings) {
    PhotoOptions o;
    auto maxBytes = settings.wholeNumber("photo_max_bytes");
    if (!maxBytes)
        return maxBytes.error();
    o.maxBytes = *maxBytes;
    auto deadline = settings.seconds("photo_deadline_s");
    if (!deadline)
        return deadline.error();
    o.deadline = *deadline;
    auto lowSpeedBytes = settings.wholeNumber("photo_low_speed_bytes");
    if (!lowSpeedBytes)
        return lowSpeedBytes.error();
    o.lowSpeedBytes = static_cast<long>(*lowSpeedBytes);
    auto lowSpeedTime = settings.seconds("photo_low_speed_s");
    if (!lowSpeedTime)
        return lowSpeedTime.error();
    o.lowSpeedTime = *lowSpeedTime;
    return o;
}

HttpOptions PhotoPipeline::requestOptions(long long group, Clock::time_point deadline) const {
    HttpOptions o = group == 1 ? m_options.group1 : m_http.options();
    // The stricter bound wins on both counts: the higher minimum speed here, the shorter stall
    // time below.
    o.lowSpeedBytes = std::max(o.lowSpeedBytes, m_options.lowSpeedBytes);
    o.stallTimeout = std::min(o.stallTimeout, m_options.lowSpeedTime);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // What the probe used up is gone: with 30 s for the photo and 12 s spent probing, the download
    // gets 18 s. Once the time has run out the difference is zero or negative, so it is raised to
    // 1 ms.
    o.deadline = std::max(left, std::chrono::milliseconds(1));
    o.maxBodyBytes = m_options.maxBytes;
    o.stop = m_options.stop;
    return o;
}

std::string randomFileStem(RandomSource& rng) {
    const auto length = rng.uniformInt(8, 14);
    std::string out;
    for (long long i = 0; i < length; ++i)
        out += kNamePool[static_cast<size_t>(rng.uniformInt(0, static_cast<long long>(kNamePool.size()) - 1))];
    return out;
}

// Keeps only a reference to rng, which must outlive the pipeline.
PhotoPipeline::PhotoPipeline(HttpClient http, std::filesystem::path saveFolder, std::string linkImages,
                             RandomSource& rng, PhotoOptions options)
    : m_http(std::move(http)), m_saveFolder(std::move(saveFolder)), m_linkImages(std::move(linkImages)), m_rng(rng),
      m_options(options) {}

// Plain concatenation: any slash between the two must come from m_linkImages or the entry.
std::string PhotoPipeline::photoAddress(const std::string& entry, long long group) const {
    return group == 9 ? m_linkImages + entry : entry;
}

std::vector<std::string> PhotoPipeline::choosePhotos(const std::vector<std::string>& photos) {
    const auto k = static_cast<size_t>(m_rng.uniformInt(5, 8));
    // With 6 entries, a draw of 7 keeps all six in order, while a draw of 5 samples five of them.
    if (photos.size() <= k)
        return photos;
    return sample(m_rng, photos, k);
}

Result<std::vector<std::filesystem::path>> PhotoPipeline::photoSet(const Listing& listing) {
    const Json* photos = listing.find("imagenes");
    if (!photos || !photos->is_array())
        return makeError("listing", "La propiedad " + listing.display("id_mls") + " no tiene una lista de imágenes");
    auto group = listing.wholeNumber("id_grupo");
    if (!group)
        return makeError("listing", "La propiedad " + listing.display("id_mls") + ": el grupo «" +
                                        listing.display("id_grupo") + "» no es un número");
    std::vector<std::string> entries;
    // An entry that is not a string still counts in the draw and can take one of the chosen
    // places.
    for (const auto& e : *photos)
        entries.push_back(e.is_string() ? e.get<std::string>() : std::string()); // not an address: left out
    return fetchPhotos(choosePhotos(entries), *group, listing.display("id_mls"));
}

Result<std::vector<std::filesystem::path>> PhotoPipeline::fetchPhotos(const std::vector<std::string>& chosen,
                                                                      long long group, std::string_view mlsId) {
    const std::string baseName = randomFileStem(m_rng);
    std::vector<std::filesystem::path> paths;
    // Declared outside the loop because a failed probe leaves it untouched: if photo 1 reported
    // 250000 and the probe of photo 2 fails, photo 2 uses 250000 too.
    std::optional<long long> hint = kDefaultSizeHint;
    int n = 1;
    for (const auto& entry : chosen) {
        // Stopping returns an error instead of the paths so far, but photos already renamed stay
        // in the folder.
        if (m_options.stop.stop_requested())
            return stoppedError();
        const std::string url = photoAddress(entry, group);
        const auto deadline = Clock::now() + m_options.deadline;
        if (group == 9) {
            hint = kDefaultSizeHint;
        } else if (auto probe = m_http.probe(url, requestOptions(group, deadline))) {
            hint = probe->contentLength; // none when the server sends no Content-Length
        } else if (isStopped(probe.error())) {
            // Any other probe error is passed over, and the download is still tried.
            return probe.error();
        }
        auto path = fetchPhoto(url, n, mlsId, hint, group, baseName, deadline);
        if (!path)
            return path.error();
        if (*path)
            paths.push_back(**path);
        ++n;
    }
    return paths;
}

Result<std::optional<std::filesystem::path>>
PhotoPipeline::fetchPhoto(const std::string& url, int n, std::string_view /*id_mls*/, std::optional<long long> sizeHint,
                          long long group, const std::string& baseName, std::optional<Clock::time_point> deadline) {
    const std::filesystem::path path = m_saveFolder / (baseName + "-" + std::to_string(n) + ".jpg");
    // Downloaded and processed beside the target and renamed over it once kept, so that a photo
    // that fails or is stopped leaves no file.
    std::filesystem::path partial = path;
    // Appended without a separator, giving a name like x-2.jpg.part in the same folder, so the
    // rename stays within one directory.
    partial += ".part";
    const auto options = requestOptions(group, deadline.value_or(Clock::now() + m_options.deadline));
    auto response = m_http.getToFile(url, partial, options);
    if (!response) {
        removeQuietly(partial);
        // Tested before the group, so that a stop is never traced as a lost photo.
        if (isStopped(response.error()))
            return response.error();
        if (group == 9)
            return makeError("photo", response.error().message);
        trace(response.error().code == "timeout" ? "Timed Out! " + url : response.error().message);
        return std::optional<std::filesystem::path>();
    }
    // An error page is never kept as a photo, whatever the group.
    if (group == 1 ? response->status / 100 != 2 : response->status != 200) {
        // Group 1 accepts any 2xx status, the others only 200, so a 206 passes for group 1 alone.
        // A refused status skips just this photo, even for group 9.
        removeQuietly(partial);
        trace("No se pudo recuperar la imagen.");
        return std::optional<std::filesystem::path>();
    }
    trace("Imagen descargada:  " + path.string());
    if (prepareListingPhoto(partial, sizeHint, m_rng) == PhotoOutcome::NotAnImage) {
        removeQuietly(partial);
        trace("El archivo descargado no es una imagen y no se subirá: " + url);
        return std::optional<std::filesystem::path>();
    }
    std::error_code ec;
    // Replaces a file already at the target path.
    std::filesystem::rename(partial, path, ec);
    if (ec) {
        removeQuietly(partial);
        auto message = "No se pudo guardar la imagen " + path.string() + ": " + ec.message();
        if (group == 9)
            return makeError("photo", message);
        trace(message);
        return std::optional<std::filesystem::path>();
    }
    return std::optional<std::filesystem::path>(path);
}

} // namespace torvela
