#pragma once

#include "inventory/Listing.h"
#include "util/Result.h"

#include <cstddef>
#include <filesystem>
#include <functional>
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

// Receives the records of a group in file order. reset() forgets what this group has delivered
// so far: the unsealing starts over on the slower exact path (unusual file layouts).
class ListingSink {
public:
    virtual ~ListingSink() = default;
    virtual void add(Listing&& listing) = 0;
    virtual void reset() = 0;
};

// Unseals a group inventory file and parses its records into `sink`, streaming: neither the file,
// its plaintext nor a JSON tree is held whole, and unsealing (one thread) overlaps parsing (the
// calling thread). The outcome is exactly that of unsealDataFile followed by parsing the text as a JSON
// array of objects: code "decrypt" for every failure of unsealDataFile (checked over the whole file,
// also when the JSON fails earlier), code "json" when the text is not an array of objects.
Result<void> unsealListings(SealedSource& source, std::string_view passphrase, ListingSink& sink);

} // namespace torvela
