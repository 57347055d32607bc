/*
 * Runs a private pure-ftpd on the loopback address as a child process, with one login whose home
 * is the pictures folder. The start goes in a fixed order: find the programs, prepare the folders
 * and their owner, write the user record, build the database from it, then launch the server and
 * wait until it accepts connections. The store object owns the child, so an early return after the
 * launch also stops it through the destructor.
 */
#include "standin/PictureStore.h"

#include "account/Bcrypt.h"
#include "util/AtomicFile.h"
#include "util/Hex.h"
#include "util/Platform.h"

#include <openssl/rand.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace torvela::standin {
namespace {

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. A
// result of 0 means that a step failed.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Tells whether something listens on the port; the connection is closed at once, without a word of
// FTP.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Runs a program to its end; its exit status, or -1 when it could not start.
int runToEnd(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the first argument has to be the program's path.
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    // A program ended by a signal has no exit status and also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

Result<PictureStore> PictureStore::start(const std::filesystem::path& loginFolder,
                                         const std::filesystem::path& configFolder) {
    auto pureFtpd = platform::findProgram("pure-ftpd");
    // The sbin folder is often absent from an ordinary user's PATH, so it is tried by its full
    // path.
    if (!pureFtpd && std::filesystem::exists("/usr/sbin/pure-ftpd"))
        pureFtpd = std::filesystem::path("/usr/sbin/pure-ftpd");
    auto purePw = platform::findProgram("pure-pw");
    if (!pureFtpd || !purePw)
        return makeError("ftp", "pure-ftpd no está instalado (scripts/setup-deps.sh lo instala)");
    if (auto made = platform::createPrivateFolders(configFolder); !made)
        return made.error();
    std::error_code ec;
    std::filesystem::create_directories(loginFolder, ec);

    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    // Run as root, the login is mapped to nobody, or to 65534 when that account does not exist,
    // and the folder must belong to the same ids for uploads to work. Otherwise the current user's
    // ids are used and ownership stays as it is.
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        uid = nobody ? nobody->pw_uid : 65534;
        gid = nobody ? nobody->pw_gid : 65534;
        // The folder and the pictures in it: an upload replaces the agent's earlier picture.
        if (::chown(loginFolder.c_str(), uid, gid) != 0)
            return makeError("ftp", "No se pudo entregar la carpeta de fotos al usuario nobody: " + loginFolder.string());
        for (const auto& entry : std::filesystem::directory_iterator(loginFolder, ec))
            if (::lchown(entry.path().c_str(), uid, gid) != 0)
                return makeError("ftp", "No se pudo entregar " + entry.path().string() + " al usuario nobody");
    }

    PictureStore store;
    unsigned char random[12];
    if (RAND_bytes(random, sizeof random) != 1)
        return makeError("ftp", "No se pudo sortear la clave del almacén de fotos");
    // Drawn anew at each start; the file below receives just the hash.
    store.m_password = toHex(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
    // bcrypt of the lowest cost: pure-ftpd checks it with crypt(3) in a millisecond at each login.
    auto salt = bcrypt::gensalt(bcrypt::kMinimumCost);
    auto hash = salt ? bcrypt::hashpw(store.m_password, *salt) : Result<std::string>(salt.error());
    if (!hash)
        return hash.error();
    const auto passwdFile = configFolder / "pureftpd.passwd";
    const auto database = configFolder / "pureftpd.pdb";
    if (auto written = writeFileAtomically(passwdFile, store.m_user + ":" + *hash + ":" + std::to_string(uid) + ":" +
                                                           std::to_string(gid) + "::" + loginFolder.string() +
                                                           "/./::::::::::::\n");
        !written)
        return written.error();
    // The server reads the compiled database and not the text file, so this has to finish before
    // the launch.
    if (runToEnd({purePw->string(), "mkdb", database.string(), "-f", passwdFile.string()}) != 0)
        return makeError("ftp", "pure-pw no pudo crear la base de usuarios del almacén de fotos");

    store.m_port = freeLoopbackPort();
    if (store.m_port == 0)
        return makeError("ftp", "No hay un puerto libre para el almacén de fotos");
    // Passive data ports start between 30000 and 49999, derived from the control port: 45123 gives
    // 35123 to 35173.
    const int passiveLow = 30000 + (store.m_port % 20000);
    std::vector<std::string> args = {pureFtpd->string(),
                                     "--bind",
                                     "127.0.0.1," + std::to_string(store.m_port),
                                     "--login",
                                     "puredb:" + database.string(),
                                     "--noanonymous",
                                     "--dontresolve",
                                     "--chrooteveryone",
                                     "--passiveportrange",
                                     std::to_string(passiveLow) + ":" + std::to_string(passiveLow + 50)};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto logFile = configFolder / "pure-ftpd.log";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Must follow the opening of the log, since it copies that descriptor; both streams then end
    // up in one file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int rc = ::posix_spawn(&store.m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        store.m_pid = -1;
        return makeError("ftp", "No se pudo iniciar pure-ftpd");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts(store.m_port)) {
        int status = 0;
        if (::waitpid(store.m_pid, &status, WNOHANG) == store.m_pid) {
            // The child has been reaped here and its id may be reused, so the destructor must not
            // signal it.
            store.m_pid = -1;
            return makeError("ftp", "pure-ftpd terminó al iniciar (ver " + logFile.string() + ")");
        }
        if (std::chrono::steady_clock::now() > deadline)
            return makeError("ftp", "pure-ftpd no atendió a tiempo (ver " + logFile.string() + ")");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return store;
}

// Taking the process id leaves -1 behind; otherwise the destructor of the moved-from store would
// stop the server that the new one owns.
PictureStore::PictureStore(PictureStore&& other) noexcept
    : m_user(std::move(other.m_user)), m_password(std::move(other.m_password)), m_port(other.m_port),
      m_pid(std::exchange(other.m_pid, -1)) {}

PictureStore::~PictureStore() { stop(); }

void PictureStore::stop() {
    // Zero or a negative id would make kill address a whole group of processes instead of the
    // child.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // Gives the server about 2 seconds (100 waits of 20 ms) to end by itself. Once the loop has
    // reaped it, the next waitpid fails with -1 instead of 0 and the forced kill is skipped.
    for (int i = 0; i < 100 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::waitpid(m_pid, &status, WNOHANG) == 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
}

} // namespace torvela::standin
