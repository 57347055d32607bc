#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string_view>

namespace torvela {

// The console trace: Spanish progress lines for the agent and support. Each line goes to the
// console stream (stdout in the desktop program, stderr in the CLI), is appended to the log file
// when one is set, and is handed to the listener when one is set (tests read the lines with it; a
// window sees a job's lines through the job's observer instead). Callers never pass secrets.
class Trace {
public:
    using Listener = std::function<void(std::string_view)>;

    static void line(std::string_view text);

    static void setConsole(std::FILE* stream); // nullptr silences the console
    static void setLogFile(const std::filesystem::path& path);
    static void setListener(Listener listener);

    // The default log file: $XDG_DATA_HOME/torvela/torvela.log (or ~/.local/share/...).
    static std::filesystem::path defaultLogFile();
};

inline void trace(std::string_view text) {
    Trace::line(text);
}

} // namespace torvela
