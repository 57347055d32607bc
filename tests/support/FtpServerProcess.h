#pragma once

#include "TempDir.h"

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace torvela::test {

// A real FTP server for the tests: Debian's pure-ftpd, started in the foreground on a free
// loopback port with one virtual user whose login folder is `home()`. Works as root (the user maps
// to "nobody") and as an ordinary user (pure-ftpd's non-root mode maps it to that user). The
// destructor stops the server. Failures to start throw std::runtime_error.
class FtpServerProcess {
public:
    // `loginFolder`: the login folder (created if needed, handed to the FTP user); empty: one of its own.
    explicit FtpServerProcess(std::filesystem::path loginFolder = {});
    ~FtpServerProcess();
    FtpServerProcess(const FtpServerProcess&) = delete;
    FtpServerProcess& operator=(const FtpServerProcess&) = delete;

    // "127.0.0.1:PORT", as the ftp_server setting takes it.
    std::string server() const { return "127.0.0.1:" + std::to_string(m_port); }
    int port() const { return m_port; }
    const std::string& user() const { return m_user; }
    const std::string& password() const { return m_password; }
    // The login folder of the user.
    const std::filesystem::path& home() const { return m_home; }
    // What pure-ftpd printed (its log goes to stderr, as it runs in the foreground).
    std::string log() const;

    void stop();

private:
    TempDir m_dir;
    std::filesystem::path m_home;
    std::string m_user = "fotos";
    std::string m_password = "clave-de-prueba-7Q";
    int m_port = 0;
    pid_t m_pid = -1;
};

// A TCP port on 127.0.0.1 that nothing listens on at the moment.
int freeLoopbackPort();

} // namespace torvela::test
