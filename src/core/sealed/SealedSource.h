#pragma once

#include "util/Result.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace torvela {

// Bytes that arrive from elsewhere (a download), in order.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // The next bytes (empty at the end), valid until the next call.
    virtual Result<std::string_view> next() = 0;
    // Back to the first byte.
    virtual Result<void> rewind() = 0;
};

// Where a sealed data file's bytes come from: memory, a file read in pieces, or a stream.
class SealedSource {
public:
    static SealedSource fromMemory(std::string_view bytes);
    static Result<SealedSource> fromFile(const std::filesystem::path& path);
    static SealedSource fromStream(std::unique_ptr<ByteStream> stream);

    SealedSource(SealedSource&&) noexcept;
    SealedSource& operator=(SealedSource&&) noexcept;
    ~SealedSource();

    // The next bytes (empty at the end), valid until the next call. A file is read a piece at a
    // time into one buffer; memory is handed out as it is.
    Result<std::string_view> next();
    // Back to the first byte.
    Result<void> rewind();
    // Every byte, from the first.
    Result<std::string> readAll();

private:
    struct Impl;
    explicit SealedSource(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace torvela
