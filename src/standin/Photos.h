#pragma once

#include "util/Result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace torvela::standin {

// The listing photos: made once, then every listing's addresses point at one of these by name
// ("fotos/<variant>/<id_mls>-<n>.jpg" under link_images).
struct PhotoVariant {
    enum class Kind {
        Jpeg,       // a real JPEG
        PalettePng, // a palette PNG served under a .jpg name
        Streamed,   // a JPEG sent in chunks, without Content-Length
        Missing,    // answered with 404
    };
    std::string name;
    Kind kind;
    int width;
    int height;
};

const std::vector<PhotoVariant>& photoVariants();
const PhotoVariant* findPhotoVariant(std::string_view name);

// The file that holds a variant's bytes (none for Missing).
std::filesystem::path photoFile(const std::filesystem::path& photoDir, const PhotoVariant& variant);

// Makes the files of every variant in `photoDir` unless they are there already.
Result<void> ensurePhotos(const std::filesystem::path& photoDir);
// A square agent picture (300 x 300 JPEG) at `file` unless it is there already.
Result<void> ensurePicture(const std::filesystem::path& file, int hue);

} // namespace torvela::standin
