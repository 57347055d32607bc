// Starting the browser: a stop ends it promptly, a profile folder held by a running Chrome is named,
// and chromedriver and Chrome die with the program that started them, without its secrets.
#include "browser/WebDriver.h"
#include "util/Platform.h"

#include "SlowStart.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace torvela::browser {
namespace {

using namespace std::chrono_literals;
using test::chromeBinary;
using test::liveInGroup;
using test::names;
using test::ProcessEntry;
using test::TempDir;

// The list is a function-local static returned by reference, so begin() and end() taken from two
// separate calls, as when the holder's argv is built below, belong to the same vector.
const std::vector<std::string>& headlessArgs() {
    static const std::vector<std::string> args = {
        "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage"};
    return args;
}

class BrowserStart : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running, so the bodies can take both
        // programs as present.
        if (!platform::findProgram("chromedriver") || !platform::findProgram(chromeBinary()))
            GTEST_SKIP() << "chromium and chromedriver are needed";
    }
    // An empty profile, the default, leaves --user-data-dir off Chrome's command line. The tests
    // that later look for Chrome by that argument must pass a folder.
    BrowserOptions headless(const std::filesystem::path& profile = {}) const {
        BrowserOptions o;
        o.chromeBinary = chromeBinary();
        o.chromeArgs = headlessArgs();
        o.mobileEmulation = "off";
        o.profileDir = profile;
        return o;
    }
};

// Without the stop, the first would poll the driver for 2 × 20 s, the second wait a minute for Chrome.
TEST_F(BrowserStart, AStopDuringStartUpEndsItPromptlyAndLeavesNothingRunning) {
    TempDir dir;
    struct Case {
        const char* name;
        BrowserOptions options;
    };
    BrowserOptions slowDriver = headless();
    // Here the script replaces chromedriver itself, so the start hangs at its first stage. In the
    // second case chromedriver is real and the script is the Chrome it launches, so the start
    // hangs one stage later.
    slowDriver.chromedriver = test::neverStarts(dir, "chromedriver").string();
    BrowserOptions slowBrowser = headless(dir / "perfil");
    slowBrowser.chromeBinary = test::neverStarts(dir, "chrome").string();
    for (const auto& c : {Case{"the driver never answers", slowDriver}, Case{"Chrome never opens", slowBrowser}}) {
        SCOPED_TRACE(c.name);
        std::stop_source stop;
        // The start blocks, so it runs on its own thread. The future's destructor waits for that
        // thread, which keeps the captured references valid even when an ASSERT leaves the loop
        // early.
        auto starting = std::async(std::launch::async, [&] { return Browser::start(c.options, stop.get_token()); });
        // The start is under way once the stand-in runs (the driver itself, or Chrome under it).
        const auto underWay = test::waitForDescendant(::getpid(), test::isNeverStarting, 20s);
        ASSERT_TRUE(underWay);
        // Noted while the process lives, since it can't be looked up once the stop has ended it.
        const long long group = underWay->pgid;
        std::this_thread::sleep_for(500ms);
        // The start must still be pending here, or the time measured below would be that of a
        // start that ended by itself.
        ASSERT_EQ(starting.wait_for(0s), std::future_status::timeout);

        const auto asked = std::chrono::steady_clock::now();
        stop.request_stop();
        ASSERT_EQ(starting.wait_for(10s), std::future_status::ready);
        const auto took = std::chrono::steady_clock::now() - asked;
        auto started = starting.get();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().code, kStopped);
        EXPECT_LT(took, 2500ms);
        // The group is checked as well as the descendants: a process whose parent has died gets a
        // new parent but keeps its group.
        EXPECT_TRUE(liveInGroup(group, 2s).empty()) << names(liveInGroup(group, 0s));
        EXPECT_TRUE(test::liveDescendants(::getpid()).empty()) << names(test::liveDescendants(::getpid()));
    }
}

TEST_F(BrowserStart, AProfileHeldByARunningChromeIsNamedAndAStaleLockIsNot) {
    TempDir dir;
    const auto profile = dir / "perfil";
    // This browser stays in scope to the end of the test, so its Chrome holds the profile while
    // the second start is tried.
    auto first = Browser::start(headless(profile));
    ASSERT_TRUE(first) << first.error().message;

    auto second = Browser::start(headless(profile));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, kProfileInUse);
    EXPECT_NE(second.error().message.find("'" + profile.string() + "'"), std::string::npos) << second.error().message;
    EXPECT_NE(second.error().message.find("está en uso por otro Chrome"), std::string::npos);

    // The first Chrome dies without cleaning up: its lock stays behind, pointing at no process.
    const auto usesProfile = [&](const ProcessEntry& e) {
        return e.commandLine.find("--user-data-dir=" + profile.string()) != std::string::npos;
    };
    // With a limit of 0 s and a condition that accepts any result, this is a single look at the
    // processes. SIGKILL can't be caught, so Chrome gets no chance to remove its lock.
    for (const auto& e : test::waitForProcesses(usesProfile, [](const auto&) { return true; }, 0s))
        ::kill(static_cast<pid_t>(e.pid), SIGKILL);
    // The third start has to wait for this: with a Chrome still alive the lock would be a real
    // one, not a stale one.
    ASSERT_TRUE(test::waitForProcesses(usesProfile, [](const auto& found) { return found.empty(); }, 5s).empty());
    // The link's target is not an existing file, so is_symlink is asked; exists() would follow the
    // link and answer false.
    ASSERT_TRUE(std::filesystem::is_symlink(profile / "SingletonLock"));

    auto third = Browser::start(headless(profile));
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_TRUE((*third)->navigate("about:blank"));
}

// A program that holds a browser is killed: its chromedriver and Chrome go with it, and never had
// the agent's secrets.
TEST_F(BrowserStart, ChromedriverAndChromeDieWithTheProgramAndNeverSeeItsSecrets) {
    TempDir dir;
    const auto profile = dir / "perfil";
    // The holder is a program of its own because its death is what is tested. Its arguments are
    // the mode, the profile, the Chrome program and then Chrome's own arguments.
    std::vector<std::string> argv = {TORVELA_CHILD_HOLDER_PATH, "browser", profile.string(), chromeBinary()};
    argv.insert(argv.end(), headlessArgs().begin(), headlessArgs().end());
    test::BackgroundProcess holder(argv, {{"TORVELA_PASSWORD", "clave-del-agente"}, {"TORVELA_FTP_PASS", "clave-ftp"}});
    const auto ready = holder.readLine(60s);
    // The process tree is read only after this line has come, as chromedriver and Chrome might not
    // be there before it.
    ASSERT_EQ(ready.value_or(""), "listo") << holder.err();

    const auto tree = test::liveDescendants(holder.pid());
    const auto driver =
        std::find_if(tree.begin(), tree.end(), [](const ProcessEntry& e) { return e.name == "chromedriver"; });
    ASSERT_NE(driver, tree.end()) << names(tree);
    const long long group = driver->pgid;
    std::vector<ProcessEntry> browsers;
    for (const auto& e : liveInGroup(group, 0s))
        if (e.pid != driver->pid && e.commandLine.find("--user-data-dir=" + profile.string()) != std::string::npos)
            browsers.push_back(e);
    ASSERT_FALSE(browsers.empty()) << names(liveInGroup(group, 0s));

    const auto secretIn = [](long long pid) {
        // rfind from position 0 tests the prefix alone. A secret passed on under another name is
        // still caught by its value: "X=clave-ftp" matches the second condition.
        for (const auto& entry : test::environmentOf(pid))
            if (entry.rfind("TORVELA_", 0) == 0 || entry.find("clave-") != std::string::npos)
                return true;
        return false;
    };
    // If secretIn missed the entries or couldn't read an environment, the checks below would pass
    // without proving anything; this one shows that it finds them.
    ASSERT_TRUE(secretIn(holder.pid())); // the program itself has them
    EXPECT_FALSE(secretIn(driver->pid));
    for (const auto& b : browsers)
        EXPECT_FALSE(secretIn(b.pid)) << b.commandLine;

    ::kill(holder.pid(), SIGKILL);
    ASSERT_TRUE(holder.waitFor(5s));
    EXPECT_TRUE(liveInGroup(group, 10s).empty()) << names(liveInGroup(group, 0s));
    // Looks for the profile path anywhere in a command line and in any group, so a process that
    // has left the driver's group is found too.
    const auto usesProfile = [&](const ProcessEntry& e) {
        return e.commandLine.find(profile.string()) != std::string::npos;
    };
    EXPECT_TRUE(test::waitForProcesses(usesProfile, [](const auto& found) { return found.empty(); }, 5s).empty());
}

} // namespace
} // namespace torvela::browser
