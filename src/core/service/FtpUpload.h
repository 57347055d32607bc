#pragma once

#include "util/Result.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace torvela {

class Settings;

// The picture store: an FTP server and the account that logs in to it. `server` is a host name
// or address, optionally followed by ":port" (21 by default); an "ftp://" in front is allowed.
struct FtpAccount {
    std::string server;
    std::string user;
    std::string password; // never printed, logged or part of an error message
};

struct FtpOptions {
    std::chrono::milliseconds connectTimeout{15000};
    // A transfer that moves no byte for this long is abandoned.
    std::chrono::milliseconds stallTimeout{30000};
};

// Host and user from the settings `ftp_server` and `ftp_user`, the password from TORVELA_FTP_PASS
// or, when that is not set, `storedPassword` (the OS credential store, which only the desktop
// program can ask). An error names what is missing.
Result<FtpAccount> ftpAccountFromSettings(const Settings& settings, const std::string& storedPassword = {});

// Stores `file` in the login folder of the account under its bare file name: binary type, a
// passive data connection, one STOR, then QUIT. When the server offers TLS (AUTH TLS) it is used,
// with its certificate verified; otherwise the session stays plain FTP. Errors carry a Spanish
// reason for the agent (refused login, no server, time-out…).
Result<void> ftpStore(const FtpAccount& account, const std::filesystem::path& file, const FtpOptions& options = {});

} // namespace torvela
