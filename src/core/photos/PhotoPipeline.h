#pragma once

#include "service/HttpClient.h"
#include "util/Random.h"
#include "util/Result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace torvela {

class Listing;
class Settings;

// A fresh base name for one listing's photo files: 8 to 14 symbols, each drawn from the letters,
// the digits and "_-AEIOUaeiou1234567890" (so vowels and digits come twice as often).
std::string randomFileStem(RandomSource& rng);

struct PhotoOptions {
    // Group 1 photos are fetched with these time-outs.
    HttpOptions group1{std::chrono::seconds(2), std::chrono::seconds(4)};
    // Bounds on every photo request (the size probe and the download), for every group.
    long long maxBytes = 40ll << 20;               // a larger body is abandoned as it arrives
    std::chrono::milliseconds deadline{30000};     // the probe and the download of one photo together
    long lowSpeedBytes = 1024;                     // slower than this a second…
    std::chrono::milliseconds lowSpeedTime{10000}; // …for this long is abandoned
    // A stop ends the run: the download under way is abandoned and its partial file removed.
    std::stop_token stop{};

    // The bounds from the settings photo_max_bytes, photo_deadline_s, photo_low_speed_bytes and
    // photo_low_speed_s; a value out of its bounds is an error naming its key.
    [[nodiscard]] static Result<PhotoOptions> fromSettings(const Settings& settings);
};

// Fetches and re-encodes the photos of one listing into the photo working folder, one after the
// other on the caller's thread. Files are named <base>-<n>.jpg and are never deleted.
class PhotoPipeline {
public:
    PhotoPipeline(HttpClient http, std::filesystem::path saveFolder, std::string linkImages, RandomSource& rng,
                  PhotoOptions options = {});

    // The listing's photo set: `imagenes` and `groupId` of the record (an error when they cannot be
    // read). Group 9's fetch errors are errors; every other failure only leaves a photo out.
    Result<std::vector<std::filesystem::path>> photoSet(const Listing& listing);

    // Five to eight entries drawn: all of them in order when there are no more, otherwise a random
    // sample in random order.
    std::vector<std::string> choosePhotos(const std::vector<std::string>& imagenes);

    // Fetches the chosen entries under a new base name, numbered from 1 in order; a photo that
    // fails keeps its number. Returns the paths obtained, in order.
    Result<std::vector<std::filesystem::path>> fetchPhotos(const std::vector<std::string>& chosen, long long group,
                                                           std::string_view mlsId = {});

    // One photo: downloads it to <base>-<n>.jpg, processes it and returns the path, or nothing when
    // it could not be fetched (a non-2xx answer, a time-out, a body over the cap) or is not an image;
    // nothing else is left under the photo's name. For group 9 a fetch error is an error; a stop is
    // an error (code "stopped") for every group. `deadline`: when the photo's time runs out (by
    // default, the configured deadline from now).
    Result<std::optional<std::filesystem::path>>
    fetchPhoto(const std::string& url, int n, std::string_view mlsId, std::optional<long long> sizeHint,
               long long group, const std::string& baseName,
               std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

    // Group 9 entries are relative to linkImages; all others are full addresses.
    std::string photoAddress(const std::string& entry, long long group) const;

private:
    // The options of one photo request: the group's time-outs within the photo's bounds.
    HttpOptions requestOptions(long long group, std::chrono::steady_clock::time_point deadline) const;

    HttpClient m_http;
    std::filesystem::path m_saveFolder;
    std::string m_linkImages;
    RandomSource& m_rng;
    PhotoOptions m_options;
};

} // namespace torvela
