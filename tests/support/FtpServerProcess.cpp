/*
 * Prepares a password database with one virtual user, starts pure-ftpd on a loopback port and
 * later ends it. The constructor does the work in order: folder and ownership, user line,
 * database, port, process, then polling until a connection succeeds. The database and the log live
 * in the object's temporary directory, so they are tied to its lifetime. The process id is the
 * shared state: a positive value means a child that still has to be reaped, and -1 means there is
 * none.
 */
#include "FtpServerProcess.h"
#include "RunProcess.h"
#include "TempDir.h"

#include "account/Bcrypt.h"

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace torvela::test {
namespace {

std::filesystem::path findProgram(const std::string& name) {
    // Fixed directories are searched instead of PATH, and the full path is returned because
    // posix_spawn, unlike posix_spawnp, does no PATH lookup.
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"}) {
        std::filesystem::path p = std::filesystem::path(dir) / name;
        if (::access(p.c_str(), X_OK) == 0)
            return p;
    }
    throw std::runtime_error(name + " is not installed (scripts/setup-deps.sh installs pure-ftpd)");
}

// A completed TCP connect is the sign of readiness; the connection is closed at once without
// speaking FTP.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// The port in the zeroed address stays 0, which makes the kernel pick an unused one; getsockname
// then reads back which it chose.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The member m_dir is declared before m_home, so its path already exists when the default login
// folder is derived from it.
FtpServerProcess::FtpServerProcess(std::filesystem::path loginFolder)
    : m_home(loginFolder.empty() ? m_dir.path() / "home" : std::move(loginFolder)) {
    const auto pureFtpd = findProgram("pure-ftpd");
    const auto purePw = findProgram("pure-pw");
    std::filesystem::create_directories(home());

    // As root the virtual user gets nobody's ids and owns its folder; otherwise pure-ftpd runs in
    // its non-root mode, where every login acts as the user that started it.
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        uid = nobody ? nobody->pw_uid : 65534;
        gid = nobody ? nobody->pw_gid : 65534;
        if (::chown(home().c_str(), uid, gid) != 0)
            throw std::runtime_error("cannot hand the FTP folder to nobody");
        // The iterator yields only what is below the folder, hence the separate chown above. For a
        // symbolic link, lchown changes the link itself and leaves its target alone.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home()))
            if (::lchown(entry.path().c_str(), uid, gid) != 0)
                throw std::runtime_error("cannot hand " + entry.path().string() + " to nobody");
    }
    // The user's line is written here rather than by "pure-pw useradd", which hashes with argon2id at
    // a cost of seconds of CPU that pure-ftpd then pays again at every login. A bcrypt hash of the
    // lowest cost goes through the same check (pure-ftpd verifies it with crypt(3)) in a millisecond.
    auto salt = bcrypt::gensalt(bcrypt::kMinimumCost);
    // A failed salt is carried over as the hash's error, so the single check below covers both
    // steps.
    auto hash = salt ? bcrypt::hashpw(m_password, *salt) : Result<std::string>(salt.error());
    if (!hash)
        throw std::runtime_error("cannot hash the FTP password: " + hash.error().message);
    const auto passwdFile = m_dir / "pureftpd.passwd";
    const auto database = m_dir / "pureftpd.pdb";
    writeFile(passwdFile, m_user + ":" + *hash + ":" + std::to_string(uid) + ":" + std::to_string(gid) +
                              "::" + home().string() + "/./::::::::::::\n");
    auto made = runProcess({purePw.string(), "mkdb", database.string(), "-f", passwdFile.string()});
    if (made.exitCode != 0)
        throw std::runtime_error("pure-pw mkdb failed: " + made.err);

    m_port = freeLoopbackPort();
    // The passive range follows from the control port, so servers on different ports tend to get
    // different ranges: port 45123 gives 30000 + 5123 = 35123, up to 35173. The highest possible
    // end is 49999 + 50 = 50049.
    const int passiveLow = 30000 + (m_port % 20000);
    std::vector<std::string> args = {pureFtpd.string(),
                                     "--bind",
                                     "127.0.0.1," + std::to_string(m_port),
                                     "--login",
                                     "puredb:" + database.string(),
                                     "--noanonymous",
                                     "--dontresolve",
                                     "--chrooteveryone",
                                     "--passiveportrange",
                                     std::to_string(passiveLow) + ":" + std::to_string(passiveLow + 50),
                                     "--maxidletime",
                                     "1",
                                     "--verboselog"};
    // These pointers refer to the strings in args, which must stay unchanged until the spawn; the
    // closing null ends the list.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto logFile = m_dir / "pure-ftpd.log";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order added, so stderr is duplicated from stdout after that already
    // points at the log file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int rc = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, not -1 with errno, and the process id is
    // unspecified after a failure.
    if (rc != 0) {
        m_pid = -1;
        throw std::runtime_error("cannot start pure-ftpd");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts(m_port)) {
        int status = 0;
        // An early exit is noticed here instead of waiting out the ten seconds. This call has
        // reaped the child, so the id is cleared.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            throw std::runtime_error("pure-ftpd ended at start: " + log());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // The destructor does not run for an object whose constructor throws, so the child
            // must be ended here.
            stop();
            throw std::runtime_error("pure-ftpd did not listen in time");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

FtpServerProcess::~FtpServerProcess() { stop(); }

void FtpServerProcess::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // Allows up to 100 waits of 20 ms, about two seconds, for a normal exit. The loop ends early
    // once waitpid reaps the child.
    for (int i = 0; i < 100 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Zero means the child is still running. If the loop already reaped it, this returns -1 and
    // the kill is skipped; after SIGKILL the blocking wait collects it.
    if (::waitpid(m_pid, &status, WNOHANG) == 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
}

std::string FtpServerProcess::log() const {
    std::error_code ec;
    // Before the server has been spawned there is no log file, and the result is an empty string.
    if (!std::filesystem::exists(m_dir / "pure-ftpd.log", ec))
        return {};
    return readFile(m_dir / "pure-ftpd.log");
}

} // namespace torvela::test
