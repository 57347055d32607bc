#pragma once

#include "sealed/Buffer.h"
#include "util/Result.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace torvela {

// The lenient decoding of base64::decode (characters outside the alphabet skipped, the text ends
// once its padding is complete), fed in pieces. Long runs of alphabet symbols take a vector path
// on processors that have AVX2.
class Base64Stream {
public:
    Base64Stream();

    // Appends the bytes decoded from `in` to `out`.
    void feed(std::string_view in, Buffer& out);
    // The padding has ended the text: the rest of the input is ignored.
    bool ended() const { return m_ended; }
    // The end of the input: an incomplete last group is an error.
    Result<void> finish(Buffer& out);

    // For tests: whether the vector path is in use on this processor.
    static bool vectorPath();

private:
    static constexpr std::uint32_t kInvalid = 0x01000000;
    std::array<std::int8_t, 256> m_value{};
    std::array<std::array<std::uint32_t, 256>, 4> m_shifted{};
    std::uint32_t m_acc = 0;
    int m_quad = 0;
    int m_pads = 0;
    bool m_ended = false;
};

} // namespace torvela
