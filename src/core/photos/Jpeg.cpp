#include "photos/Jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>

#include <jpeglib.h>
// after jpeglib.h, which it needs
#include <jerror.h>

namespace torvela {
namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to the
// call that armed the trap. Code between arming and the jump holds no C++ objects that need
// destroying, so the jump skips nothing.
struct ErrorTrap {
    jpeg_error_mgr manager; // first, so that libjpeg's pointer to it is a pointer to the trap
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    bool endedEarly = false;
};

[[noreturn]] void jumpOnError(j_common_ptr info) {
    auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
    info->err->format_message(info, trap->message);
    std::longjmp(trap->jump, 1);
}

// Warnings are not failures (stray bytes between segments are common in cameras' files), and the
// console is not the place for libjpeg's own English. A file that ends before its last pixel is
// noted: libjpeg would make up grey rows, but such a photo counts as one that cannot be read.
void onMessage(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
        auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
        if (!trap->endedEarly)
            info->err->format_message(info, trap->message);
        trap->endedEarly = true;
    }
}

void arm(ErrorTrap& trap) {
    jpeg_std_error(&trap.manager);
    trap.manager.error_exit = jumpOnError;
    trap.manager.emit_message = onMessage;
}

std::optional<unsigned> readUnsigned(std::string_view data, size_t at, size_t size, bool littleEndian) {
    if (at > data.size() || data.size() - at < size)
        return std::nullopt;
    unsigned value = 0;
    for (size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[at + (littleEndian ? size - 1 - i : i)]);
        value = (value << 8) | byte;
    }
    return value;
}

constexpr std::string_view kExifHeader("Exif\0\0", 6);
constexpr unsigned kOrientationTag = 0x0112;
constexpr unsigned kShortType = 3;

} // namespace

int exifOrientation(std::string_view app1) {
    if (app1.substr(0, kExifHeader.size()) != kExifHeader)
        return 0;
    const std::string_view tiff = app1.substr(kExifHeader.size());
    bool little = false;
    if (tiff.substr(0, 2) == "II")
        little = true;
    else if (tiff.substr(0, 2) != "MM")
        return 0;
    auto u16 = [&](size_t at) { return readUnsigned(tiff, at, 2, little); };
    auto u32 = [&](size_t at) { return readUnsigned(tiff, at, 4, little); };
    const auto magic = u16(2);
    const auto ifd = u32(4);
    if (magic != 42u || !ifd)
        return 0;
    const auto entries = u16(*ifd);
    if (!entries)
        return 0;
    for (unsigned i = 0; i < *entries; ++i) {
        const size_t entry = *ifd + 2 + static_cast<size_t>(i) * 12;
        const auto tag = u16(entry), type = u16(entry + 2), count = u32(entry + 4), value = u16(entry + 8);
        if (!tag || !type || !count || !value)
            return 0;
        if (*tag == kOrientationTag)
            return *type == kShortType && *count >= 1 && *value >= 1 && *value <= 8 ? static_cast<int>(*value) : 0;
    }
    return 0;
}

std::string exifWithOrientation(int orientation) {
    std::string out(kExifHeader);
    // Big-endian TIFF header, the first directory right after it, holding a single SHORT entry.
    // clang-format off
    const unsigned char tiff[] = {
        'M', 'M', 0, 42, 0, 0, 0, 8,                                   // byte order, magic, first directory
        0, 1,                                                          // one entry:
        0x01, 0x12, 0, kShortType, 0, 0, 0, 1,                         //   orientation, SHORT, one value
        0, static_cast<unsigned char>(orientation), 0, 0, 0, 0, 0, 0}; //   the value; no next directory
    // clang-format on
    out.append(reinterpret_cast<const char*>(tiff), sizeof tiff);
    return out;
}

// ---------------------------------------------------------------------------------------------

struct JpegReader::State {
    ErrorTrap trap;
    jpeg_decompress_struct info{};
    std::string_view bytes;
    bool created = false;
    bool headerRead = false;
    std::string error;

    ~State() {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

JpegReader::JpegReader(std::string_view bytes) : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.bytes = bytes;
    arm(s.trap);
    s.info.err = &s.trap.manager;
    if (setjmp(s.trap.jump)) {
        s.error = s.trap.message;
        return;
    }
    jpeg_create_decompress(&s.info);
    s.created = true;
}

JpegReader::~JpegReader() = default;

bool JpegReader::readHeader() {
    State& s = *m_state;
    if (!s.created || s.bytes.empty())
        return false;
    if (setjmp(s.trap.jump)) {
        s.error = s.trap.message;
        return false;
    }
    jpeg_mem_src(&s.info, reinterpret_cast<const unsigned char*>(s.bytes.data()),
                 static_cast<unsigned long>(s.bytes.size()));
    jpeg_save_markers(&s.info, JPEG_APP0 + 1, 0xFFFF); // EXIF, for the orientation
    jpeg_save_markers(&s.info, JPEG_APP0 + 2, 0xFFFF); // the colour profile
    jpeg_read_header(&s.info, TRUE);
    if (s.info.jpeg_color_space == JCS_GRAYSCALE && s.info.num_components == 1)
        s.info.out_color_space = JCS_GRAYSCALE;
    else if ((s.info.jpeg_color_space == JCS_YCbCr || s.info.jpeg_color_space == JCS_RGB) && s.info.num_components == 3)
        s.info.out_color_space = JCS_RGB;
    else
        return false;
    s.headerRead = true;
    return true;
}

int JpegReader::width() const {
    return static_cast<int>(m_state->info.image_width);
}
int JpegReader::height() const {
    return static_cast<int>(m_state->info.image_height);
}
int JpegReader::bands() const {
    return m_state->info.out_color_space == JCS_GRAYSCALE ? 1 : 3;
}
const std::string& JpegReader::error() const {
    return m_state->error;
}

JpegMetadata JpegReader::metadata() const {
    State& s = *m_state;
    JpegMetadata out;
    if (!s.headerRead)
        return out;
    for (jpeg_saved_marker_ptr marker = s.info.marker_list; marker; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1)
            continue;
        const int orientation = exifOrientation({reinterpret_cast<const char*>(marker->data), marker->data_length});
        if (orientation) {
            out.orientation = orientation;
            break;
        }
    }
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    // Reads only the saved markers; a malformed profile is reported as a warning and skipped.
    if (jpeg_read_icc_profile(&s.info, &icc, &iccLength) && icc) {
        out.iccProfile.assign(icc, icc + iccLength);
        std::free(icc);
    }
    if (s.info.saw_JFIF_marker) {
        out.densityUnit = s.info.density_unit;
        out.xDensity = s.info.X_density;
        out.yDensity = s.info.Y_density;
    }
    return out;
}

bool JpegReader::decode(std::uint8_t* pixels, RowFeed& feed) {
    State& s = *m_state;
    if (!s.headerRead) {
        feed.abort();
        return false;
    }
    if (setjmp(s.trap.jump)) {
        s.error = s.trap.message;
        feed.abort();
        return false;
    }
    jpeg_start_decompress(&s.info);
    const size_t rowBytes = static_cast<size_t>(s.info.output_width) * static_cast<size_t>(s.info.output_components);
    constexpr JDIMENSION kChunk = 16; // one row of 4:2:0 blocks
    JSAMPROW rows[kChunk];
    while (s.info.output_scanline < s.info.output_height) {
        const JDIMENSION at = s.info.output_scanline;
        const JDIMENSION count = std::min(kChunk, s.info.output_height - at);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = pixels + static_cast<size_t>(at + i) * rowBytes;
        jpeg_read_scanlines(&s.info, rows, count);
        feed.publish(static_cast<int>(s.info.output_scanline));
    }
    jpeg_finish_decompress(&s.info);
    if (s.trap.endedEarly) {
        s.error = s.trap.message;
        return false; // every row was published: the resampler is not left waiting
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

// Collects the encoded file in a string. (libjpeg's own memory destination frees and replaces
// its buffer as it grows and only reports the final one at the end, so an encoding that stops
// half-way would leave a dangling pointer behind.)
struct StringDestination {
    jpeg_destination_mgr manager; // first, so that libjpeg's pointer to it is a pointer to this
    std::string out;
    bool outOfMemory = false;
    JOCTET chunk[16384];

    void keep(size_t size) {
        try {
            out.append(reinterpret_cast<const char*>(chunk), size);
        } catch (const std::bad_alloc&) {
            outOfMemory = true; // reported by finish(); the C code in between must not be unwound
        }
    }
    static StringDestination& of(j_compress_ptr info) { return *reinterpret_cast<StringDestination*>(info->dest); }
    static void init(j_compress_ptr info) {
        StringDestination& d = of(info);
        d.manager.next_output_byte = d.chunk;
        d.manager.free_in_buffer = sizeof d.chunk;
    }
    static boolean empty(j_compress_ptr info) {
        StringDestination& d = of(info);
        d.keep(sizeof d.chunk);
        init(info);
        return TRUE;
    }
    static void term(j_compress_ptr info) {
        StringDestination& d = of(info);
        d.keep(sizeof d.chunk - d.manager.free_in_buffer);
    }
};

struct JpegWriter::State {
    ErrorTrap trap;
    jpeg_compress_struct info{};
    StringDestination destination;
    bool created = false;
    bool started = false;
    std::string error;

    ~State() {
        if (created)
            jpeg_destroy_compress(&info);
    }
};

JpegWriter::JpegWriter() : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    arm(s.trap);
    s.info.err = &s.trap.manager;
    if (setjmp(s.trap.jump)) {
        s.error = s.trap.message;
        return;
    }
    jpeg_create_compress(&s.info);
    s.created = true;
}

JpegWriter::~JpegWriter() = default;

const std::string& JpegWriter::error() const {
    return m_state->error;
}

bool JpegWriter::start(int width, int height, int bands, const JpegMetadata& metadata) {
    State& s = *m_state;
    if (!s.created || s.started || width < 1 || height < 1 || (bands != 1 && bands != 3))
        return false;
    // Built before the trap is armed: the jump must not skip its destructor.
    const std::string exif = metadata.orientation ? exifWithOrientation(metadata.orientation) : std::string();
    if (setjmp(s.trap.jump)) {
        s.error = s.trap.message;
        return false;
    }
    s.destination.manager.init_destination = &StringDestination::init;
    s.destination.manager.empty_output_buffer = &StringDestination::empty;
    s.destination.manager.term_destination = &StringDestination::term;
    s.info.dest = &s.destination.manager;
    s.info.image_width = static_cast<JDIMENSION>(width);
    s.info.image_height = static_cast<JDIMENSION>(height);
    s.info.input_components = bands;
    s.info.in_color_space = bands == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&s.info);
    jpeg_set_quality(&s.info, 75, TRUE);
    if (metadata.densityUnit || metadata.xDensity || metadata.yDensity) {
        s.info.density_unit = static_cast<UINT8>(metadata.densityUnit);
        s.info.X_density = static_cast<UINT16>(std::max(metadata.xDensity, 1));
        s.info.Y_density = static_cast<UINT16>(std::max(metadata.yDensity, 1));
    }
    jpeg_start_compress(&s.info, TRUE);
    if (!exif.empty())
        jpeg_write_marker(&s.info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                          static_cast<unsigned int>(exif.size()));
    if (!metadata.iccProfile.empty())
        jpeg_write_icc_profile(&s.info, metadata.iccProfile.data(),
                               static_cast<unsigned int>(metadata.iccProfile.size()));
    s.started = true;
    return true;
}

bool JpegWriter::writeRow(const std::uint8_t* row) {
    State& s = *m_state;
    if (!s.started)
        return false;
    if (setjmp(s.trap.jump)) {
        s.error = s.trap.message;
        s.started = false;
        return false;
    }
    JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
    jpeg_write_scanlines(&s.info, rows, 1);
    return true;
}

std::string JpegWriter::finish() {
    State& s = *m_state;
    if (!s.started)
        return {};
    s.started = false;
    if (setjmp(s.trap.jump)) {
        s.error = s.trap.message;
        return {};
    }
    jpeg_finish_compress(&s.info);
    if (s.destination.outOfMemory) {
        s.error = "out of memory";
        return {};
    }
    return std::move(s.destination.out);
}

} // namespace torvela
