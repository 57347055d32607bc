#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace torvela::standin {

// The stand-in's sign-in to the mobile social site, as the site keeps it: "Iniciar sesión" gives the
// browser a session cookie, and while the cookie is valid the login page sends the browser on to the
// signed-in page. The cookie holds its end and a signature made with a key kept in the data folder,
// so sessions outlive a restart of the stand-in and a browser profile that keeps its cookies stays
// signed in between runs.
class FacebookSessions {
public:
    static constexpr std::string_view kCookieName = "sesion_fb";
    static constexpr std::chrono::seconds kLifetime{90LL * 24 * 3600};

    // `keyFile`: the signing key, made (owner-only) on first use when missing.
    explicit FacebookSessions(std::filesystem::path keyFile);

    // The Set-Cookie value of a new session that starts at `now`.
    std::string newSessionCookie(std::time_t now);
    // True when the Cookie header carries a session of this stand-in that has not ended at `now`.
    bool signedIn(std::string_view cookieHeader, std::time_t now);
    // The cookie's value for a session that ends at `end`, signed with `key` (tests make their own).
    static std::string token(std::time_t end, std::string_view key);

private:
    const std::string& key();

    std::filesystem::path m_keyFile;
    std::mutex m_mutex;
    std::string m_key;
};

} // namespace torvela::standin
