/*
 * Reads a JSON array of objects that may arrive in pieces and hands each finished record to the
 * sink. feed() and feedPadded() put new text behind what was left over and call runOn(), a state
 * machine that resumes from m_state; Walker checks the grammar and m_builder packs the members. A
 * record cut by the end of a piece is read again from its '{' when more text comes: m_pos is that
 * restart point, m_consumed the offset of the buffer's first byte in the whole text. finish() must
 * follow the last piece, as only there is a missing end an error.
 */
#include "inventory/ListingParser.h"

#include "inventory/Text.h"
#include "sealed/JsonScan.h"
#include "util/Hex.h"
#include "util/JsonDepth.h"
#include "util/Utf8.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace torvela {
namespace {

// It must exceed the furthest look ahead made without testing `end`, such as the second half of a
// surrogate pair.
constexpr std::size_t kPadding = 64; // zero bytes after the text: every scan stops on them

bool isWs(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Passed to the number conversions so that '.' is the decimal point whatever locale the program
// has set.
locale_t cLocale() {
    static locale_t l = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return l;
}

// The grammar walk. Every failure leaves `at` on the offending byte; a failure at or after `end`
// means the text stopped early.
struct Walker {
    const char* p;
    const char* end;
    const char* at = nullptr;
    // Only the pointer is kept, so messages must be literals or otherwise outlive the walker.
    const char* why = "";

    bool fail(const char* where, const char* message) {
        at = where;
        why = message;
        return false;
    }

    void ws() {
        while (isWs(*p))
            ++p;
    }

    // A string starting at '"'; its UTF-8 text goes to `out` when given.
    bool string(std::string* out) {
        ++p; // opening quote
        for (;;) {
            // Plain bytes are copied run by run, and the byte that ended the run picks the branch.
            // At `end` that is a padding zero, which takes the control character branch and so
            // fails exactly at `end`.
            const char* run = findSpecial(p, end);
            if (out)
                out->append(p, static_cast<size_t>(run - p));
            p = run;
            auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                ++p;
                return true;
            }
            if (c == '\\') {
                // \u00XX below U+0800 (accented letters) without the general path.
                if (p[1] == 'u' && p[2] == '0' && p[3] == '0') {
                    int hi = hexDigitValue(p[4]);
                    int lo = hexDigitValue(p[5]);
                    if (hi >= 0 && lo >= 0) {
                        unsigned cp = static_cast<unsigned>(hi * 16 + lo);
                        if (out) {
                            char b[2];
                            if (cp < 0x80) {
                                b[0] = static_cast<char>(cp);
                                out->append(b, 1);
                            } else {
                                b[0] = static_cast<char>(0xC0 | (cp >> 6));
                                b[1] = static_cast<char>(0x80 | (cp & 0x3F));
                                out->append(b, 2);
                            }
                        }
                        p += 6;
                        continue;
                    }
                }
                if (!escape(out))
                    return false;
            } else if (c < 0x20) {
                return fail(p, "carácter de control sin escapar en un texto");
            } else if (!utf8(out)) {
                return false;
            }
        }
    }

    // A string starting at '"'. Without escapes its text is a slice of the input; otherwise it is
    // decoded into `scratch`.
    bool stringView(std::string& scratch, std::string_view& text) {
        const char* begin = p + 1;
        // When the first stop is the closing quote, the view points into the input and lasts as
        // long as that does. Otherwise `p` is still on the opening quote and string() starts over;
        // a view into `scratch` ends with its next use.
        const char* run = findSpecial(begin, end);
        if (*run == '"') {
            text = std::string_view(begin, static_cast<size_t>(run - begin));
            p = run + 1;
            return true;
        }
        scratch.clear();
        if (!string(&scratch))
            return false;
        text = scratch;
        return true;
    }

    // Starts with `p` on the backslash and leaves it after the whole escape. The one-letter
    // escapes set `simple`; 'u' leaves it 0 and goes on to the hex digits.
    bool escape(std::string* out) {
        char c = p[1];
        char simple = 0;
        switch (c) {
        case '"':
            simple = '"';
            break;
        case '\\':
            simple = '\\';
            break;
        case '/':
            simple = '/';
            break;
        case 'b':
            simple = '\b';
            break;
        case 'f':
            simple = '\f';
            break;
        case 'n':
            simple = '\n';
            break;
        case 'r':
            simple = '\r';
            break;
        case 't':
            simple = '\t';
            break;
        case 'u':
            break;
        default:
            return fail(p + 1, "secuencia de escape no válida");
        }
        if (simple) {
            if (out)
                *out += simple;
            p += 2;
            return true;
        }
        std::uint32_t cp;
        if (!hex4(p + 2, cp))
            return false;
        p += 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Tested one byte at a time so that a text cut between the two fails at `end` and
            // counts as incomplete, not as wrong.
            if (p[0] != '\\')
                return fail(p, "sustituto alto sin sustituto bajo");
            if (p[1] != 'u')
                return fail(p + 1, "sustituto alto sin sustituto bajo");
            std::uint32_t low;
            if (!hex4(p + 2, low))
                return false;
            if (low < 0xDC00 || low > 0xDFFF)
                return fail(p, "sustituto alto sin sustituto bajo");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            p += 6;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail(p - 6, "sustituto bajo sin sustituto alto");
        }
        if (out)
            appendUtf8(*out, static_cast<char32_t>(cp));
        return true;
    }

    bool hex4(const char* q, std::uint32_t& cp) {
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            int d = hexDigitValue(q[i]);
            if (d < 0)
                return fail(q + i, "escape \\u incompleto");
            cp = cp * 16 + static_cast<std::uint32_t>(d);
        }
        return true;
    }

    // One multi-byte UTF-8 sequence (RFC 3629).
    bool utf8(std::string* out) {
        auto b = [&](int i) { return static_cast<unsigned char>(p[i]); };
        auto in = [](unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; };
        unsigned char c = b(0);
        int n;
        bool ok;
        // The lead byte sets the range of the second: from 0xA0 after 0xE0 and 0x90 after 0xF0 to
        // refuse overlong forms, up to 0x9F after 0xED to refuse surrogates, up to 0x8F after 0xF4
        // to stay within U+10FFFF. A lone continuation byte falls to the last branch.
        if (in(c, 0xC2, 0xDF)) {
            n = 2;
            ok = in(b(1), 0x80, 0xBF);
        } else if (c == 0xE0) {
            n = 3;
            ok = in(b(1), 0xA0, 0xBF) && in(b(2), 0x80, 0xBF);
        } else if (in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF)) {
            n = 3;
            ok = in(b(1), 0x80, 0xBF) && in(b(2), 0x80, 0xBF);
        } else if (c == 0xED) {
            n = 3;
            ok = in(b(1), 0x80, 0x9F) && in(b(2), 0x80, 0xBF);
        } else if (c == 0xF0) {
            n = 4;
            ok = in(b(1), 0x90, 0xBF) && in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF);
        } else if (in(c, 0xF1, 0xF3)) {
            n = 4;
            ok = in(b(1), 0x80, 0xBF) && in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF);
        } else if (c == 0xF4) {
            n = 4;
            ok = in(b(1), 0x80, 0x8F) && in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF);
        } else {
            return fail(p, "UTF-8 no válido");
        }
        if (!ok) {
            // Point at the first bad byte so that a sequence cut by the end of the text reads as incomplete.
            int i = 1;
            // With 0xE2 0x82 at the end of the text, the loop passes 0x82 and stops on the padding
            // zero, so p + 2 equals `end`.
            while (i < n && in(b(i), 0x80, 0xBF))
                ++i;
            return fail(p + i, "UTF-8 no válido");
        }
        if (out)
            out->append(p, static_cast<size_t>(n));
        p += n;
        return true;
    }

    // Scans a number; `isFloat` tells whether it has a fraction or an exponent.
    bool number(bool& isFloat) {
        isFloat = false;
        if (*p == '-')
            ++p;
        // A leading zero ends the integer part: in "01" the 1 is left over, and the caller refuses
        // it where it expects a ',' or a closing bracket.
        if (*p == '0') {
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            while (*p >= '0' && *p <= '9')
                ++p;
        } else {
            return fail(p, "número no válido");
        }
        // A digit must follow the point; "1." at the end of a piece fails at `end` and so waits
        // for more text.
        if (*p == '.') {
            isFloat = true;
            ++p;
            if (!(*p >= '0' && *p <= '9'))
                return fail(p, "número no válido");
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        if (*p == 'e' || *p == 'E') {
            isFloat = true;
            ++p;
            if (*p == '+' || *p == '-')
                ++p;
            if (!(*p >= '0' && *p <= '9'))
                return fail(p, "número no válido");
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        // A number glued to the end of the text may continue in the next piece.
        if (p >= end)
            return fail(p, "número incompleto");
        return true;
    }

    bool literal(const char* word) {
        // Compared byte by byte, so "tru" at the end of a piece fails at `end` and "trux" on its
        // x.
        size_t n = std::strlen(word);
        for (size_t i = 0; i < n; ++i)
            if (p[i] != word[i])
                return fail(p + i, "literal no válido");
        p += n;
        return true;
    }

    // Any value, validated without building it (for nested arrays and objects). It opens
    // at most `depthLeft` containers inside one another.
    bool skipValue(std::size_t depthLeft) {
        // An explicit stack in place of recursion: each open container costs one byte, not a call
        // frame.
        std::vector<char> stack; // '[' or '{' of each open container
        for (;;) {
            ws();
            // A value.
            char c = *p;
            if (c == '{' || c == '[') {
                // With a depthLeft of 2, "[[1]]" passes and a third '[' fails.
                if (stack.size() >= depthLeft)
                    return fail(p, "anidamiento JSON demasiado profundo");
                ++p;
                ws();
                char close = c == '{' ? '}' : ']';
                // Only right after the opening may the closing bracket stand where a value would.
                // After a comma a value is required, so "[1,]" fails in scalar().
                if (*p == close) {
                    ++p;
                } else {
                    stack.push_back(c);
                    if (c == '{' && !memberKey())
                        return false;
                    continue; // the first element's value
                }
            } else if (!scalar()) {
                return false;
            }
            // After a value: close containers or move to the next element.
            for (;;) {
                if (stack.empty())
                    return true;
                ws();
                char open = stack.back();
                if (*p == ',') {
                    ++p;
                    // The key and its colon are consumed here, so the top of the loop can expect a
                    // value in both kinds of container.
                    if (open == '{') {
                        ws();
                        if (!memberKey())
                            return false;
                    }
                    break;
                }
                // Must match the innermost open bracket, so "[1}" fails. After closing, the same
                // tests run for the container around it.
                if (*p == (open == '{' ? '}' : ']')) {
                    ++p;
                    stack.pop_back();
                    continue;
                }
                return fail(p, "se esperaba ',' o el cierre");
            }
        }
    }

    // `"key" :` inside a nested object.
    bool memberKey() {
        if (*p != '"')
            return fail(p, "se esperaba una clave");
        if (!string(nullptr))
            return false;
        ws();
        if (*p != ':')
            return fail(p, "se esperaba ':'");
        ++p;
        return true;
    }

    bool scalar() {
        bool isFloat;
        switch (*p) {
        case '"':
            return string(nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number(isFloat);
        }
    }
};

} // namespace

ListingParser::ListingParser(Sink sink) : m_sink(std::move(sink)) {
    std::memset(m_buf.extend(kPadding), 0, kPadding);
    m_buf.resize(0);
}

void ListingParser::fail(std::string message) {
    if (m_error.empty())
        m_error = std::move(message);
}

bool ListingParser::feed(std::string_view piece) {
    if (failed())
        return false;
    // Bytes before m_pos are finished with. Dropping them moves the buffer's start forward in the
    // whole text, so m_consumed grows by as much and the positions in messages stay right.
    if (m_pos > 0) {
        m_buf.erasePrefix(m_pos);
        m_len -= m_pos;
        m_consumed += m_pos;
        m_pos = 0;
    }
    m_buf.resize(m_len);
    m_buf.append(piece);
    m_len += piece.size();
    // The appended piece took the place of the old zeros, so they are written again; resize() then
    // leaves them out of the size, behind the text.
    std::memset(m_buf.extend(kPadding), 0, kPadding);
    m_buf.resize(m_len);
    // After `[{"a":1},{"b":` the first record has gone to the sink and m_pos is 9, the second '{'.
    // The next call drops 9 bytes and reads that record from its start.
    m_pos = runOn(m_buf.data(), m_len, m_pos, npos, m_consumed);
    return !failed();
}

// Replaces the buffer with a copy of the piece's unread tail, so the piece itself is not needed
// afterwards. `origin` is the piece's offset in the whole text, hence origin + from for the new
// first byte.
void ListingParser::keepRest(std::string_view piece, std::size_t from, std::size_t origin) {
    m_buf.clear();
    m_buf.append(piece.substr(from));
    m_len = m_buf.size();
    std::memset(m_buf.extend(kPadding), 0, kPadding);
    m_buf.resize(m_len);
    m_pos = 0;
    m_consumed = origin + from;
}

// The piece is scanned where it lies, so kPadding readable zero bytes must follow it in memory.
bool ListingParser::feedPadded(std::string_view piece) {
    if (failed())
        return false;
    const std::size_t origin = m_consumed + m_len; // offset of the piece in the whole text
    if (m_pos == m_len) {
        // Nothing pending: straight from the piece.
        keepRest(piece, runOn(piece.data(), piece.size(), 0, npos, origin), origin);
        return !failed();
    }
    // A record runs across the pieces: finish it on a copy of what is pending followed by the
    // start of the piece, then go on where the piece lies.
    constexpr std::size_t kWindow = 32u << 10;
    m_buf.erasePrefix(m_pos);
    m_consumed += m_pos;
    m_len -= m_pos;
    m_pos = 0;
    const std::size_t pending = m_len;
    const std::size_t window = std::min(piece.size(), kWindow);
    m_buf.append(piece.substr(0, window));
    m_len += window;
    std::memset(m_buf.extend(kPadding), 0, kPadding);
    m_buf.resize(m_len);
    // With `pending` as the limit, runOn() returns between elements once it is past the old bytes.
    // With 100 pending and the record ending at 340, reading goes on at 240 in the piece.
    std::size_t pos = runOn(m_buf.data(), m_len, 0, pending, m_consumed);
    if (failed())
        return false;
    if (pos < pending) {
        // The cut record is longer than the window: take the rest of the piece as well.
        m_pos = pos;
        // The window is in m_buf already, so only what follows it is added.
        feed(piece.substr(window));
        return !failed();
    }
    keepRest(piece, runOn(piece.data(), piece.size(), pos - pending, npos, origin), origin);
    return !failed();
}

Result<void> ListingParser::finish() {
    // Only the closing ']' leads to State::End. Unread bytes give a message with their position;
    // with none left, the list simply ended early.
    if (!failed() && m_state != State::End)
        fail(m_len > m_pos ? "texto JSON no válido cerca de la posición " + std::to_string(m_consumed + m_pos)
                           : std::string("el texto JSON termina antes de cerrar la lista"));
    if (failed())
        return makeError("json", "El inventario no es una lista JSON válida: " + m_error);
    return {};
}

std::size_t ListingParser::runOn(const char* base, std::size_t len, std::size_t pos, std::size_t stopAt,
                                 std::size_t origin) {
    // The result is the offset to resume from: past what was accepted, or at the start of a cut
    // element. m_state carries over, so the next call must be given the text from that offset on.
    const char* end = base + len;
    Walker w{base + pos, end};
    // A scan that runs out of text fails on the padding, at `end` or later. That asks for more
    // text and is no error.
    auto incomplete = [&] { return w.at >= end; };
    auto error = [&] {
        fail(std::string(w.why) + " (posición " + std::to_string(origin + static_cast<size_t>(w.at - base)) + ")");
    };

    for (;;) {
        pos = static_cast<size_t>(w.p - base);
        if (pos >= stopAt && m_state != State::Begin)
            return pos;
        switch (m_state) {
        case State::Begin: {
            // The mark counts only at offset 0 of the whole text. With fewer than 3 bytes it
            // cannot be judged yet, so the state stays Begin.
            if (origin + pos == 0 && static_cast<unsigned char>(*w.p) == 0xEF) {
                if (len < 3)
                    return pos;
                if (static_cast<unsigned char>(w.p[1]) != 0xBB || static_cast<unsigned char>(w.p[2]) != 0xBF)
                    return fail("marca de orden de bytes incompleta"), pos;
                w.p += 3;
            }
            w.ws();
            if (w.p >= end)
                return static_cast<size_t>(w.p - base);
            if (*w.p != '[')
                return fail("el inventario no es una lista JSON"), pos;
            ++w.p;
            m_state = State::FirstElement;
            break;
        }
        // Both accept ']', but only NextElement needs a ','. The comma leads to Element, which has
        // no case for ']', so "[{},]" is refused.
        case State::FirstElement:
        case State::NextElement: {
            w.ws();
            if (w.p >= end)
                return static_cast<size_t>(w.p - base);
            if (*w.p == ']') {
                ++w.p;
                m_state = State::End;
            } else if (m_state == State::NextElement) {
                if (*w.p != ',') {
                    w.at = w.p;
                    w.why = "se esperaba ',' o ']'";
                    return error(), pos;
                }
                ++w.p;
                m_state = State::Element;
            } else {
                m_state = State::Element;
            }
            break;
        }
        case State::Element: {
            w.ws();
            if (w.p >= end)
                return static_cast<size_t>(w.p - base);
            if (*w.p != '{') {
                // Read to its end first, so that a cut waits for more text and a syntax error is
                // reported as one; only a well-formed value gets the message about not being an
                // object. The list itself takes one level of the depth.
                const char* start = w.p;
                if (!w.skipValue(kMaxJsonDepth - 1)) {
                    if (incomplete())
                        return static_cast<size_t>(start - base);
                    return error(), pos;
                }
                return fail("una propiedad del inventario no es un objeto JSON"), pos;
            }
            const char* start = w.p;
            ++w.p;
            // An earlier attempt at this same record, cut by the end of a piece, may have left
            // members behind.
            m_builder.clear();
            size_t index = 0;
            bool ok = true;
            w.ws();
            if (*w.p == '}') {
                ++w.p;
            } else {
                for (;;) {
                    w.ws();
                    if (*w.p != '"') {
                        ok = w.fail(w.p, "se esperaba una clave");
                        break;
                    }
                    std::string_view keyText;
                    if (!(ok = w.stringView(m_key, keyText)))
                        break;
                    Listing::KeyId key;
                    // m_shape holds the keys last seen at each position. While records list their
                    // keys in the same order, one text comparison replaces the locked lookup in
                    // keyId(); a different key overwrites its slot.
                    if (index < m_shape.size() && m_shapeNames[index] == keyText) {
                        key = m_shape[index];
                    } else {
                        key = Listing::keyId(keyText);
                        if (index < m_shape.size()) {
                            m_shape[index] = key;
                            // The interned name is kept, not keyText, whose bytes lie in the input
                            // or in m_key and do not last.
                            m_shapeNames[index] = Listing::keyName(key);
                        } else {
                            m_shape.push_back(key);
                            m_shapeNames.push_back(Listing::keyName(key));
                        }
                    }
                    ++index;
                    w.ws();
                    if (*w.p != ':') {
                        ok = w.fail(w.p, "se esperaba ':'");
                        break;
                    }
                    ++w.p;
                    w.ws();
                    const char* v = w.p;
                    switch (*v) {
                    case '"': {
                        std::string_view text;
                        if ((ok = w.stringView(m_text, text)))
                            m_builder.addString(key, text);
                        break;
                    }
                    case 't':
                        if ((ok = w.literal("true")))
                            m_builder.addBool(key, true);
                        break;
                    case 'f':
                        if ((ok = w.literal("false")))
                            m_builder.addBool(key, false);
                        break;
                    case 'n':
                        if ((ok = w.literal("null")))
                            m_builder.addNull(key);
                        break;
                    // Nested values are only checked; their source text goes into the record byte
                    // for byte and is parsed on demand.
                    case '[':
                    case '{':
                        // The list and the record are two levels already.
                        if ((ok = w.skipValue(kMaxJsonDepth - 2)))
                            m_builder.addNested(key, std::string_view(v, static_cast<size_t>(w.p - v)));
                        break;
                    default: {
                        bool isFloat;
                        if (!(ok = w.number(isFloat)))
                            break;
                        // Short integers directly; the rest by the same conversions as nlohmann::json
                        // (integers that overflow become floats).
                        size_t digits = static_cast<size_t>(w.p - v);
                        // 18 digits stay below 10^18, so the sum cannot overflow. Whole numbers
                        // without a minus sign are stored as unsigned on the longer path too.
                        if (!isFloat && digits <= 18 && *v != '-') {
                            std::uint64_t x = 0;
                            for (const char* d = v; d < w.p; ++d)
                                x = x * 10 + static_cast<std::uint64_t>(*d - '0');
                            m_builder.addUnsigned(key, x);
                            break;
                        }
                        char buf[512];
                        size_t n = static_cast<size_t>(w.p - v);
                        std::string longNumber;
                        const char* text = buf;
                        // The conversions need a terminated text: up to 511 characters fit in
                        // `buf`, longer numbers go to the heap.
                        if (n < sizeof buf) {
                            std::memcpy(buf, v, n);
                            buf[n] = '\0';
                        } else {
                            longNumber.assign(v, n);
                            text = longNumber.c_str();
                        }
                        char* stop = nullptr;
                        bool asFloat = isFloat;
                        if (!isFloat) {
                            // The conversions set errno on overflow but do not clear it, so an old
                            // value would pass for a failure.
                            errno = 0;
                            if (*text == '-') {
                                long long x = strtoll_l(text, &stop, 10, cLocale());
                                if (errno == 0 && stop == text + n)
                                    m_builder.addInteger(key, x);
                                else
                                    asFloat = true;
                            } else {
                                // 18446744073709551615 still fits; one more sets errno and is
                                // stored as the float 1.8446744073709552e19.
                                unsigned long long x = strtoull_l(text, &stop, 10, cLocale());
                                if (errno == 0 && stop == text + n)
                                    m_builder.addUnsigned(key, x);
                                else
                                    asFloat = true;
                            }
                        }
                        if (asFloat) {
                            double d = strtod_l(text, &stop, cLocale());
                            // An overflow such as 1e999 ends here. The failure is put at `v`,
                            // before `end`, so it counts as an error and not as a cut.
                            if (!std::isfinite(d)) {
                                ok = w.fail(v, "número fuera de rango");
                                break;
                            }
                            m_builder.addFloat(key, d);
                        }
                        break;
                    }
                    }
                    if (!ok)
                        break;
                    w.ws();
                    // The loop then demands a key, so a comma right before '}' is refused.
                    if (*w.p == ',') {
                        ++w.p;
                        continue;
                    }
                    if (*w.p == '}') {
                        ++w.p;
                        break;
                    }
                    ok = w.fail(w.p, "se esperaba ',' o '}'");
                    break;
                }
            }
            if (!ok) {
                // The members read so far are given up and the text is asked for again from the
                // '{', with m_state still Element.
                if (incomplete())
                    return static_cast<size_t>(start - base);
                return error(), pos;
            }
            // Called in the order of the text, so records before a faulty one have already reached
            // the sink when the error appears.
            m_sink(m_builder.finish());
            ++m_count;
            m_state = State::NextElement;
            break;
        }
        case State::End: {
            w.ws();
            // Blanks after the list are consumed, also when they come in later pieces; anything
            // else is an error.
            pos = static_cast<size_t>(w.p - base);
            if (w.p < end)
                fail("texto sobrante después de la lista (posición " + std::to_string(origin + pos) + ")");
            return pos;
        }
        }
    }
}

Result<std::vector<Listing>> Listing::parseArray(std::string_view text) {
    std::vector<Listing> out;
    ListingParser parser([&](Listing&& l) { out.push_back(std::move(l)); });
    // The result can be ignored because finish() reports a failure of feed() too. On an error the
    // records collected so far are dropped; "[]" gives an empty vector, a text with no list an
    // error.
    parser.feed(text);
    auto done = parser.finish();
    if (!done)
        return done.error();
    return out;
}

} // namespace torvela
