/*
 * Dispatches the command line: Registrar constants fill a map from command name to usage text and
 * handler during static initialization, so main finds it ready. After setting file permissions and
 * trace output, main answers --version and help itself, or hands the arguments after the command
 * name to the handler, whose return value becomes the exit status. Handlers read those arguments
 * through Args and answer bad ones with usage, which prints the registered text and gives status
 * 2.
 */
#include "cli/Command.h"

#include "util/Platform.h"
#include "util/Trace.h"

#include <cstdio>
#include <iostream>
#include <map>

namespace torvela::cli {
namespace {

struct Entry {
    std::string usage;
    Handler handler;
};

// Being local to the function, the map is built at its first use, so Registrar constants in other
// files can add to it whatever order static initialization takes.
std::map<std::string, Entry>& registry() {
    static std::map<std::string, Entry> r;
    return r;
}

} // namespace

Registrar::Registrar(const char* name, const char* usageText, Handler handler) {
    registry()[name] = Entry{usageText, handler};
}

int usage(const std::string& name) {
    auto it = registry().find(name);
    if (it != registry().end())
        std::cerr << "uso: torvela-cli " << name << " " << it->second.usage << "\n";
    return 2;
}

Args::Args(const std::vector<std::string>& raw, const std::set<std::string>& flags) {
    for (size_t i = 0; i < raw.size(); ++i) {
        const std::string& a = raw[i];
        // A bare "--" is too short to be an option and counts as positional, as does "-x".
        if (a.size() > 2 && a.rfind("--", 0) == 0) {
            std::string name = a.substr(2);
            // Both "--max=5" and "--max 5" store 5 under max, and a repeated option keeps its last
            // value.
            if (auto eq = name.find('='); eq != std::string::npos) {
                m_options[name.substr(0, eq)] = name.substr(eq + 1);
            } else if (flags.count(name)) {
                m_flags.insert(name);
            } else if (i + 1 < raw.size()) {
                m_options[name] = raw[++i];
            } else {
                m_error = "falta el valor de --" + name;
            }
        } else {
            m_positional.push_back(a);
        }
    }
}

std::optional<std::string> Args::option(const std::string& name) const {
    auto it = m_options.find(name);
    if (it == m_options.end())
        return std::nullopt;
    return it->second;
}

std::string Args::option(const std::string& name, const std::string& fallback) const {
    return option(name).value_or(fallback);
}

std::vector<std::string> Args::unknown(const std::set<std::string>& known) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : m_options)
        if (!known.count(k))
            out.push_back(k);
    for (const auto& f : m_flags)
        if (!known.count(f))
            out.push_back(f);
    return out;
}

} // namespace torvela::cli

int main(int argc, char** argv) {
    using namespace torvela;
    // The agent's files (stores, journals, reports, the log) are the agent's alone.
    platform::restrictNewFilesToOwner();
    // Results go to stdout; the trace and errors to stderr, so results can be piped.
    Trace::setConsole(stderr);
    Trace::setLogFile(Trace::defaultLogFile());
    auto& reg = cli::registry();
    const std::string first = argc >= 2 ? argv[1] : "";
    if (first == "--version") {
        std::cout << "torvela-cli " << TORVELA_VERSION << "\n";
        return 0;
    }
    // Asked for, the list is the result (stdout); after a mistake it is the error (stderr, status 2).
    const bool asked = first == "--help" || first == "-h";
    if (asked || reg.find(first) == reg.end()) {
        std::ostream& out = asked ? std::cout : std::cerr;
        if (!asked && !first.empty())
            out << "orden desconocida: " << first << "\n";
        out << "uso: torvela-cli <orden> [argumentos]\n"
               "     torvela-cli --help | --version\n"
               "órdenes:\n";
        // A usage's further lines go deeper than the commands, so that each command starts a line.
        for (const auto& [name, entry] : reg) {
            std::string usage = entry.usage;
            // The search resumes at nl + 1, past the break just handled, so the loop advances and
            // each further line gets four more spaces.
            for (auto nl = usage.find('\n'); nl != std::string::npos; nl = usage.find('\n', nl + 1))
                usage.insert(nl + 1, "    ");
            out << "  " << name << " " << usage << "\n";
        }
        return asked ? 0 : 2;
    }
    // Reaching this line means argv[1] matched a command, so argc is at least 2 and argv + 2 does
    // not pass the end.
    std::vector<std::string> args(argv + 2, argv + argc);
    return reg[argv[1]].handler(args);
}
