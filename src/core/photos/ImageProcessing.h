#pragma once

#include "util/Random.h"

#include <filesystem>
#include <optional>

namespace torvela {

enum class PhotoOutcome {
    Resized,          // rewritten in place as an RGB (or grey or CMYK) JPEG 890 to 900 pixels high
    KeptAsDownloaded, // an image, left exactly as downloaded (no size hint, or it could not be resized or saved)
    NotAnImage,       // not a photo we can open: it is not uploaded
};

// Opens the downloaded file as an image; RGBA and palette images become RGB. With a size hint, the
// image is resampled with Lanczos 3 to a height drawn from 890 to 900 pixels and the width that
// keeps its proportions (the fraction dropped), and saved over the file as JPEG at the encoder's
// default quality. Without one, nothing is saved. Only the size, the colour mode and the encoding
// change; metadata other than the colour profile and the orientation is not carried over.
PhotoOutcome prepareListingPhoto(const std::filesystem::path& file, std::optional<long long> sizeHint,
                                 RandomSource& rng);

} // namespace torvela
