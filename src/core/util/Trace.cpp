/*
 * Fans one line of text out to the console stream, the log file and a listener, all held in one
 * process-wide state behind a mutex. The setters change that state under the same lock, so a line
 * sees either the old target or the new one.
 */
#include "util/Trace.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace torvela {
namespace {

struct TraceState {
    std::mutex mutex;
    std::FILE* console = stdout;
    std::filesystem::path logFile;
    Trace::Listener listener;
};

TraceState& state() {
    static TraceState s;
    return s;
}

} // namespace

void Trace::line(std::string_view text) {
    auto& s = state();
    Listener listener;
    {
        std::lock_guard lock(s.mutex);
        if (s.console) {
            std::fwrite(text.data(), 1, text.size(), s.console);
            std::fputc('\n', s.console);
            std::fflush(s.console);
        }
        if (!s.logFile.empty()) {
            std::ofstream out(s.logFile, std::ios::app | std::ios::binary);
            out << text << '\n';
        }
        // The copy lets the listener run after the lock is released, so a listener that itself
        // traces or sets another listener does not deadlock on the mutex.
        listener = s.listener;
    }
    if (listener)
        listener(text);
}

void Trace::setConsole(std::FILE* stream) {
    std::lock_guard lock(state().mutex);
    state().console = stream;
}

void Trace::setLogFile(const std::filesystem::path& path) {
    std::lock_guard lock(state().mutex);
    if (!path.empty()) {
        // A folder that cannot be made raises nothing here; the path is stored all the same.
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    state().logFile = path;
}

void Trace::setListener(Listener listener) {
    std::lock_guard lock(state().mutex);
    state().listener = std::move(listener);
}

std::filesystem::path Trace::defaultLogFile() {
    std::filesystem::path base;
    // A variable that is set but empty counts as unset.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".local" / "share";
    else
        base = std::filesystem::temp_directory_path();
    return base / "torvela" / "torvela.log";
}

} // namespace torvela
