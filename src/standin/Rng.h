#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvela::standin {

// A small deterministic random source (xoshiro256**, seeded through SplitMix64), so that one seed
// always gives the same data on every machine; std:: distributions differ between libraries.
class Rng {
public:
    explicit Rng(std::uint64_t seed) {
        for (auto& s : m_state) {
            seed += 0x9E3779B97F4A7C15ull;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            s = z ^ (z >> 31);
        }
    }
    // A stream derived from a parent seed and a label, independent of the order of other draws.
    Rng(std::uint64_t seed, std::uint64_t stream)
        : Rng(seed * 0x2545F4914F6CDD1Dull + stream * 0x9E3779B97F4A7C15ull + 1) {}

    std::uint64_t next() {
        const std::uint64_t result = rotl(m_state[1] * 5, 7) * 9;
        const std::uint64_t t = m_state[1] << 17;
        m_state[2] ^= m_state[0];
        m_state[3] ^= m_state[1];
        m_state[1] ^= m_state[2];
        m_state[0] ^= m_state[3];
        m_state[2] ^= t;
        m_state[3] = rotl(m_state[3], 45);
        return result;
    }

    // Uniform in [lo, hi], both included.
    long long range(long long lo, long long hi) {
        const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
        return lo + static_cast<long long>(span == 0 ? next() : next() % span);
    }
    std::size_t index(std::size_t size) { return static_cast<std::size_t>(next() % size); }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return unit() < p; }

    template <class T> const T& pick(const std::vector<T>& items) { return items[index(items.size())]; }

    std::string bytes(std::size_t count) {
        std::string out(count, '\0');
        for (auto& c : out)
            c = static_cast<char>(next() & 0xFF);
        return out;
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t m_state[4]{};
};

} // namespace torvela::standin
