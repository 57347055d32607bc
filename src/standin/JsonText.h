#pragma once

#include <string>
#include <string_view>

namespace torvela::standin {

// Writes JSON text straight into a string, far faster than building documents for hundreds of
// thousands of records. Strings come out 7-bit ASCII: every character outside ASCII becomes a
// \uXXXX escape, as the service's inventories carry accented text.
class JsonText {
public:
    explicit JsonText(std::string& out) : m_out(out) {}

    void beginObject() {
        separator();
        m_out += '{';
        m_first = true;
    }
    void endObject() {
        m_out += '}';
        m_first = false;
    }
    void beginArray() {
        separator();
        m_out += '[';
        m_first = true;
    }
    void endArray() {
        m_out += ']';
        m_first = false;
    }

    // Object member name; the value call that follows writes no separator of its own.
    JsonText& key(std::string_view name);

    void string(std::string_view text);
    void number(long long value);
    // A decimal with up to `decimals` places, trailing zeros dropped but at least one kept.
    void decimal(double value, int decimals);
    void null();
    void boolean(bool value);

    // Appends `text` escaped (without quotes).
    static void appendEscaped(std::string& out, std::string_view text);

private:
    void separator() {
        if (m_afterKey)
            m_afterKey = false;
        else if (!m_first)
            m_out += ',';
        m_first = false;
    }

    std::string& m_out;
    bool m_first = true;
    bool m_afterKey = false;
};

// Number of characters (code points) of a UTF-8 text.
std::size_t characterCount(std::string_view utf8);

} // namespace torvela::standin
