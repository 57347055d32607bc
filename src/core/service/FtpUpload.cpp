/*
 * Uploads one picture to an FTP server with libcurl. ftpAccountFromSettings() puts the account
 * together and refuses one with an empty field; ftpStore() then checks the address, opens the
 * file, configures a new handle and blocks until the transfer ends. The file and the handle are
 * owned by smart pointers, so the early returns release them too. A failed transfer becomes a
 * Spanish message built from reasonFor() and libcurl's own detail.
 */
#include "service/FtpUpload.h"

#include "util/Settings.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace torvela {
namespace {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Groups the libcurl codes that mean the same to the user; codes not listed fall back to libcurl's
// own text.
std::string reasonFor(CURLcode code) {
    switch (code) {
    case CURLE_LOGIN_DENIED:
        return "el servidor rechazó el usuario o la contraseña";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "no se encontró el servidor";
    case CURLE_COULDNT_CONNECT:
        return "no se pudo conectar con el servidor";
    case CURLE_OPERATION_TIMEDOUT:
        return "el servidor no respondió a tiempo";
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_DISK_FULL:
        return "el servidor no aceptó el archivo";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_CANT_GET_HOST:
        return "el servidor respondió de forma inesperada";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return "el certificado del servidor no es de confianza";
    default:
        return curl_easy_strerror(code);
    }
}

} // namespace

Result<FtpAccount> ftpAccountFromSettings(const Settings& settings, const std::string& storedPassword) {
    FtpAccount account{settings.get("ftp_server"), settings.get("ftp_user"), {}};
    if (account.server.empty())
        return makeError("ftp_settings", "Falta el servidor FTP de fotos (ftp_server) en la configuración");
    if (account.user.empty())
        return makeError("ftp_settings", "Falta el usuario FTP de fotos (ftp_user) en la configuración");
    // A password from the settings object wins; `storedPassword` is used only when there is none.
    if (auto fromEnvironment = settings.ftpPassword())
        account.password = std::move(*fromEnvironment);
    else
        account.password = storedPassword;
    if (account.password.empty())
        return makeError("ftp_settings", "No hay contraseña FTP de fotos (TORVELA_FTP_PASS o el almacén de "
                                         "credenciales del sistema)");
    return account;
}

Result<void> ftpStore(const FtpAccount& account, const std::filesystem::path& file, const FtpOptions& options) {
    static std::once_flag once;
    // call_once makes a second thread wait until libcurl is initialised before it creates a
    // handle.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const std::string name = file.filename().string();
    std::string server = account.server;
    if (server.starts_with("ftp://"))
        server.erase(0, 6);
    if (server.ends_with("/"))
        server.pop_back();
    // These characters would change how the URL is split: text before an "@", for instance, would
    // be read as a user name and what follows as the host.
    if (server.empty() || name.empty() || server.find_first_of("/?#@ ") != std::string::npos)
        return makeError("ftp", "No se pudo subir la foto: dirección del servidor FTP no válida");
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
    if (!in)
        return makeError("ftp", "No se pudo subir la foto: no se pudo leer " + file.string());
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);

    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    CURL* c = handle.get();
    if (!c)
        return makeError("ftp", "No se pudo subir la foto: no se pudo iniciar el cliente FTP");
    // The name is escaped because a "#" or "?" in it has a meaning in a URL: "foto 1#.jpg" becomes
    // "foto%201%23.jpg".
    char* escaped = curl_easy_escape(c, name.c_str(), static_cast<int>(name.size()));
    // The bare name right after the host: the file lands in the login folder, without a CWD.
    const std::string url = "ftp://" + server + "/" + (escaped ? escaped : "");
    curl_free(escaped);
    // Starts as zeros, so it reads as empty when libcurl writes no detail. libcurl keeps the
    // pointer, so the buffer must live until the handle is ended.
    std::string errorBuffer(CURL_ERROR_SIZE, '\0');

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    // Keeps libcurl from using signals for its time-outs, which is unsuited to a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer.data());
    // Credentials apart from the address, so that no message or trace can carry them.
    curl_easy_setopt(c, CURLOPT_USERNAME, account.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, account.password.c_str());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    // No read function is set, so libcurl reads this FILE with its default, fread; `in` must stay
    // open until the transfer is over.
    curl_easy_setopt(c, CURLOPT_READDATA, in.get());
    // If the size could not be read the option is left out, and libcurl uploads until the file
    // ends.
    if (!ec)
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);        // TYPE I
    curl_easy_setopt(c, CURLOPT_FTPPORT, nullptr);        // passive
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    // libcurl takes whole seconds here, so milliseconds are rounded up: 30000 gives 30 and 1500
    // gives 2. The minimum of 1 matters because 0 does not mean "at once" to libcurl.
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     std::max(1L, static_cast<long>((options.stallTimeout.count() + 999) / 1000)));
    // Together with the next option: an average below 1 byte per second for the whole stall time
    // ends the transfer as a time-out.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>((options.stallTimeout.count() + 999) / 1000)));

    const CURLcode rc = curl_easy_perform(c);
    // Ending the handle here sends QUIT on the control connection.
    handle.reset();
    if (rc != CURLE_OK) {
        std::string message = "No se pudo subir la foto por FTP: " + reasonFor(rc);
        // Cuts the buffer at its first zero byte; at its full fixed size it would never count as
        // empty and would add zero bytes to the message.
        errorBuffer.resize(std::strlen(errorBuffer.c_str()));
        if (!errorBuffer.empty())
            message += " (" + errorBuffer + ")";
        // Time-outs have a code of their own, so a caller can tell them from other FTP failures.
        return makeError(rc == CURLE_OPERATION_TIMEDOUT ? "timeout" : "ftp", message);
    }
    return {};
}

} // namespace torvela
