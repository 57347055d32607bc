#pragma once

#include "util/Result.h"

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace torvela::standin {

// The demo's picture store: Debian's pure-ftpd on a free loopback port, with one virtual user whose
// login folder is the folder the stand-in serves agent pictures from, so that a profile photo
// uploaded there shows at once. Its password is drawn at each start; its user database and log stay
// in `configFolder`. As root the user maps to "nobody", who is given the login folder (pure-ftpd
// refuses root logins); otherwise it acts as the user that started it. The destructor stops it.
class PictureStore {
public:
    // Errors: pure-ftpd is not installed, or it did not start listening.
    static Result<PictureStore> start(const std::filesystem::path& loginFolder, const std::filesystem::path& configFolder);

    PictureStore(PictureStore&& other) noexcept;
    PictureStore& operator=(PictureStore&&) = delete;
    PictureStore(const PictureStore&) = delete;
    ~PictureStore();

    // "127.0.0.1:PORT", as the ftp_server setting takes it.
    std::string server() const { return "127.0.0.1:" + std::to_string(m_port); }
    const std::string& user() const { return m_user; }
    const std::string& password() const { return m_password; }
    // The server's process, for a stop from a signal's thread; -1 once stopped.
    pid_t pid() const { return m_pid; }
    void stop();

private:
    PictureStore() = default;

    std::string m_user = "fotos";
    std::string m_password;
    int m_port = 0;
    pid_t m_pid = -1;
};

} // namespace torvela::standin
