/*
 * Appends JSON values straight to the caller's string, without building a tree. The value methods
 * first call separator, which decides from two flags whether a comma is due. No stack of open
 * containers is needed: once an inner one closes, the outer one has an element, so the next value
 * takes a comma. Calls must be paired and ordered by the caller, as nothing here checks them.
 */
#include "standin/JsonText.h"

#include "util/Hex.h"

#include <cmath>
#include <cstdio>

namespace torvela::standin {
namespace {

// Writes one UTF-16 unit, high byte first, so it must fit in 16 bits; larger code points are split
// by the caller.
void appendUnit(std::string& out, unsigned unit) {
    out += "\\u";
    appendHex(out, static_cast<unsigned char>(unit >> 8));
    appendHex(out, static_cast<unsigned char>(unit & 0xFF));
}

} // namespace

JsonText& JsonText::key(std::string_view name) {
    separator();
    m_out += '"';
    appendEscaped(m_out, name);
    m_out += "\":";
    m_afterKey = true;
    return *this;
}

void JsonText::string(std::string_view text) {
    separator();
    m_out += '"';
    appendEscaped(m_out, text);
    m_out += '"';
}

void JsonText::number(long long value) {
    separator();
    m_out += std::to_string(value);
}

// With two places, 12.50 becomes 12.5 and 80.00 becomes 80.0. With none, snprintf writes no point
// and ".0" is added.
void JsonText::decimal(double value, int decimals) {
    separator();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    std::string text(buf);
    if (auto dot = text.find('.'); dot != std::string::npos) {
        while (text.size() > dot + 2 && text.back() == '0')
            text.pop_back();
    } else {
        text += ".0";
    }
    m_out += text;
}

void JsonText::null() {
    separator();
    m_out += "null";
}

void JsonText::boolean(bool value) {
    separator();
    m_out += value ? "true" : "false";
}

void JsonText::appendEscaped(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // Runs of plain characters are copied at once.
        size_t end = i;
        while (end < text.size()) {
            const auto c = static_cast<unsigned char>(text[end]);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
                break;
            ++end;
        }
        if (end > i) {
            out.append(text.data() + i, end - i);
            // One short of the end, because the loop's own ++i follows.
            i = end - 1;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (c < 0x20) {
            appendUnit(out, c);
            continue;
        }
        // A UTF-8 sequence: decode it to a code point. Our texts are valid UTF-8; a stray byte
        // becomes U+FFFD rather than raw non-ASCII output.
        unsigned cp = 0xFFFD;
        size_t extra = 0;
        if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        }
        // A stray byte or a sequence cut off by the end of the text. Only this byte is consumed,
        // so continuation bytes after it each give their own U+FFFD.
        if (extra == 0 || i + extra >= text.size()) {
            appendUnit(out, 0xFFFD);
            continue;
        }
        bool valid = true;
        for (size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!valid) {
            appendUnit(out, 0xFFFD);
            continue;
        }
        i += extra;
        if (cp >= 0x10000) {
            // Characters beyond 16 bits need a surrogate pair: U+1F600 leaves 0xF600, whose upper
            // bits give D83D and lower ten bits DE00.
            cp -= 0x10000;
            appendUnit(out, 0xD800 + (cp >> 10));
            appendUnit(out, 0xDC00 + (cp & 0x3FF));
        } else {
            appendUnit(out, cp);
        }
    }
}

// Counts the bytes that are not continuation bytes, so "ñ" (C3 B1) counts once. The text is not
// validated.
std::size_t characterCount(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

} // namespace torvela::standin
