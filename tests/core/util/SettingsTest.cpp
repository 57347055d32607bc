/*
 * Checks that settings come in layers, with defaults at the bottom, the JSON file above them and
 * TORVELA_ environment variables on top, and that bad values are refused wherever they enter. The
 * load tests write a file into a temporary folder, or leave it out, call Settings::loadFrom and
 * then read the getters or the error's message. The environment is shared by the whole process, so
 * variables set for a load are unset before an ASSERT that could leave the test early. Other tests
 * pass raw text through set() and see it judged by the getter that reads it.
 */
#include "util/Settings.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace torvela;

TEST(Settings, DefaultsThenFileThenEnvironment) {
    test::TempDir dir;
    auto file = dir / "settings.json";
    // Each key shows one layer: pause_scale comes from the file alone, facebook_host is also in
    // the environment, and chromedriver is left out so that its default shows.
    test::writeFile(file, R"({"service_base_url":"https://svc.example/","pause_scale":0.01,"ftp_pass":"leaked","facebook_host":"https://fb.local"})");
    ::setenv("TORVELA_FACEBOOK_HOST", "https://env.local", 1);
    ::unsetenv("TORVELA_FTP_PASS");
    // TORVELA_FTP_PASS was cleared just above, or a value in the tester's own environment would
    // hide whether the file's password was ignored.
    auto s = Settings::loadFrom(file);
    ::unsetenv("TORVELA_FACEBOOK_HOST");
    // The load succeeds although the file has ftp_pass: that key is passed over, unlike an unknown
    // key, which refuses the whole file.
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->bootstrapUrl(), "https://svc.example/assets/functions/links_publicacion.php");
    EXPECT_DOUBLE_EQ(*s->pauseScale(), 0.01);
    EXPECT_EQ(s->get("facebook_host"), "https://env.local");
    EXPECT_EQ(s->get("chromedriver"), "chromedriver");
    // A password in a plain file is never taken.
    EXPECT_EQ(s->get("ftp_pass"), "");
    EXPECT_FALSE(s->ftpPassword().has_value());
    ::setenv("TORVELA_FTP_PASS", "secret", 1);
    // The variable was set after the load, yet the same object returns it, so the password is
    // looked up when asked for and is not fixed by loadFrom.
    EXPECT_EQ(s->ftpPassword(), "secret");
    ::unsetenv("TORVELA_FTP_PASS");
}

TEST(Settings, MissingFileGivesDefaultsAndMalformedFileIsAnError) {
    test::TempDir dir;
    // An absent file is a normal start and leaves the defaults; only a file that exists but cannot
    // be parsed is an error.
    auto missing = Settings::loadFrom(dir / "none.json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->serviceBaseUrl(), "https://127.0.0.1:8443/");
    test::writeFile(dir / "bad.json", "{nope");
    EXPECT_FALSE(Settings::loadFrom(dir / "bad.json"));
}

TEST(Settings, ChromeArgsSplitAtBlanks) {
    Settings s;
    // Two blanks in a row and a tab: a run of blanks separates once, so no empty argument may
    // appear between the three.
    s.set("chrome_args", "--headless  --no-sandbox\t--disable-gpu");
    EXPECT_EQ(s.chromeArgs(), (std::vector<std::string>{"--headless", "--no-sandbox", "--disable-gpu"}));
}

TEST(Settings, ABadFileIsRefusedNamingTheFileAndTheKey) {
    test::TempDir dir;
    const auto file = dir / "settings.json";
    struct Case {
        const char* text;
        const char* named; // besides the file: the key, or what is wrong with the whole file
    };
    // Some refusals turn on detail. 1e300 is finite but far above 100; "0.5 " has a trailing
    // blank, so the whole text must be the number; 2.5 is not whole; 99999999999999999999 does not
    // fit in 64 bits. The quoted "pause_scale" alone is valid JSON but not an object, so the
    // complaint is about the file and not the key.
    const Case cases[] = {
        {"{nope", "no es JSON"},
        {"", "no es JSON"},
        {"[1, 2]", "objeto JSON"},
        {R"("pause_scale")", "objeto JSON"},
        // pause_scale goes from 0 to 100; what from_chars reads as infinite or not a number is no number.
        {R"({"pause_scale": "inf"})", "'pause_scale'"},
        {R"({"pause_scale": "nan"})", "'pause_scale'"},
        {R"({"pause_scale": 1e300})", "'pause_scale'"},
        {R"({"pause_scale": "1e300"})", "'pause_scale'"},
        {R"({"pause_scale": -1})", "'pause_scale'"},
        {R"({"pause_scale": 101})", "'pause_scale'"},
        {R"({"pause_scale": "0.5 "})", "'pause_scale'"},
        {R"({"pause_scale": true})", "'pause_scale'"},
        {R"({"pause_scale": null})", "'pause_scale'"},
        {R"({"photo_max_bytes": 2.5})", "'photo_max_bytes'"},
        {R"({"photo_max_bytes": 0})", "'photo_max_bytes'"},
        {R"({"photo_max_bytes": 99999999999999999999})", "'photo_max_bytes'"},
        {R"({"photo_deadline_s": -30})", "'photo_deadline_s'"},
        {R"({"photo_low_speed_bytes": "mucho"})", "'photo_low_speed_bytes'"},
        {R"({"photo_low_speed_s": 86400})", "'photo_low_speed_s'"},
        // Texts are texts: a number or a list in their place is the wrong kind.
        {R"({"facebook_host": 3})", "'facebook_host'"},
        {R"({"chrome_args": ["--headless"]})", "'chrome_args'"},
        // A key that is no setting (a typo) would otherwise be ignored without a word.
        {R"({"pause_sacle": 0.01})", "'pause_sacle'"},
        // The first bad key stops the file, after good ones.
        {R"({"facebook_host": "https://fb.local", "photo_deadline_s": "0"})", "'photo_deadline_s'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        test::writeFile(file, c.text);
        auto loaded = Settings::loadFrom(file);
        // Must be an ASSERT: the lines below read error(), which has meaning only when the load
        // failed.
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().code, "settings");
        EXPECT_NE(loaded.error().message.find(file.string()), std::string::npos) << loaded.error().message;
        // The expected key includes its quotation marks, so the message has to quote it and not
        // just contain the word.
        EXPECT_NE(loaded.error().message.find(c.named), std::string::npos) << loaded.error().message;
    }
}

TEST(Settings, NumbersAreTakenWithinTheirBoundsFromTheFileAsNumbersOrTexts) {
    test::TempDir dir;
    struct Case {
        const char* text;
        double pauseScale;
    };
    // 0 and 100 are accepted, while -1 and 101 are refused in the test above: both ends belong to
    // the range. "0.25" shows that a number written as text is read like a plain one.
    for (const Case& c : {Case{R"({"pause_scale": 0})", 0}, Case{R"({"pause_scale": 100})", 100},
                          Case{R"({"pause_scale": "0.25"})", 0.25}, Case{R"({"pause_scale": 1e-3})", 0.001}}) {
        SCOPED_TRACE(c.text);
        test::writeFile(dir / "s.json", c.text);
        auto loaded = Settings::loadFrom(dir / "s.json");
        ASSERT_TRUE(loaded) << loaded.error().message;
        // The getter returns a result of its own that can fail even after a good load, so it is
        // checked before it is dereferenced.
        ASSERT_TRUE(loaded->pauseScale());
        EXPECT_DOUBLE_EQ(*loaded->pauseScale(), c.pauseScale);
    }
    test::writeFile(dir / "s.json", R"({"photo_max_bytes": "8388608", "photo_deadline_s": 3600, "photo_low_speed_s": 1})");
    auto loaded = Settings::loadFrom(dir / "s.json");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded->wholeNumber("photo_max_bytes"), 8388608);
    EXPECT_EQ(*loaded->seconds("photo_deadline_s"), std::chrono::seconds(3600));
    EXPECT_EQ(*loaded->seconds("photo_low_speed_s"), std::chrono::seconds(1));
}

TEST(Settings, AnEnvironmentValueIsCheckedAsTheFilesAndRefusedByItsName) {
    test::TempDir dir;
    struct Case {
        const char* variable;
        const char* value;
        const char* key;
    };
    // An empty variable is refused, not treated as unset, and "40MB" is refused because nothing
    // may follow the digits.
    const Case cases[] = {
        {"TORVELA_PAUSE_SCALE", "inf", "pause_scale"},       {"TORVELA_PAUSE_SCALE", "1e300", "pause_scale"},
        {"TORVELA_PAUSE_SCALE", "-1", "pause_scale"},        {"TORVELA_PAUSE_SCALE", "101", "pause_scale"},
        {"TORVELA_PAUSE_SCALE", "", "pause_scale"},          {"TORVELA_PHOTO_MAX_BYTES", "40MB", "photo_max_bytes"},
        {"TORVELA_PHOTO_DEADLINE_S", "0", "photo_deadline_s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        ::setenv(c.variable, c.value, 1);
        // No such file exists, so the error can come only from the variable.
        auto loaded = Settings::loadFrom(dir / "none.json");
        ::unsetenv(c.variable);
        ASSERT_FALSE(loaded);
        // Both names are required: the variable tells the user where the value came from, the key
        // which setting it is.
        EXPECT_NE(loaded.error().message.find(c.variable), std::string::npos) << loaded.error().message;
        EXPECT_NE(loaded.error().message.find(c.key), std::string::npos) << loaded.error().message;
    }
    // A good value of the environment wins over the file's.
    test::writeFile(dir / "s.json", R"({"pause_scale": 2})");
    ::setenv("TORVELA_PAUSE_SCALE", "0.01", 1);
    // The file's 2 is itself valid, so 0.01 can win only by the environment's precedence.
    auto loaded = Settings::loadFrom(dir / "s.json");
    ::unsetenv("TORVELA_PAUSE_SCALE");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_DOUBLE_EQ(*loaded->pauseScale(), 0.01);
}

TEST(Settings, TypedGettersCheckWhatWasSetByName) {
    Settings s;
    // A Settings that was never loaded already holds the defaults; 41943040 is 40 * 1024 * 1024.
    EXPECT_DOUBLE_EQ(*s.pauseScale(), 1.0);
    EXPECT_EQ(*s.wholeNumber("photo_max_bytes"), 41943040);
    EXPECT_EQ(*s.seconds("photo_deadline_s"), std::chrono::seconds(30));
    // set() takes any of these texts, and the refusal comes only from the getter, so code that
    // sets values by name must check the getter's result.
    for (const char* bad : {"inf", "1e300", "-0.5", "abc"}) {
        s.set("pause_scale", bad);
        auto scale = s.pauseScale();
        ASSERT_FALSE(scale) << bad;
        EXPECT_NE(scale.error().message.find("'pause_scale'"), std::string::npos) << scale.error().message;
    }
    // A key read as a kind it is not is an error, not a number made up.
    EXPECT_FALSE(s.wholeNumber("pause_scale"));
    // The default 41943040 would read well as a count of seconds; it is refused because of the
    // key's kind, not its text.
    EXPECT_FALSE(s.seconds("photo_max_bytes"));
    EXPECT_FALSE(s.number("facebook_host"));
    s.set("app_folder", "/opt/torvela");
    EXPECT_EQ(s.path("app_folder"), std::filesystem::path("/opt/torvela"));
    EXPECT_EQ(s.appFolder(), std::filesystem::path("/opt/torvela"));
}
