#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace torvela {

// A growable byte buffer that does not zero what it hands out (the streaming stages write every
// byte they keep): the streaming stages of the sealed files and the listing parser.
class Buffer {
public:
    char* data() { return m_data.get(); }
    const char* data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::string_view view() const { return {m_data.get(), m_size}; }
    void clear() { m_size = 0; }

    // `n` writable bytes after the current end; the size grows by `n` (shrink with resize()).
    char* extend(std::size_t n) {
        reserve(m_size + n);
        char* at = m_data.get() + m_size;
        m_size += n;
        return at;
    }
    void append(std::string_view bytes) {
        if (!bytes.empty())
            std::memcpy(extend(bytes.size()), bytes.data(), bytes.size());
    }
    void resize(std::size_t n) { // only to shrink, or to grow into bytes written through extend()
        reserve(n);
        m_size = n;
    }
    // Zero bytes after the end, outside the size (for readers that scan past the end).
    void padWithZeros(std::size_t n) {
        reserve(m_size + n);
        std::memset(m_data.get() + m_size, 0, n);
    }
    void erasePrefix(std::size_t n) {
        if (n > 0 && m_size > n)
            std::memmove(m_data.get(), m_data.get() + n, m_size - n);
        m_size -= n;
    }
    void reserve(std::size_t n) {
        if (n <= m_capacity)
            return;
        std::size_t cap = m_capacity ? m_capacity : 4096;
        while (cap < n)
            cap *= 2;
        auto bigger = std::make_unique_for_overwrite<char[]>(cap);
        if (m_size)
            std::memcpy(bigger.get(), m_data.get(), m_size);
        m_data = std::move(bigger);
        m_capacity = cap;
    }

private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

} // namespace torvela
