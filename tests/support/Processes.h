/*
 * Reads the process table from /proc and drives one child program through two pipes. The free
 * functions build on each other: one pid is parsed into an entry, all entries form a snapshot, and
 * the descendant search and the waiting loop filter such snapshots. The class spawns its child in
 * the constructor, then moves pipe data into two text buffers whenever a method is called; no
 * thread reads in between. Its reaped flag is shared by the wait and the destructor, so that the
 * child is collected once.
 */
#pragma once

// The system's processes as /proc shows them, and a program started in the background whose output
// is read line by line: for tests about what our programs leave running.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace torvela::test {

struct ProcessEntry {
    long long pid = 0;
    long long ppid = 0;
    long long pgid = 0;
    char state = 0; // 'Z': ended, waiting to be reaped
    std::string name;
    std::string commandLine; // the arguments joined with spaces

    bool live() const { return state != 'Z' && state != 'X'; }
};

// Gives nothing when the process has gone or its stat line cannot be parsed, so callers can treat
// a vanished pid as normal.
inline std::optional<ProcessEntry> processEntry(long long pid) {
    const std::filesystem::path dir = "/proc/" + std::to_string(pid);
    std::ifstream stat(dir / "stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    // The name stands in parentheses and may itself hold spaces or parentheses, so the last ')'
    // ends it: "12 (a) b) S 1 12" gives the name "a) b", state S, parent 1 and group 12.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size())
        return std::nullopt;
    ProcessEntry e;
    e.pid = pid;
    e.name = line.substr(open + 1, close - open - 1);
    // Skips ") " to reach the state letter. The size check above keeps this substr from throwing
    // on a line cut short.
    std::istringstream rest(line.substr(close + 2));
    rest >> e.state >> e.ppid >> e.pgid;
    // Arguments in cmdline end with a NUL byte. The file is empty for kernel threads and zombies,
    // which leaves commandLine empty.
    std::ifstream cmdline(dir / "cmdline");
    for (std::string arg; std::getline(cmdline, arg, '\0');)
        e.commandLine += (e.commandLine.empty() ? "" : " ") + arg;
    return e;
}

inline std::vector<ProcessEntry> allProcesses() {
    std::vector<ProcessEntry> out;
    // With the error code, a /proc that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process may end between the directory listing and this read; it is then left out.
        if (auto e = processEntry(std::stoll(name)))
            out.push_back(std::move(*e));
    }
    return out;
}

// Live processes that descend from `root` (not `root` itself).
inline std::vector<ProcessEntry> liveDescendants(long long root) {
    const auto all = allProcesses();
    std::vector<long long> parents{root};
    std::vector<ProcessEntry> out;
    // The snapshot has no useful order, so passes repeat until one adds nothing. With root 10 and
    // entries 30 (parent 20) then 20 (parent 10), the first pass finds 20, the second 30 and the
    // third ends the loop. The check on known pids keeps an entry from being added twice. A zombie
    // is not followed, so it does not link root to anything below it.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& e : all)
            if (e.live() && std::find(parents.begin(), parents.end(), e.ppid) != parents.end() &&
                std::find(parents.begin(), parents.end(), e.pid) == parents.end()) {
                parents.push_back(e.pid);
                out.push_back(e);
                grew = true;
            }
    }
    return out;
}

// Live processes that match, once `condition` holds for the list or `limit` has passed.
inline std::vector<ProcessEntry> waitForProcesses(const std::function<bool(const ProcessEntry&)>& match,
                                                  const std::function<bool(const std::vector<ProcessEntry>&)>& condition,
                                                  std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::vector<ProcessEntry> found;
        for (auto& e : allProcesses())
            if (e.live() && match(e))
                found.push_back(std::move(e));
        // The condition is tested before the clock, so even a zero limit gets one full scan. After
        // a timeout the returned list may not meet the condition, and callers must check it
        // themselves.
        if (condition(found) || std::chrono::steady_clock::now() >= deadline)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The environment of a process ("NAME=value" entries).
inline std::vector<std::string> environmentOf(long long pid) {
    // A process that is gone or may not be inspected gives an empty list.
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> out;
    for (std::string entry; std::getline(in, entry, '\0');)
        out.push_back(entry);
    return out;
}

// A program started in the background with its stdout and stderr read by the test; killed (SIGKILL)
// and reaped on destruction if still running. `env` entries are added to (or replace) ours.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                      const std::filesystem::path& workingFolder = {}) {
        std::map<std::string, std::string> merged;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            // Splits at the first '=', since values may contain more: "A=b=c" becomes A with
            // "b=c". Entries without '=' are dropped.
            if (const auto eq = entry.find('='); eq != std::string::npos)
                merged[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [k, v] : env)
            merged[k] = v;
        std::vector<std::string> envStrings;
        for (const auto& [k, v] : merged)
            envStrings.push_back(k + "=" + v);
        std::vector<std::string> args = argv;
        // The shell takes the folder as $1, shifts it away and execs the rest, so the program
        // keeps the pid that was spawned and signals reach it directly. A relative program path is
        // then resolved inside that folder. A failed cd or a missing program shows up as an exit
        // status, not as an exception, because the shell itself did start.
        if (!workingFolder.empty())
            args.insert(args.begin(), {"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh",
                                       workingFolder.string()});
        // These arrays point into envStrings and args, which must not change until the spawn is
        // done.
        std::vector<char*> envp, argp;
        for (auto& s : envStrings)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        for (auto& s : args)
            argp.push_back(s.data());
        argp.push_back(nullptr);
        int out[2], err[2];
        // Close-on-exec keeps the pipe ends out of the program; only the copies made by dup2 on 1
        // and 2 survive its exec.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        pid_t pid = 0;
        // posix_spawn does not search PATH, so the program must be given as a path.
        const int rc = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
        // Our copies of the write ends have to go after the spawn, or the read ends would never
        // report end of file.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        if (rc != 0)
            throw std::runtime_error("cannot start " + args[0]);
        m_pid = pid;
        m_out = out[0];
        m_err = err[0];
    }
    ~BackgroundProcess() {
        // Once reaped, the pid may belong to an unrelated process, so it must not be signalled
        // again.
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
        ::close(m_err);
    }
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // The next line of its stdout (without the newline); nothing when none comes within `limit`.
    std::optional<std::string> readLine(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Stderr is emptied here too, since a child blocked on a full stderr pipe would never
            // write the awaited line.
            drain(m_err, m_errText);
            // Buffered lines are served before the deadline is checked, so they come back even
            // with a zero limit. A last line without a newline is never returned here; it stays
            // visible through out().
            if (const auto nl = m_outText.find('\n'); nl != std::string::npos) {
                std::string line = m_outText.substr(0, nl);
                m_outText.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{m_out, POLLIN, 0};
            // Each wait is capped at 100 ms so that stderr gets drained regularly. On a closed
            // pipe poll returns at once, and the short sleep keeps the loop from spinning until
            // the deadline.
            if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100))) > 0 && !drain(m_out, m_outText))
                std::this_thread::sleep_for(std::chrono::milliseconds(20)); // closed: nothing more will come
        }
    }
    // Waits up to `limit` for it to end; its exit status (128 + signal when killed), or nothing.
    std::optional<int> waitFor(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Draining on each round lets a child with much output finish instead of blocking on a
            // full pipe.
            drain(m_out, m_outText);
            drain(m_err, m_errText);
            int status = 0;
            // WNOHANG gives 0 while the child runs. A status can be collected only once, so it is
            // kept in m_status and later calls return the same value.
            if (!m_reaped && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (m_reaped) {
                // Picks up what was written between the drain above and the end of the child.
                drain(m_out, m_outText);
                drain(m_err, m_errText);
                return m_status;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // What it wrote so far (the unread rest of stdout; all of stderr).
    const std::string& out() {
        drain(m_out, m_outText);
        return m_outText;
    }
    const std::string& err() {
        drain(m_err, m_errText);
        return m_errText;
    }

private:
    // Reads what is there without blocking; false when the pipe is closed.
    static bool drain(int fd, std::string& into) {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // The zero timeout makes this a mere check: no data means the pipe is still open but
            // idle.
            if (::poll(&p, 1, 0) <= 0)
                return true;
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // End of file also wakes poll, and read then gives 0.
            if (n <= 0)
                return false;
            into.append(buf, static_cast<size_t>(n));
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_reaped = false;
    int m_status = -1;
    std::string m_outText;
    std::string m_errText;
};

} // namespace torvela::test
