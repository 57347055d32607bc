#pragma once

#include "util/Json.h"

#include <filesystem>
#include <string>
#include <vector>

namespace torvela::standin {

// The demo: the desktop program opened against this stand-in. `torvela-standin demo` is the one
// entry point of scripts/demo.sh (build tree) and of the installed package.

// The desktop program beside the folder that holds this program: `torvela` in the same folder (the
// installed layout, /usr/bin), else the build tree's ../app/torvela; empty when neither is there.
std::filesystem::path findDesktopProgram(const std::filesystem::path& standinFolder);

// What the demo's environment depends on besides the stand-in.
struct DemoHost {
    bool root = false;             // Chromium's sandbox refuses root: --no-sandbox then
    std::string chromium;          // Chromium's path when it is on PATH
    std::filesystem::path dbFolder; // the demo's own stores, apart from an agent's
};

// The demo's picture store (PictureStore) as the program's settings name it; an empty server: none.
struct DemoPictures {
    std::string server;
    std::string user;
    std::string password;
};

// The environment of the desktop program in the demo: `current` (NAME=VALUE entries) with the
// settings of the stand-in's first line put over it (its address, CA, pages and Chrome's pin, as
// TORVELA_<KEY>) and the picture store's (ftp_server, ftp_user, TORVELA_FTP_PASS), and, unless
// `current` sets them, pauses at a fifth, Chromium as the browser and the demo's own stores.
std::vector<std::string> demoEnvironment(const std::vector<std::string>& current, const Json& settings,
                                         const DemoHost& host, const DemoPictures& pictures = {});

// Prints the demo account, starts the picture store (its files in the stand-in's uploads folder,
// which serves them; a store that cannot start is named and the demo goes on without it), starts
// the desktop program (`program`, or the one found beside this
// program; under xvfb-run when there is no display) with the demo's environment in a process group
// of its own, and waits for it to end: its exit status. Without a desktop program the stand-in goes
// on serving until it is stopped.
int runDemo(const Json& ready, std::filesystem::path program);

// Asks the demo's desktop program and what it started to end (SIGTERM to its group), if it runs,
// and the picture store too.
void endDemoProgram();

} // namespace torvela::standin
