#include "util/Platform.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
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

// Waits for the child without blocking longer than `limit`; true once it has been reaped.
bool reapWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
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

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : m_pid(other.m_pid), m_reaped(other.m_reaped) {
    other.m_pid = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        end();
        m_pid = other.m_pid;
        m_reaped = other.m_reaped;
        other.m_pid = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess() { end(); }

Result<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                                         const std::filesystem::path& logFile) {
    auto found = findProgram(program);
    if (!found)
        return makeError("not_found", "No se encontró el programa " + program);
    const std::string path = found->string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = logFile.empty() ? std::string("/dev/null") : logFile.string();
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

    auto argv = argvOf(path, args);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return makeError("spawn", "No se pudo iniciar " + path + ": " + std::strerror(rc));
    ChildProcess child;
    child.m_pid = pid;
    return child;
}

bool ChildProcess::running() {
    if (m_pid <= 0 || m_reaped)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(static_cast<pid_t>(m_pid), &status, WNOHANG);
    if (r == 0)
        return true;
    m_reaped = true;
    return false;
}

void ChildProcess::end(std::chrono::milliseconds grace) {
    if (m_pid <= 0)
        return;
    const auto pid = static_cast<pid_t>(m_pid);
    // The group may outlive its leader (a browser the driver left behind): signal it either way.
    ::kill(-pid, SIGTERM);
    if (!m_reaped)
        m_reaped = reapWithin(pid, grace);
    ::kill(-pid, SIGKILL);
    if (!m_reaped)
        m_reaped = reapWithin(pid, 2000ms);
    m_pid = -1;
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
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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

void restrictNewFilesToOwner() { ::umask(077); }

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
    case UserFolder::Data: return home / ".local" / "share";
    case UserFolder::Config: return home / ".config";
    case UserFolder::Cache: return home / ".cache";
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

FileLock::FileLock(FileLock&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

FileLock::~FileLock() { release(); }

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

long long currentProcessId() { return static_cast<long long>(::getpid()); }

std::tm localTime(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    return local;
}

} // namespace torvela::platform
