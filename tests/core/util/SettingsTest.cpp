#include "util/Settings.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace torvela;

TEST(Settings, DefaultsThenFileThenEnvironment) {
    test::TempDir dir;
    auto file = dir / "settings.json";
    test::writeFile(file, R"({"service_base_url":"https://svc.example/","pause_scale":0.01,"ftp_pass":"leaked","facebook_host":"https://fb.local"})");
    ::setenv("TORVELA_FACEBOOK_HOST", "https://env.local", 1);
    ::unsetenv("TORVELA_FTP_PASS");
    auto s = Settings::loadFrom(file);
    ::unsetenv("TORVELA_FACEBOOK_HOST");
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->bootstrapUrl(), "https://svc.example/assets/functions/links_publicacion.php");
    EXPECT_DOUBLE_EQ(s->pauseScale(), 0.01);
    EXPECT_EQ(s->get("facebook_host"), "https://env.local");
    EXPECT_EQ(s->get("chromedriver"), "chromedriver");
    // A password in a plain file is never taken.
    EXPECT_EQ(s->get("ftp_pass"), "");
    EXPECT_FALSE(s->ftpPassword().has_value());
    ::setenv("TORVELA_FTP_PASS", "secret", 1);
    EXPECT_EQ(s->ftpPassword(), "secret");
    ::unsetenv("TORVELA_FTP_PASS");
}

TEST(Settings, MissingFileGivesDefaultsAndMalformedFileIsAnError) {
    test::TempDir dir;
    auto missing = Settings::loadFrom(dir / "none.json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->serviceBaseUrl(), "https://127.0.0.1:8443/");
    test::writeFile(dir / "bad.json", "{nope");
    EXPECT_FALSE(Settings::loadFrom(dir / "bad.json"));
}

TEST(Settings, ChromeArgsSplitAtBlanks) {
    Settings s;
    s.set("chrome_args", "--headless  --no-sandbox\t--disable-gpu");
    EXPECT_EQ(s.chromeArgs(), (std::vector<std::string>{"--headless", "--no-sandbox", "--disable-gpu"}));
}
