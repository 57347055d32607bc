/*
 * Issues and checks session cookies without keeping a list of sessions: the cookie's value states
 * when it ends and carries an HMAC over that time. signedIn computes the value again for the
 * stated end and compares, so a session is valid as long as the key stays the same. The key is
 * loaded or made on first use and shared under the mutex.
 */
#include "standin/FacebookSession.h"

#include "util/Hex.h"
#include "util/Platform.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <charconv>
#include <fstream>
#include <iterator>

namespace torvela::standin {
namespace {

// A key file of any other length is treated as missing and replaced, which ends the sessions
// signed before.
constexpr std::size_t kKeyBytes = 32;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The value of the cookie `name` in a Cookie header ("a=1; b=2"); empty when absent.
std::string_view cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const auto semicolon = header.find(';');
        const std::string_view pair = trimmed(header.substr(0, semicolon));
        header = semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon + 1);
        const auto equals = pair.find('=');
        if (equals != std::string_view::npos && trimmed(pair.substr(0, equals)) == name)
            return trimmed(pair.substr(equals + 1));
    }
    return {};
}

} // namespace

FacebookSessions::FacebookSessions(std::filesystem::path keyFile) : m_keyFile(std::move(keyFile)) {}

// Callers hold m_mutex, since the first call fills m_key. An empty m_key means it was not loaded
// yet.
const std::string& FacebookSessions::key() {
    if (!m_key.empty())
        return m_key;
    std::ifstream in(m_keyFile, std::ios::binary);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (kept.size() == kKeyBytes) {
        m_key = std::move(kept);
        return m_key;
    }
    std::string made(kKeyBytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(made.data()), static_cast<int>(made.size()));
    // A key that cannot be kept still signs this run's sessions; they end with the stand-in then.
    (void)platform::replaceFileDurably(m_keyFile, made);
    m_key = std::move(made);
    return m_key;
}

// Gives the end in seconds, a dot and the HMAC-SHA256 in hex, for example "1700000000." and then
// the signature.
std::string FacebookSessions::token(std::time_t end, std::string_view key) {
    const std::string signedText = "sesion:" + std::to_string(static_cast<long long>(end));
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(signedText.data()),
         signedText.size(), mac, &length);
    return std::to_string(static_cast<long long>(end)) + "." +
           toHex(std::string_view(reinterpret_cast<const char*>(mac), length));
}

std::string FacebookSessions::newSessionCookie(std::time_t now) {
    std::lock_guard lock(m_mutex);
    const std::time_t end = now + static_cast<std::time_t>(kLifetime.count());
    return std::string(kCookieName) + "=" + token(end, key()) + "; Max-Age=" + std::to_string(kLifetime.count()) +
           "; Path=/; Secure; HttpOnly; SameSite=Lax";
}

bool FacebookSessions::signedIn(std::string_view cookieHeader, std::time_t now) {
    const std::string_view given = cookieValue(cookieHeader, kCookieName);
    const auto dot = given.find('.');
    if (dot == std::string_view::npos)
        return false;
    long long end = 0;
    const auto [at, ec] = std::from_chars(given.data(), given.data() + dot, end);
    // The part before the dot must be a number throughout, so "12x" is refused. A session that
    // ends exactly at `now` is over.
    if (ec != std::errc() || at != given.data() + dot || end <= static_cast<long long>(now))
        return false;
    std::lock_guard lock(m_mutex);
    const std::string expected = token(static_cast<std::time_t>(end), key());
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both.
    // Its running time does not depend on where they differ.
    return expected.size() == given.size() && CRYPTO_memcmp(expected.data(), given.data(), given.size()) == 0;
}

} // namespace torvela::standin
