#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace torvela {

// The one source of every random draw of an ad and of its photos. The product uses the default
// MersenneRandom, seeded from the system; tests inject one with a known seed.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    // A whole number drawn uniformly from lo to hi, both included (lo <= hi).
    virtual long long uniformInt(long long lo, long long hi) = 0;
};

// Not thread-safe: each publishing run (or thread) keeps its own.
class MersenneRandom final : public RandomSource {
public:
    MersenneRandom(); // seeded from std::random_device
    explicit MersenneRandom(std::uint64_t seed);

    long long uniformInt(long long lo, long long hi) override;

private:
    std::mt19937_64 m_engine;
};

// Uniform choice of one entry; an entry listed twice is twice as likely.
template <class T> const T& selectRandom(RandomSource& rng, std::span<const T> list) {
    if (list.empty())
        throw std::invalid_argument("selectRandom: empty list");
    return list[static_cast<size_t>(rng.uniformInt(0, static_cast<long long>(list.size()) - 1))];
}

template <class Container> const auto& selectRandom(RandomSource& rng, const Container& list) {
    using T = std::remove_cvref_t<decltype(*std::begin(list))>;
    return selectRandom<T>(rng, std::span<const T>(std::data(list), std::size(list)));
}

// Uniform permutation (Fisher-Yates).
template <class T> void shuffle(RandomSource& rng, std::vector<T>& items) {
    for (size_t i = items.size(); i > 1; --i) {
        auto j = static_cast<size_t>(rng.uniformInt(0, static_cast<long long>(i) - 1));
        std::swap(items[i - 1], items[j]);
    }
}

// k different entries in random order (k <= items.size()).
template <class T> std::vector<T> sample(RandomSource& rng, std::vector<T> items, size_t k) {
    for (size_t i = 0; i < k && i < items.size(); ++i) {
        auto j =
            static_cast<size_t>(rng.uniformInt(static_cast<long long>(i), static_cast<long long>(items.size()) - 1));
        std::swap(items[i], items[j]);
    }
    items.resize(std::min(k, items.size()));
    return items;
}

} // namespace torvela
