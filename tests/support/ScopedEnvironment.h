/*
 * Changes the environment of the whole process and undoes it on scope exit. The constructor saves
 * each old value before applying the new one, and the destructor replays the saved list backwards
 * through the same helper.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace torvela::test {

// Sets environment variables (nullopt: unsets) for as long as it lives, then puts them back.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            const char* previous = std::getenv(name.c_str());
            // Copied at once, because the setenv that follows may invalidate the pointer from
            // getenv.
            m_saved.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
            apply(name, value);
        }
    }
    ~ScopedEnvironment() {
        // Reverse order matters when a name is listed twice: with A=0 and the values 1 and 2, the
        // list holds 0 then 1, and going backwards ends at 0.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
            apply(it->first, it->second);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        // An empty string still sets the variable; only nullopt removes it.
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace torvela::test
