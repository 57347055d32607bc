/*
 * Uploads files with ftpStore to a test FTP server and compares what arrives in its home folder,
 * then checks how ftpAccountFromSettings puts an account together. The upload tests share a
 * fixture that is built anew for each test, while the settings test needs no server and works
 * through the process environment.
 */
#include "service/FtpUpload.h"

#include "util/Settings.h"

#include "FtpServerProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using namespace torvela;

namespace {

struct FtpUpload : ::testing::Test {
    test::FtpServerProcess ftp;
    test::TempDir local;

    // Writes under a fotos subfolder, so the source path has a folder part that must not turn up
    // on the server.
    std::filesystem::path photo(const std::string& name, const std::string& bytes) {
        test::writeFile(local / "fotos" / name, bytes);
        return local / "fotos" / name;
    }
    FtpAccount account() const { return {ftp.server(), ftp.user(), ftp.password()}; }
};

} // namespace

TEST_F(FtpUpload, StoresTheFileUnderItsBareNameInTheLoginFolder) {
    std::string bytes;
    // 7919 is odd, so the low byte runs through all 256 values every 256 steps, and a text-mode
    // transfer that altered line breaks would show. The largest product, about 1.58 billion, still
    // fits a 32-bit int.
    for (int i = 0; i < 200000; ++i)
        bytes += static_cast<char>((i * 7919) & 0xff); // binary, with every byte value and CR/LF
    ASSERT_TRUE(ftpStore(account(), photo("avatar_25.jpg", bytes)));
    EXPECT_EQ(test::readFile(ftp.home() / "avatar_25.jpg"), bytes);

    // A second upload replaces the stored file.
    ASSERT_TRUE(ftpStore(account(), photo("avatar_25.jpg", "nueva")));
    EXPECT_EQ(test::readFile(ftp.home() / "avatar_25.jpg"), "nueva");
    // One entry means the replacement left neither a second name nor a temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ftp.home()), {}), 1);
}

TEST_F(FtpUpload, FailuresGiveASpanishReasonWithoutThePassword) {
    const auto file = photo("avatar_25.jpg", "foto");
    FtpAccount wrong = account();
    wrong.password = "otra-clave-secreta";
    auto refused = ftpStore(wrong, file);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("rechazó el usuario o la contraseña"), std::string::npos)
        << refused.error().message;
    EXPECT_EQ(refused.error().message.find("otra-clave-secreta"), std::string::npos);

    FtpAccount nobody = account();
    // Nothing should be listening on a port just found free, so this fails at the connection,
    // before any login.
    nobody.server = "127.0.0.1:" + std::to_string(test::freeLoopbackPort());
    auto noServer = ftpStore(nobody, file);
    ASSERT_FALSE(noServer);
    EXPECT_NE(noServer.error().message.find("no se pudo conectar con el servidor"), std::string::npos)
        << noServer.error().message;
    EXPECT_EQ(noServer.error().message.find(ftp.password()), std::string::npos);
    // Covers both attempts above: neither the refused login nor the failed connection stored
    // anything.
    EXPECT_FALSE(std::filesystem::exists(ftp.home() / "avatar_25.jpg"));
}

TEST(FtpAccountSettings, PasswordFromTheEnvironmentBeforeTheCredentialStore) {
    Settings settings;
    settings.set("ftp_server", "fotos.example:2121");
    settings.set("ftp_user", "agentes");
    ::unsetenv("TORVELA_FTP_PASS");
    // Server and user alone are not enough; with no password from either source there is no
    // account.
    EXPECT_FALSE(ftpAccountFromSettings(settings));
    auto stored = ftpAccountFromSettings(settings, "del-almacen");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->password, "del-almacen");
    ::setenv("TORVELA_FTP_PASS", "del-entorno", 1);
    auto fromEnvironment = ftpAccountFromSettings(settings, "del-almacen");
    ::unsetenv("TORVELA_FTP_PASS");
    ASSERT_TRUE(fromEnvironment);
    EXPECT_EQ(fromEnvironment->server, "fotos.example:2121");
    EXPECT_EQ(fromEnvironment->user, "agentes");
    EXPECT_EQ(fromEnvironment->password, "del-entorno");
    // An empty user counts as missing, even though a stored password is supplied.
    settings.set("ftp_user", "");
    EXPECT_FALSE(ftpAccountFromSettings(settings, "del-almacen"));
}
