#pragma once

#include "util/Result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvela::platform {

// What the core needs from the operating system, in one place, so that another system can bring
// its own implementation.

// Asks for a secret on the terminal: prints `prompt` on stderr and reads one line from the
// terminal with echo switched off (restored afterwards). An error when there is no terminal.
Result<std::string> readSecretFromTerminal(std::string_view prompt);

// A program started by us, in a process group of its own (so that what it starts, such as the
// browser a driver opens, ends with it). Ended on destruction; movable, not copyable.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Starts `program` (a path, or a name looked up on PATH) with `args`. Its output goes to `logFile`
    // (appended) or is discarded when that is empty. An error when it cannot be started.
    static Result<ChildProcess> start(const std::string& program, const std::vector<std::string>& args,
                                      const std::filesystem::path& logFile = {});

    bool started() const { return m_pid > 0; }
    // False once the process has ended (it is then reaped).
    bool running();
    long long pid() const { return m_pid; }
    // Asks the whole group to end, waits up to `grace`, then kills it. Idempotent.
    void end(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

private:
    long long m_pid = -1;
    bool m_reaped = false;
};

// Runs a program to its end and gives what it printed on stdout (stderr is discarded); an error when
// it cannot be started, exits with a status other than 0, or runs longer than `timeout`.
Result<std::string> runForOutput(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

// The full path of a program name found on PATH (a name with a slash is checked as it is).
std::optional<std::filesystem::path> findProgram(std::string_view name);

// A TCP port on 127.0.0.1 that was free a moment ago.
Result<int> freeLoopbackPort();

} // namespace torvela::platform
