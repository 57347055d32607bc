#include "util/Platform.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

extern char** environ;

namespace torvela::platform {

Result<std::string> readSecretFromTerminal(std::string_view prompt) {
    if (!isatty(STDIN_FILENO))
        return makeError("terminal", "No hay una terminal para pedir la contraseña");
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return makeError("terminal", "No se pudo leer la configuración de la terminal");
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    std::cerr << prompt << std::flush;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0)
        return makeError("terminal", "No se pudo ocultar lo que se escribe en la terminal");
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (!read)
        return makeError("terminal", "No se leyó ninguna contraseña");
    return line;
}

namespace {

using namespace std::chrono_literals;

std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Waits for the child without blocking longer than `limit`; true once it has been reaped. Its
// status goes to `status` when given.
bool reapWithin(pid_t pid, std::chrono::milliseconds limit, int* status = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int got = 0;
        const pid_t r = ::waitpid(pid, &got, WNOHANG);
        if (r == pid) {
            if (status)
                *status = got;
            return true;
        }
        if (r < 0 && errno == ECHILD)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

// The environment a child starts with: ours without our own TORVELA_* variables (settings, and the
// agent's secrets among them).
class ChildEnvironment {
public:
    ChildEnvironment() {
        for (char** entry = environ; entry && *entry; ++entry)
            if (std::strncmp(*entry, "TORVELA_", 8) != 0)
                m_entries.emplace_back(*entry);
        for (auto& e : m_entries)
            m_pointers.push_back(e.data());
        m_pointers.push_back(nullptr);
    }
    char* const* get() { return m_pointers.data(); }

private:
    std::vector<std::string> m_entries;
    std::vector<char*> m_pointers;
};

// --- The guard process. Everything from its fork on runs with async-signal-safe calls only: the
// process it was forked from may have had other threads (holding locks of malloc, stdio…).

// What the guard and the program tell the parent while the program starts: one record per message.
struct StartReport {
    int kind; // kReportPid or kReportErrno
    int value;
};
constexpr int kReportPid = 1;
constexpr int kReportErrno = 2;

volatile sig_atomic_t g_guardTerminated = 0; // set in the guard process only

extern "C" void onGuardTerminate(int) {
    g_guardTerminated = 1;
}

void report(int fd, int kind, int value) {
    const StartReport r{kind, value};
    while (::send(fd, &r, sizeof r, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

long long monotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleepMs(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&ts, nullptr);
}

// True once `pid` has exited, within `limit` ms. It is left unreaped: while it is a zombie, neither
// its id nor its group's can be taken by another process.
bool exitedWithin(pid_t pid, long long limit) {
    const long long deadline = monotonicMs() + limit;
    for (;;) {
        siginfo_t info{};
        const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((r == 0 && info.si_pid == pid) || (r < 0 && errno == ECHILD))
            return true;
        if (monotonicMs() >= deadline)
            return false;
        sleepMs(20);
    }
}

void closeRange(int first, int last) {
    if (first > last)
        return;
    if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0)
        return;
    rlimit limit{};
    const long top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                         : 65536;
    for (long fd = first; fd <= last && fd < top; ++fd)
        ::close(static_cast<int>(fd));
}

// The guard: starts the program in a process group of its own, then waits until the program ends
// (it ends too, after killing what is left of the group) or the lifeline socket closes (it ends
// the group: SIGTERM, the grace the parent sent, SIGKILL). Never returns.
[[noreturn]] void runGuard(int lifelineEnd, int reportEnd, const char* path, char* const* argv, char* const* envp,
                           const char* output) {
    // Out of the terminal's foreground group: Ctrl+C there is for our parent to handle.
    ::setpgid(0, 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    constexpr int kQuiet[] = {SIGPIPE, SIGHUP, SIGINT, SIGQUIT};
    struct sigaction inherited[4]{};
    for (int i = 0; i < 4; ++i)
        ::sigaction(kQuiet[i], &ignore, &inherited[i]);
    struct sigaction terminate {};
    terminate.sa_handler = &onGuardTerminate;
    sigemptyset(&terminate.sa_mask);
    ::sigaction(SIGTERM, &terminate, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Hold nothing of the parent's but the two sockets: not its files (nor the locks on them), and
    // not its standard streams (whoever reads them would wait for us).
    const int lifeline = ::fcntl(lifelineEnd, F_DUPFD_CLOEXEC, 3);
    const int reports = ::fcntl(reportEnd, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3 && null >= 0; ++fd)
        ::dup2(null, fd);
    if (lifeline < 0 || reports < 0 || null < 0) {
        report(reports, kReportErrno, errno ? errno : EBADF);
        ::_exit(127);
    }
    closeRange(3, std::min(lifeline, reports) - 1);
    closeRange(std::min(lifeline, reports) + 1, std::max(lifeline, reports) - 1);
    closeRange(std::max(lifeline, reports) + 1, INT_MAX);

    // _Fork: fork without the atfork handlers, which are not ours to run here.
    const pid_t program = ::_Fork();
    if (program == 0) {
        ::setpgid(0, 0);
        // The signals as the program would have had them from our parent: an exec resets handlers,
        // and keeps what was ignored.
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        for (int i = 0; i < 4; ++i)
            ::sigaction(kQuiet[i], inherited[i].sa_handler == SIG_IGN ? &ignore : &standard, nullptr);
        ::sigaction(SIGTERM, &standard, nullptr);
        ::close(lifeline);
        const int log = ::open(output, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log < 0 || ::dup2(log, STDOUT_FILENO) < 0 || ::dup2(log, STDERR_FILENO) < 0) {
            report(reports, kReportErrno, errno);
            ::_exit(127);
        }
        ::execve(path, argv, envp);
        report(reports, kReportErrno, errno);
        ::_exit(127);
    }
    if (program < 0) {
        report(reports, kReportErrno, errno);
        ::_exit(127);
    }
    ::setpgid(program, program); // whichever of the two runs first
    report(reports, kReportPid, program);
    ::close(reports);

    unsigned char grace[4] = {0xB8, 0x0B, 0, 0}; // 3000 ms unless the parent says otherwise
    int graceBytes = 0;
    while (!g_guardTerminated) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == program) {
            // The program ended on its own: what it left in its group (a browser) goes too.
            ::kill(-program, SIGKILL);
            int status = 0;
            ::waitpid(program, &status, 0);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        pollfd watch{lifeline, POLLIN, 0};
        if (::poll(&watch, 1, 100) <= 0)
            continue;
        unsigned char buffer[16];
        const ssize_t n = ::read(lifeline, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // our parent closed its end, or died
        for (ssize_t i = 0; i < n && graceBytes < 4; ++i)
            grace[graceBytes++] = buffer[i];
    }
    const long long graceMs = static_cast<long long>(grace[0]) | static_cast<long long>(grace[1]) << 8 |
                              static_cast<long long>(grace[2]) << 16 | static_cast<long long>(grace[3]) << 24;
    ::kill(-program, SIGTERM);
    exitedWithin(program, graceMs);
    ::kill(-program, SIGKILL);
    int status = 0;
    ::waitpid(program, &status, 0);
    ::_exit(0);
}

} // namespace

std::optional<std::filesystem::path> findProgram(std::string_view name) {
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        if (::access(std::string(name).c_str(), X_OK) == 0)
            return std::filesystem::path(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            std::filesystem::path candidate = std::filesystem::path(dir) / name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(other.m_pid), m_guard(other.m_guard), m_lifeline(other.m_lifeline), m_reaped(other.m_reaped),
      m_guardKilled(other.m_guardKilled) {
    other.m_pid = -1;
    other.m_guard = -1;
    other.m_lifeline = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        end();
        m_pid = other.m_pid;
        m_guard = other.m_guard;
        m_lifeline = other.m_lifeline;
        m_reaped = other.m_reaped;
        m_guardKilled = other.m_guardKilled;
        other.m_pid = -1;
        other.m_guard = -1;
        other.m_lifeline = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    end();
}

Result<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                                         const std::filesystem::path& logFile) {
    auto found = findProgram(program);
    if (!found)
        return makeError("not_found", "No se encontró el programa " + program);
    const std::string path = found->string();
    // All the guard and the program need is made here: after the fork, no allocation.
    const std::string output = logFile.empty() ? std::string("/dev/null") : logFile.string();
    auto argv = argvOf(path, args);
    ChildEnvironment environment;
    int lifeline[2];
    int reports[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, lifeline) != 0)
        return makeError("spawn", "No se pudo iniciar " + path + ": " + std::strerror(errno));
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, reports) != 0) {
        const int error = errno;
        ::close(lifeline[0]);
        ::close(lifeline[1]);
        return makeError("spawn", "No se pudo iniciar " + path + ": " + std::strerror(error));
    }
    // A fork that stays (an exec'd helper program would have to ship beside every executable): the
    // pages we change while it lives are held twice, for as long as the program runs.
    const pid_t guard = ::fork();
    if (guard == 0)
        runGuard(lifeline[1], reports[1], path.c_str(), argv.data(), environment.get(), output.c_str());
    const int forkError = errno;
    ::close(lifeline[1]);
    ::close(reports[1]);
    if (guard < 0) {
        ::close(lifeline[0]);
        ::close(reports[0]);
        return makeError("spawn", "No se pudo iniciar " + path + ": " + std::strerror(forkError));
    }
    ChildProcess child;
    child.m_guard = guard;
    child.m_lifeline = lifeline[0];
    // The guard sends the program's id; the socket closes once the program runs (its copy closes
    // at the exec) or has failed to start (then with the reason first).
    int failure = 0;
    for (;;) {
        StartReport r{};
        const ssize_t n = ::recv(reports[0], &r, sizeof r, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != static_cast<ssize_t>(sizeof r))
            break;
        if (r.kind == kReportPid)
            child.m_pid = r.value;
        else if (r.kind == kReportErrno)
            failure = r.value ? r.value : EINVAL;
    }
    ::close(reports[0]);
    if (failure != 0 || child.m_pid <= 0) {
        child.end(0ms);
        return makeError("spawn", "No se pudo iniciar " + path + ": " + std::strerror(failure ? failure : ECHILD));
    }
    return child;
}

bool ChildProcess::running() {
    if (m_guard <= 0 || m_reaped)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(static_cast<pid_t>(m_guard), &status, WNOHANG);
    if (r == 0)
        return true;
    m_reaped = true;
    m_guardKilled = r > 0 && WIFSIGNALED(status);
    return false;
}

void ChildProcess::end(std::chrono::milliseconds grace) {
    if (m_guard <= 0)
        return;
    const auto guard = static_cast<pid_t>(m_guard);
    if (m_lifeline >= 0) {
        // The grace first, then the end of the lifeline: the guard ends the group.
        const auto ms = static_cast<std::uint32_t>(std::clamp<long long>(grace.count(), 0, 600000));
        const unsigned char bytes[4] = {static_cast<unsigned char>(ms), static_cast<unsigned char>(ms >> 8),
                                        static_cast<unsigned char>(ms >> 16), static_cast<unsigned char>(ms >> 24)};
        (void)::send(m_lifeline, bytes, sizeof bytes, MSG_NOSIGNAL);
        ::close(m_lifeline);
        m_lifeline = -1;
    }
    if (!m_reaped) {
        int status = 0;
        m_reaped = reapWithin(guard, grace + 2000ms, &status);
        m_guardKilled = m_reaped && WIFSIGNALED(status);
    }
    if (!m_reaped) {
        ::kill(guard, SIGKILL);
        m_guardKilled = true;
        m_reaped = reapWithin(guard, 2000ms);
    }
    // A guard that was killed could not end the group: that is ours to do.
    if (m_guardKilled && m_pid > 0)
        ::kill(-static_cast<pid_t>(m_pid), SIGKILL);
    m_pid = -1;
    m_guard = -1;
}

Result<std::string> runForOutput(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeout) {
    auto found = findProgram(program);
    if (!found)
        return makeError("not_found", "No se encontró el programa " + program);
    const std::string path = found->string();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return makeError("spawn", "No se pudo crear una tubería");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto argv = argvOf(path, args);
    pid_t pid = -1;
    ChildEnvironment environment;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environment.get());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return makeError("spawn", "No se pudo iniciar " + path + ": " + std::strerror(rc));
    }
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        output.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (timedOut)
        return makeError("timeout", path + " no terminó a tiempo");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return makeError("exit", path + " terminó con error");
    return output;
}

bool processExists(long long pid) {
    if (pid <= 0 || pid > INT_MAX)
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    // One that has ended but is not yet reaped by its parent still answers; its state tells.
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!stat)
        return true; // no /proc here: the signal's answer is all there is
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    return !(close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X'));
}

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

namespace {

// What the signal handler may touch: a flag and the watcher's pipe.
volatile sig_atomic_t g_stopSignalled = 0;
volatile sig_atomic_t g_stopWake = -1;

extern "C" void onStopSignal(int signal) {
    if (g_stopSignalled != 0)
        ::_exit(128 + signal); // the second one: at once
    g_stopSignalled = 1;
    const int saved = errno;
    const char byte = 1;
    if (g_stopWake >= 0)
        (void)!::write(g_stopWake, &byte, 1);
    errno = saved;
}

} // namespace

struct StopOnSignals::State {
    std::stop_source source;
    std::function<void()> onFirst;
    int pipe[2] = {-1, -1};
    struct sigaction previousInterrupt {};
    struct sigaction previousTerminate {};
    std::thread watcher;
};

StopOnSignals::StopOnSignals(std::stop_source source, std::function<void()> onFirst)
    : m_state(std::make_unique<State>()) {
    State& state = *m_state;
    state.source = std::move(source);
    state.onFirst = std::move(onFirst);
    if (::pipe2(state.pipe, O_CLOEXEC) != 0) {
        state.pipe[0] = state.pipe[1] = -1;
        return; // the signals keep what they had: they end the program
    }
    g_stopSignalled = 0;
    g_stopWake = state.pipe[1];
    state.watcher = std::thread([&state] {
        for (;;) {
            char byte = 0;
            const ssize_t n = ::read(state.pipe[0], &byte, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || byte == 0)
                return; // we are done
            state.source.request_stop();
            if (state.onFirst)
                state.onFirst();
            return;
        }
    });
    struct sigaction action {};
    action.sa_handler = &onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART;
    // A signal ignored from the start (a job started in the background) stays ignored.
    for (auto [signal, previous] :
         {std::pair{SIGINT, &state.previousInterrupt}, std::pair{SIGTERM, &state.previousTerminate}}) {
        ::sigaction(signal, nullptr, previous);
        if (previous->sa_handler != SIG_IGN)
            ::sigaction(signal, &action, nullptr);
    }
}

StopOnSignals::~StopOnSignals() {
    State& state = *m_state;
    if (state.pipe[1] < 0)
        return;
    ::sigaction(SIGINT, &state.previousInterrupt, nullptr);
    ::sigaction(SIGTERM, &state.previousTerminate, nullptr);
    const char done = 0;
    (void)!::write(state.pipe[1], &done, 1);
    state.watcher.join();
    g_stopWake = -1;
    ::close(state.pipe[0]);
    ::close(state.pipe[1]);
}

Result<int> freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return makeError("port", "No se pudo abrir un socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    if (port <= 0)
        return makeError("port", "No hay un puerto libre en 127.0.0.1");
    return port;
}

void restrictNewFilesToOwner() {
    ::umask(077);
}

std::filesystem::path userFolder(UserFolder kind) {
    const char* variable = kind == UserFolder::Data     ? "XDG_DATA_HOME"
                           : kind == UserFolder::Config ? "XDG_CONFIG_HOME"
                                                        : "XDG_CACHE_HOME";
    // A relative value is to be ignored, as the base directory rules say.
    if (const char* set = std::getenv(variable); set && *set == '/')
        return set;
    std::filesystem::path home;
    if (const char* h = std::getenv("HOME"); h && *h)
        home = h;
    else {
        passwd entry{};
        passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
            home = found->pw_dir;
        else
            home = "/";
    }
    switch (kind) {
    case UserFolder::Data:
        return home / ".local" / "share";
    case UserFolder::Config:
        return home / ".config";
    case UserFolder::Cache:
        return home / ".cache";
    }
    return home;
}

std::filesystem::path programFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

Result<void> createPrivateFolders(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        if (part.empty() || part == made.root_path() || part == made.root_name() || part == made.root_directory())
            continue;
        if (::mkdir(made.c_str(), 0700) == 0 || errno == EEXIST) {
            struct stat st {};
            if (::stat(made.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                continue;
            errno = ENOTDIR;
        }
        return makeError("folders", "No se pudo crear la carpeta " + made.string() + ": " + std::strerror(errno));
    }
    return {};
}

namespace {

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Flushes a folder's entries (a rename or a new name in it) to the disk.
int syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc == EINVAL ? 0 : rc; // a file system that cannot flush folders has nothing to flush
}

std::filesystem::path folderOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// A new, empty, owner-only file beside `file`, open for writing; its path is written to `name`.
int createTemporaryBeside(const std::filesystem::path& file, std::string& name) {
    name = (folderOf(file) / ("." + file.filename().string() + ".XXXXXX")).string();
    return ::mkostemp(name.data(), O_CLOEXEC);
}

} // namespace

Result<void> replaceFileDurably(const std::filesystem::path& file, std::string_view content) {
    auto failure = [&](int err) {
        return makeError("write", "No se pudo escribir " + file.string() + ": " + std::strerror(err));
    };
    if (!file.has_filename())
        return failure(EISDIR);
    std::string temporary;
    int fd = createTemporaryBeside(file, temporary);
    if (fd < 0)
        return failure(errno);
    int err = 0;
    if (!writeAll(fd, content.data(), content.size()) || ::fsync(fd) != 0)
        err = errno ? errno : EIO;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(temporary.c_str(), file.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temporary.c_str());
        return failure(err);
    }
    if (const int synced = syncFolder(folderOf(file)); synced != 0)
        return failure(synced);
    return {};
}

Result<void> moveFileWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    auto failure = [&](int err) {
        return makeError(err == EEXIST ? "exists" : "move",
                         "No se pudo trasladar " + from.string() + " a " + to.string() + ": " + std::strerror(err));
    };
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0)
        return failure(EEXIST);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        if (const int err = syncFolder(folderOf(to)); err != 0)
            return failure(err);
        if (const int err = syncFolder(folderOf(from)); err != 0)
            return failure(err);
        return {};
    }
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS)
        return failure(errno);

    // Another file system: a copy flushed to the disk under a temporary name, then linked into place
    // (a link never replaces), then the original removed.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return failure(errno);
    std::string temporary;
    const int out = createTemporaryBeside(to, temporary);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return failure(err);
    }
    int err = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0)
            break;
        if (!writeAll(out, buffer, static_cast<std::size_t>(n))) {
            err = errno ? errno : EIO;
            break;
        }
    }
    ::close(in);
    if (err == 0 && ::fsync(out) != 0)
        err = errno;
    if (::close(out) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::link(temporary.c_str(), to.c_str()) != 0)
        err = errno;
    ::unlink(temporary.c_str());
    if (err == 0)
        err = syncFolder(folderOf(to));
    if (err != 0)
        return failure(err);
    if (::unlink(from.c_str()) != 0)
        return failure(errno);
    if (const int synced = syncFolder(folderOf(from)); synced != 0)
        return failure(synced);
    return {};
}

FileLock::FileLock(FileLock&& other) noexcept : m_fd(other.m_fd) {
    other.m_fd = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

void FileLock::release() {
    if (m_fd < 0)
        return;
    // Who held it is no longer true; closing gives the lock back.
    (void)::ftruncate(m_fd, 0);
    ::close(m_fd);
    m_fd = -1;
}

Result<FileLock> FileLock::tryAcquire(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return makeError("lock", "No se pudo abrir " + file.string() + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return makeError("locked", file.string());
        return makeError("lock", "No se pudo bloquear " + file.string() + ": " + std::strerror(err));
    }
    FileLock lock;
    lock.m_fd = fd;
    return lock;
}

Result<void> FileLock::describe(std::string_view text) {
    if (m_fd < 0)
        return makeError("lock", "El bloqueo no está tomado");
    if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) < 0 || !writeAll(m_fd, text.data(), text.size()))
        return makeError("lock", std::string("No se pudo escribir quién usa la cuenta: ") + std::strerror(errno));
    return {};
}

long long currentProcessId() {
    return static_cast<long long>(::getpid());
}

void nameThisThread(std::string_view name) {
    // The system takes at most 15 bytes.
    const std::string cut(name.substr(0, 15));
    ::pthread_setname_np(::pthread_self(), cut.c_str());
}

std::tm localTime(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    return local;
}

} // namespace torvela::platform
