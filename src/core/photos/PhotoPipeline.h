#pragma once

#include "service/HttpClient.h"
#include "util/Random.h"
#include "util/Result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvela {

class Listing;

// A fresh base name for one listing's photo files: 8 to 14 symbols, each drawn from the letters,
// the digits and "_-AEIOUaeiou1234567890" (so vowels and digits come twice as often).
std::string randomFileStem(RandomSource& rng);

struct PhotoOptions {
    // Group 1 photos are fetched with these time-outs, and written whatever the answer's status.
    HttpOptions group1{std::chrono::seconds(2), std::chrono::seconds(4)};
};

// Fetches and re-encodes the photos of one listing into the photo working folder, one after the
// other on the caller's thread. Files are named <base>-<n>.jpg and are never deleted.
class PhotoPipeline {
public:
    PhotoPipeline(HttpClient http, std::filesystem::path saveFolder, std::string link_images, RandomSource& rng,
                  PhotoOptions options = {});

    // The listing's photo set: `imagenes` and `id_grupo` of the record (an error when they cannot be
    // read). Group 9's fetch errors are errors; every other failure only leaves a photo out.
    Result<std::vector<std::filesystem::path>> photoSet(const Listing& listing);

    // Five to eight entries drawn: all of them in order when there are no more, otherwise a random
    // sample in random order.
    std::vector<std::string> choosePhotos(const std::vector<std::string>& imagenes);

    // Fetches the chosen entries under a new base name, numbered from 1 in order; a photo that
    // fails keeps its number. Returns the paths obtained, in order.
    Result<std::vector<std::filesystem::path>> fetchPhotos(const std::vector<std::string>& chosen, long long group,
                                                           std::string_view id_mls = {});

    // One photo: downloads it to <base>-<n>.jpg, processes it and returns the path, or nothing when
    // it could not be fetched or is not an image. For group 9 a fetch error is an error.
    Result<std::optional<std::filesystem::path>> fetchPhoto(const std::string& url, int n, std::string_view id_mls,
                                                            std::optional<long long> sizeHint, long long group,
                                                            const std::string& baseName);

    // Group 9 entries are relative to link_images; all others are full addresses.
    std::string photoAddress(const std::string& entry, long long group) const;

private:
    HttpClient m_http;
    std::filesystem::path m_saveFolder;
    std::string m_linkImages;
    RandomSource& m_rng;
    PhotoOptions m_options;
};

} // namespace torvela
