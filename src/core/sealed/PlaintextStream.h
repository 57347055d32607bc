#pragma once

#include "sealed/Buffer.h"
#include "sealed/SealedSource.h"
#include "util/Result.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace torvela {

// The plaintext of a sealed data file (base64 of {"iv": b64, "data": b64 of AES-CBC ciphertext})
// while the file is read: the outer text is followed member by member and the ciphertext decoded
// and decrypted as it arrives, on a thread of its own, so that neither the file nor its plaintext
// is held whole (at most a few pieces wait to be taken). The pieces are ASCII and, together, the
// plaintext without its trailing blanks, as unsealDataFile gives it.
//
// A layout this does not follow exactly (escaped member names, several `data` members, \u escapes,
// anything but JSON) ends in Outcome::Fallback: the caller reads the whole file with
// unsealDataFile instead, which decides.
class PlaintextStream {
public:
    enum class Outcome { Ok, Failed, Fallback };
    // Zero bytes after the end of each piece, within its capacity, for readers that scan past it.
    static constexpr std::size_t kPadding = 64;

    // Starts unsealing `source` with the AES key (16, 24 or 32 bytes); `source` must outlive finish().
    PlaintextStream(SealedSource& source, std::string aesKey);
    // Takes what is left and waits for the unsealing thread.
    ~PlaintextStream();
    PlaintextStream(const PlaintextStream&) = delete;
    PlaintextStream& operator=(const PlaintextStream&) = delete;

    // The next piece of plaintext; none once the text has ended (or the unsealing has given up).
    std::optional<Buffer> next();
    // A piece back, so that its memory serves again.
    void recycle(Buffer piece);
    // After next() gave none: waits for the unsealing to end and tells how it ended; error() says
    // why it failed (code "decrypt", or the source's own error).
    Outcome finish();
    const Error& error() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace torvela
