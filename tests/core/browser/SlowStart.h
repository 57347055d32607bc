#pragma once

// What the browser tests share: stand-ins for a start that never gets anywhere, and looks at the
// processes a start leaves.

#include "Processes.h"
#include "TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace torvela::test {

inline std::string chromeBinary() {
    const char* env = std::getenv("TORVELA_CHROME_BINARY");
    return env && *env ? env : "chromium";
}

// A program that answers "--version" with nothing (so that no version is compared) and otherwise
// never gets anywhere: a driver that never listens, or a browser that never opens.
inline std::filesystem::path neverStarts(const TempDir& dir, const std::string& name) {
    const auto file = dir / name;
    writeFile(file, "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nexec sleep 600\n");
    ::chmod(file.c_str(), 0755);
    return file;
}

inline bool isNeverStarting(const ProcessEntry& e) {
    return e.name == "sleep" && e.commandLine == "sleep 600";
}

// The first live descendant of `root` that matches, within `limit` and while `root` lives.
template <class Match>
std::optional<ProcessEntry> waitForDescendant(long long root, Match match, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (const auto& e : liveDescendants(root))
            if (match(e))
                return e;
        const auto self = processEntry(root);
        if (!self || !self->live() || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The live processes of a process group, once there are none or `limit` has passed.
inline std::vector<ProcessEntry> liveInGroup(long long group, std::chrono::milliseconds limit) {
    return waitForProcesses([group](const ProcessEntry& e) { return e.pgid == group; },
                            [](const auto& found) { return found.empty(); }, limit);
}

inline std::string names(const std::vector<ProcessEntry>& processes) {
    std::string out;
    for (const auto& p : processes)
        out += std::to_string(p.pid) + " " + p.name + "; ";
    return out;
}

} // namespace torvela::test
