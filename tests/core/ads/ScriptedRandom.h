#pragma once

#include "util/Random.h"

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>

namespace torvela::test {

// Hands out a fixed script of draws, so a test can name the replacement, case form or period it
// wants; every draw must fall within the range asked for.
class ScriptedRandom final : public RandomSource {
public:
    ScriptedRandom(std::initializer_list<long long> script) : m_script(script) {}

    long long uniformInt(long long lo, long long hi) override {
        if (m_script.empty()) {
            ADD_FAILURE() << "unexpected draw in [" << lo << ", " << hi << "]";
            return lo;
        }
        long long v = m_script.front();
        m_script.pop_front();
        EXPECT_LE(lo, v);
        EXPECT_LE(v, hi);
        return v;
    }
    size_t remaining() const { return m_script.size(); }

private:
    std::deque<long long> m_script;
};

} // namespace torvela::test
