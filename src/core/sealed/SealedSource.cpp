/*
 * Hands out the bytes of a sealed data file piece by piece, whether they come from memory, a file
 * on disk or a ByteStream. Each factory sets up one kind of source, and next() and rewind() find
 * the kind again by looking for a stream first, then an open file, with memory as what is left. An
 * empty piece marks the end, which is how readAll() knows when to stop.
 */
#include "sealed/SealedSource.h"

#include <algorithm>
#include <fstream>

namespace torvela {

struct SealedSource::Impl {
    static constexpr std::size_t kPiece = 1u << 20;

    // A view, not a copy: the bytes given to fromMemory() must outlive this source.
    std::string_view memory;
    std::size_t offset = 0;
    std::ifstream file;
    std::unique_ptr<char[]> buffer;
    std::filesystem::path path;
    std::unique_ptr<ByteStream> stream;
};

SealedSource::SealedSource(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defaulted here rather than in the header because destroying the unique_ptr needs Impl to be
// complete.
SealedSource::SealedSource(SealedSource&&) noexcept = default;
SealedSource& SealedSource::operator=(SealedSource&&) noexcept = default;
SealedSource::~SealedSource() = default;

SealedSource SealedSource::fromMemory(std::string_view bytes) {
    auto impl = std::make_unique<Impl>();
    impl->memory = bytes;
    return SealedSource(std::move(impl));
}

Result<SealedSource> SealedSource::fromFile(const std::filesystem::path& path) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    std::error_code ec;
    // With `ec` a failed check gives false instead of throwing; a folder is refused here too.
    if (!std::filesystem::is_regular_file(path, ec))
        return makeError("io", "No se pudo abrir " + path.string());
    impl->file.open(path, std::ios::binary);
    if (!impl->file)
        return makeError("io", "No se pudo abrir " + path.string());
    impl->buffer = std::make_unique_for_overwrite<char[]>(Impl::kPiece);
    return SealedSource(std::move(impl));
}

SealedSource SealedSource::fromStream(std::unique_ptr<ByteStream> stream) {
    auto impl = std::make_unique<Impl>();
    impl->stream = std::move(stream);
    return SealedSource(std::move(impl));
}

Result<std::string_view> SealedSource::next() {
    Impl& s = *m_impl;
    if (s.stream)
        return s.stream->next();
    if (!s.file.is_open()) {
        // 2.5 MiB in memory come out as 1 MiB, 1 MiB and 0.5 MiB; then n is 0 and the empty view
        // tells the end.
        std::size_t n = std::min<std::size_t>(Impl::kPiece, s.memory.size() - s.offset);
        std::string_view out = s.memory.substr(s.offset, n);
        s.offset += n;
        return out;
    }
    s.file.read(s.buffer.get(), static_cast<std::streamsize>(Impl::kPiece));
    // Only bad() is an error: a last, short read also sets the fail bit, yet its gcount() bytes
    // are valid.
    if (s.file.bad())
        return makeError("io", "No se pudo leer " + s.path.string());
    const auto n = static_cast<std::size_t>(s.file.gcount());
    s.offset += n;
    return std::string_view(s.buffer.get(), n);
}

Result<void> SealedSource::rewind() {
    if (m_impl->stream)
        return m_impl->stream->rewind();
    m_impl->offset = 0;
    if (m_impl->file.is_open()) {
        // Reading to the end leaves the fail bit set, and seekg() would fail with it.
        m_impl->file.clear();
        m_impl->file.seekg(0);
        if (!m_impl->file)
            return makeError("io", "No se pudo leer " + m_impl->path.string());
    }
    return {};
}

Result<std::string> SealedSource::readAll() {
    if (auto r = rewind(); !r)
        return r.error();
    std::string all;
    for (;;) {
        auto piece = next();
        if (!piece)
            return piece.error();
        if (piece->empty())
            return all;
        all.append(*piece);
    }
}

} // namespace torvela
