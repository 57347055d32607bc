#pragma once

#include "inventory/Listing.h"
#include "sealed/Buffer.h"
#include "util/Result.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace torvela {

// Streaming reader of a JSON array of Listing records: the text is fed in pieces of any size and
// each record is handed to the sink as soon as it is complete, so a whole inventory is never held
// as text or as a JSON tree. It accepts exactly the JSON that nlohmann::json accepts (RFC 8259,
// UTF-8 checked, a leading byte-order mark skipped, numbers converted the same way) and requires
// the top-level value to be an array of objects.
class ListingParser {
public:
    using Sink = std::function<void(Listing&&)>;

    explicit ListingParser(Sink sink);

    // Bytes of zeros that feedPadded() needs after a piece.
    static constexpr std::size_t kPadding = 64;

    // Feeds the next piece of text. Returns false once the text is known to be invalid.
    bool feed(std::string_view piece);
    // The same for a piece followed in memory by kPadding zero bytes: parsed where it lies, only
    // a record cut by the piece's end being copied.
    bool feedPadded(std::string_view piece);
    // Declares the end of the text; an error when it is not a complete array of objects.
    Result<void> finish();

    std::size_t count() const { return m_count; }
    bool failed() const { return !m_error.empty(); }

private:
    enum class State { Begin, FirstElement, NextElement, Element, End };
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // Parses base[pos, len) (zero bytes must follow) until the text runs out or, at a record
    // boundary, `stopAt` is reached; gives the position reached. `origin`: offset of base[0].
    std::size_t runOn(const char* base, std::size_t len, std::size_t pos, std::size_t stopAt, std::size_t origin);
    void keepRest(std::string_view piece, std::size_t from, std::size_t origin);
    void fail(std::string message);

    Sink m_sink;
    Buffer m_buf; // pending text (size m_len), followed by zero padding in its capacity
    std::size_t m_len = 0;
    std::size_t m_pos = 0;
    std::size_t m_consumed = 0; // offset of m_buf[0] in the whole text
    State m_state = State::Begin;
    std::size_t m_count = 0;
    std::string m_error;

    // Scratch space reused across records.
    ListingBuilder m_builder;
    std::string m_key;
    std::string m_text;
    std::vector<Listing::KeyId> m_shape;        // keys of the previous record, in order
    std::vector<std::string_view> m_shapeNames; // their names
};

} // namespace torvela
