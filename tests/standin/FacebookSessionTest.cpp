// The stand-in's sign-in to the mobile social site, kept as the site keeps it: "Iniciar sesión"
// leaves a session cookie; while it is valid the login page sends the browser on to the signed-in
// page; an altered, forged or ended cookie gets the login page; sessions outlive a restart.
#include "standin/FacebookSession.h"

#include "StandinProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace torvela::standin {
namespace {

namespace fs = std::filesystem;
using test::StandinProcess;

std::unique_ptr<httplib::SSLClient> clientOf(const StandinProcess& standin) {
    const std::string base = standin.baseUrl();
    auto cli = std::make_unique<httplib::SSLClient>("127.0.0.1", std::stoi(base.substr(base.rfind(':') + 1)));
    cli->set_ca_cert_path(standin.caFile().c_str());
    cli->enable_server_certificate_verification(true);
    return cli;
}

httplib::Result loginPage(const StandinProcess& standin, const std::string& cookie) {
    auto cli = clientOf(standin);
    httplib::Headers headers;
    if (!cookie.empty())
        headers.emplace("Cookie", cookie);
    // The walk's own address of the login page.
    return cli->Get("/login/?next&ref=dbl&fl&login_from_aymh=1&refid=8", headers);
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(FacebookSession, SignInKeepsACookieThatSkipsTheLoginPageWhileItIsValid) {
    test::TempDir dir;
    const fs::path data = dir / "data";
    std::string cookie;
    {
        StandinProcess standin(data, {"--listings", "30"});
        auto page = loginPage(standin, "");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_NE(page->body.find("<form method=\"post\" action=\"/login/\">"), std::string::npos);
        EXPECT_NE(page->body.find("id=\"login\""), std::string::npos);

        auto signIn = clientOf(standin)->Post("/login/");
        ASSERT_TRUE(signIn);
        EXPECT_EQ(signIn->status, 303);
        EXPECT_EQ(signIn->get_header_value("Location"), "/home.php");
        const std::string setCookie = signIn->get_header_value("Set-Cookie");
        EXPECT_TRUE(setCookie.starts_with(std::string(FacebookSessions::kCookieName) + "=")) << setCookie;
        // Kept by the browser across its restarts, sent over HTTPS only, out of the pages' scripts.
        for (const char* attribute : {"; Max-Age=7776000", "; Path=/", "; Secure", "; HttpOnly"})
            EXPECT_NE(setCookie.find(attribute), std::string::npos) << attribute << " in " << setCookie;
        cookie = setCookie.substr(0, setCookie.find(';'));

        auto signedIn = loginPage(standin, "otra=1; " + cookie);
        ASSERT_TRUE(signedIn);
        EXPECT_EQ(signedIn->status, 302);
        EXPECT_EQ(signedIn->get_header_value("Location"), "/home.php");

        const std::string key = readAll(data / "clave_sesion_facebook");
        ASSERT_EQ(key.size(), 32u);
        EXPECT_EQ(fs::status(data / "clave_sesion_facebook").permissions() & fs::perms::all, fs::perms::owner_read |
                                                                                                fs::perms::owner_write);
        const std::string name = std::string(FacebookSessions::kCookieName) + "=";
        const std::time_t now = std::time(nullptr);
        std::string altered = cookie;
        altered.back() = altered.back() == '0' ? '1' : '0';
        const struct {
            const char* what;
            std::string cookie;
        } refused[] = {
            {"no cookie", ""},
            {"another cookie only", "otra=1"},
            {"an altered signature", altered},
            {"a session that has ended", name + FacebookSessions::token(now - 60, key)},
            {"a later end than signed", name + std::to_string(now + 999999) + cookie.substr(cookie.find('.'))},
            {"another stand-in's key", name + FacebookSessions::token(now + 3600, std::string(32, 'k'))},
            {"not a session", name + "abc"},
        };
        for (const auto& c : refused) {
            auto answer = loginPage(standin, c.cookie);
            ASSERT_TRUE(answer) << c.what;
            EXPECT_EQ(answer->status, 200) << c.what;
            EXPECT_NE(answer->body.find("Iniciar sesión"), std::string::npos) << c.what;
        }
    }
    // A restart keeps the sessions, as the site does.
    StandinProcess restarted(data, {"--listings", "30"});
    auto page = loginPage(restarted, cookie);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 302);
}

} // namespace
} // namespace torvela::standin
