#pragma once

#include "util/Result.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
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
//
// The program and its group also end when this process ends in any way, killed or crashed: a small
// guard process (a fork of ours that runs no code but system calls) is the program's parent and
// holds one end of a socket whose other end only this process holds. When that end closes (end(),
// or the system closing it at our death) the guard ends the program's whole group (SIGTERM, a
// grace, SIGKILL). A parent-death signal alone would not do: it reaches only the direct child and
// fires when the forking *thread* ends. (On Windows, a job object that kills on close.)
//
// The program gets our environment without our own TORVELA_* variables, which carry the agent's
// secrets (TORVELA_PASSWORD, TORVELA_FTP_PASS) and mean nothing to another program, and none of
// our open files.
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
    // False once the program has ended (its guard is then reaped).
    bool running();
    // The program's process id (also the id of its process group).
    long long pid() const { return m_pid; }
    // Asks the whole group to end, waits up to `grace`, then kills it. Idempotent.
    void end(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

private:
    long long m_pid = -1;
    long long m_guard = -1;
    int m_lifeline = -1; // our end of the socket the guard watches
    bool m_reaped = false;
    bool m_guardKilled = false; // the guard died of a signal: the group may be left to us
};

// Runs a program to its end and gives what it printed on stdout (stderr is discarded); an error when
// it cannot be started, exits with a status other than 0, or runs longer than `timeout`. The
// program's environment is ChildProcess's (without our TORVELA_* variables).
Result<std::string> runForOutput(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

// True when a process with this id runs (whoever owns it); not for one that has ended and waits to
// be reaped.
bool processExists(long long pid);

// This computer's name, as the system gives it; empty when it cannot be read.
std::string hostName();

// For its lifetime, an interrupt (SIGINT, Ctrl+C) or a termination request (SIGTERM) asks `source`
// to stop, and `onFirst` is called (on a thread of its own); a second one ends the program at once,
// with status 128 + the signal's number. The signal handler only writes to a pipe (async-signal-
// safe); a watcher thread does the rest. One at a time per process; the previous handlers come back
// on destruction.
class StopOnSignals {
public:
    explicit StopOnSignals(std::stop_source source, std::function<void()> onFirst = {});
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The full path of a program name found on PATH (a name with a slash is checked as it is).
std::optional<std::filesystem::path> findProgram(std::string_view name);

// A TCP port on 127.0.0.1 that was free a moment ago.
Result<int> freeLoopbackPort();

// Everything the program creates from now on is its owner's alone: files 0600, folders 0700
// (the process's file creation mask). Called once at the start of each program.
void restrictNewFilesToOwner();

// The user's base folders: $XDG_DATA_HOME, $XDG_CONFIG_HOME, $XDG_CACHE_HOME when set to an
// absolute path, else ~/.local/share, ~/.config, ~/.cache.
enum class UserFolder { Data, Config, Cache };
std::filesystem::path userFolder(UserFolder kind);

// The folder that holds the running program; empty when it cannot be told.
std::filesystem::path programFolder();

// Creates `folder` and any missing parent, each owner-only (0700). Folders that exist are left as
// they are. Code "folders" naming the folder and the system's reason when one cannot be made.
[[nodiscard]] Result<void> createPrivateFolders(const std::filesystem::path& folder);

// Replaces `file` with `content` so that a crash leaves the old file or the new one, never a mix:
// a temporary file in the same folder (created 0600), all of it written, flushed to the disk and
// closed, renamed over `file`, and the folder flushed too. Code "write" with the system's reason.
[[nodiscard]] Result<void> replaceFileDurably(const std::filesystem::path& file, std::string_view content);

// Moves `from` to `to` without ever replacing a file: a rename on the same file system, otherwise a
// copy flushed to the disk under a temporary name, linked into place and then the original removed.
// Code "exists" when `to` exists (nothing is touched), "move" for any other failure.
[[nodiscard]] Result<void> moveFileWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// An exclusive lock on a file (created 0600 when missing), held until destroyed and released by the
// system when the process dies. Two locks of the same file conflict even within one process.
class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Takes the lock without waiting. Code "locked" when another holds it, "lock" on any other failure.
    static Result<FileLock> tryAcquire(const std::filesystem::path& file);
    // Replaces the file's content (who holds the lock) while holding it.
    [[nodiscard]] Result<void> describe(std::string_view text);
    bool held() const { return m_fd >= 0; }

private:
    void release();
    int m_fd = -1;
};

// This process's id.
long long currentProcessId();
// Names the calling thread for debuggers and process lists (the system may cut the name short).
void nameThisThread(std::string_view name);
// The local calendar time of `when`.
std::tm localTime(std::time_t when);

} // namespace torvela::platform
