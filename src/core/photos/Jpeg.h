#pragma once

#include "photos/Resample.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace torvela {

// What of a photo's metadata goes along into its re-encoded file: the colour profile, the
// orientation and the pixel density. The camera's EXIF (places, dates, devices), XMP and IPTC do not.
struct JpegMetadata {
    std::vector<std::uint8_t> iccProfile;
    int orientation = 0; // EXIF orientation 1 to 8, 0 when the photo has none
    int densityUnit = 0; // as in the JFIF header; no header when 0 and both densities are 0
    int xDensity = 0;
    int yDensity = 0;
};

// Reads the EXIF orientation out of an APP1 payload ("Exif\0\0" and a TIFF structure); 0 when it
// has none or the payload is not well formed.
int exifOrientation(std::string_view app1);

// An APP1 payload that holds only the orientation.
std::string exifWithOrientation(int orientation);

// Decodes a JPEG held in memory with libjpeg-turbo, to 8-bit grey or RGB rows.
class JpegReader {
public:
    explicit JpegReader(std::string_view bytes);
    ~JpegReader();
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    // Reads the header. False when the data is not a JPEG or decodes to neither grey nor RGB
    // (CMYK): those are left to the general image path.
    bool readHeader();
    int width() const;
    int height() const;
    int bands() const; // 1 or 3
    JpegMetadata metadata() const;

    // Decodes every row into `pixels` (height rows of width * bands bytes), publishing them to
    // `feed` as they come. False, with the feed aborted, on a decoding error; false too for a file
    // that ends before its last row (libjpeg makes those rows up).
    bool decode(std::uint8_t* pixels, RowFeed& feed);
    const std::string& error() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Encodes grey or RGB rows as a baseline JPEG at the encoder's default quality (75, 4:2:0).
class JpegWriter {
public:
    JpegWriter();
    ~JpegWriter();
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;

    bool start(int width, int height, int bands, const JpegMetadata& metadata);
    bool writeRow(const std::uint8_t* row);
    // The finished file; empty when anything failed.
    std::string finish();
    const std::string& error() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace torvela
