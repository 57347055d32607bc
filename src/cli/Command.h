#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace torvela::cli {

// Parsed arguments of one subcommand: positionals in order, "--name value" options and bare flags.
class Args {
public:
    // `flags` names the options that take no value.
    Args(const std::vector<std::string>& raw, const std::set<std::string>& flags = {});

    const std::vector<std::string>& positional() const { return m_positional; }
    std::optional<std::string> option(const std::string& name) const;
    std::string option(const std::string& name, const std::string& fallback) const;
    bool flag(const std::string& name) const { return m_flags.count(name) > 0; }
    // Options and flags given but not in `known`: a typo the user should hear about.
    std::vector<std::string> unknown(const std::set<std::string>& known) const;
    const std::string& error() const { return m_error; }

private:
    std::vector<std::string> m_positional;
    std::map<std::string, std::string> m_options;
    std::set<std::string> m_flags;
    std::string m_error;
};

using Handler = int (*)(const std::vector<std::string>& args);

// Each subcommand registers itself from its own file.
struct Registrar {
    Registrar(const char* name, const char* usage, Handler handler);
};

// Prints "uso: torvela-cli <usage>" to stderr and returns the usage exit status (2).
int usage(const std::string& name);

} // namespace torvela::cli
