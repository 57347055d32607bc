// Which Chrome profile a session opens: each account's own by default, so that the agent stays
// signed in to Facebook from one run to the next.
#include "browser/WebDriver.h"
#include "util/Settings.h"

#include "ScopedEnvironment.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace torvela::browser {
namespace {

namespace fs = std::filesystem;

TEST(BrowserOptions, ChromeProfileDirChoosesEachAccountsOwnFolderAFreshProfileOrOneFolder) {
    test::ScopedEnvironment env{{"XDG_DATA_HOME", "/datos"}};
    struct Case {
        const char* setting;
        fs::path account7;
        fs::path account8;
    } cases[] = {
        {"", "/datos/torvela/chrome/7", "/datos/torvela/chrome/8"},
        {"fresh", "", ""},
        {"/perfiles/agencia", "/perfiles/agencia", "/perfiles/agencia"},
        // A name never lands in the working folder.
        {"perfil-agencia", "/datos/torvela/perfil-agencia", "/datos/torvela/perfil-agencia"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        Settings settings;
        settings.set("chrome_profile_dir", c.setting);
        const BrowserOptions options = browserOptionsFromSettings(settings);
        EXPECT_EQ(forAccount(options, 7).profileDir, c.account7);
        EXPECT_EQ(forAccount(options, 8).profileDir, c.account8);
        const Json args = chromeOptions(forAccount(options, 7)).value("args", Json::array());
        const bool named = std::find(args.begin(), args.end(), "--user-data-dir=" + c.account7.string()) != args.end();
        EXPECT_EQ(named, !c.account7.empty()) << args.dump();
        if (c.account7.empty()) {
            EXPECT_EQ(args.dump().find("--user-data-dir"), std::string::npos) << args.dump();
        }
    }
}

} // namespace
} // namespace torvela::browser
