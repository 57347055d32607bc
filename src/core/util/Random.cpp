/*
 * Seeds a 64-bit Mersenne Twister, either from eight random_device words mixed by seed_seq or from
 * one repeatable number, and draws uniform whole numbers from it.
 */
#include "util/Random.h"

#include <array>

namespace torvela {

MersenneRandom::MersenneRandom() {
    std::random_device device;
    std::array<std::uint32_t, 8> words{};
    for (auto& w : words)
        w = device();
    std::seed_seq seq(words.begin(), words.end());
    m_engine.seed(seq);
}

MersenneRandom::MersenneRandom(std::uint64_t seed) : m_engine(seed) {}

long long MersenneRandom::uniformInt(long long lo, long long hi) {
    return std::uniform_int_distribution<long long>(lo, hi)(m_engine);
}

} // namespace torvela
