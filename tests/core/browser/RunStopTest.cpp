// A stop while the publishing run waits on the service, and Ctrl+C to `torvela-cli publish` while it
// starts the browser: both end within about a second, with nothing left running.
#include "publishing/PublishingRun.h"
#include "store/Store.h"
#include "util/Platform.h"
#include "util/Settings.h"

#include "SlowStart.h"
#include "StandinProcess.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace torvela::publishing {
namespace {

using namespace std::chrono_literals;
using test::StandinProcess;
using test::TempDir;

// The steps the run reports, for a test to wait on.
class StepWatcher final : public JobObserver, public RunObserver {
public:
    // Called on the run's thread while the test waits on its own, hence the lock. The view is
    // copied into a string, as its text need not outlive the call.
    void step(std::string_view text) override {
        std::lock_guard lock(m_mutex);
        m_steps.emplace_back(text);
        m_changed.notify_all();
    }
    // Waits until a step ends with `suffix` (any step when it is empty); false after `limit`.
    bool waitForStep(std::string_view suffix, std::chrono::milliseconds limit) {
        // The condition is tested before the first wait, so a step reported earlier counts as
        // well. While waiting, the lock is released so that step() can add to the list. With no
        // steps yet any_of is false, so even an empty suffix waits for a first step.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            return std::any_of(m_steps.begin(), m_steps.end(),
                               [&](const std::string& s) { return s.ends_with(suffix); });
        });
    }
    // Returns a copy made under the lock, so the caller can go through it while the run adds more.
    std::vector<std::string> steps() {
        std::lock_guard lock(m_mutex);
        return m_steps;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_steps;
};

class RunStop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without the programs s_standin stays null, and SetUp turns that into a skip of each
        // test.
        if (!platform::findProgram("chromedriver") || !platform::findProgram(test::chromeBinary()))
            return;
        s_standin = new StandinProcess({"--listings", "80"});
    }
    static void TearDownTestSuite() {
        delete s_standin;
        s_standin = nullptr;
    }
    void SetUp() override {
        if (!s_standin)
            GTEST_SKIP() << "chromium and chromedriver are needed";
        s_standin->control({{"clear", "1"}});
        s_standin->control({{"fault", "fb_autologin"}, {"delay_ms", "100"}});
    }

    static inline StandinProcess* s_standin = nullptr;
};

// The service answers one address only after a minute; the stop comes while the run waits for it.
TEST_F(RunStop, TheRunsServiceCallsEndPromptlyOnAStop) {
    struct Case {
        const char* name;
        const char* slowPath;
        const char* stepUnderWay; // the step during which the slow call is made; "" for the run's start
    };
    // The first slow call comes before the run has reported a step, the second during a step whose
    // text ends in ": Anuncio".
    const Case cases[] = {
        {"endpoints record", "links_publicacion.php", ""},
        {"feature catalogue", "phrase_caracteristicas", ": Anuncio"},
    };
    auto inventory = Listing::parseArray(test::readFile(s_standin->dataDir() / "inventory.json"));
    ASSERT_TRUE(inventory) << inventory.error().message;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A minute is far beyond the 2500 ms allowed below, so a run that ends in time can't have
        // ended because the answer came.
        s_standin->control({{"fault", "slow"}, {"path", c.slowPath}, {"delay_ms", "60000"}});
        TempDir dir;
        Settings settings;
        s_standin->configureHeadlessRun(settings, "0.001");
        auto options = RunOptions::fromSettings(settings);
        ASSERT_TRUE(options) << options.error().message;
        const auto pauseScale = settings.pauseScale();
        ASSERT_TRUE(pauseScale) << pauseScale.error().message;
        // The run's folder, the photos and the database all lie in this case's TempDir, so nothing
        // carries over from one case to the next.
        options->runsFolder = dir / "runs";
        account::AgentAccount agent;
        agent.folders.saveFolder = dir / "fotos";
        agent.folders.dbFolder = dir / "db";
        std::filesystem::create_directories(agent.folders.saveFolder);
        std::filesystem::create_directories(agent.folders.dbFolder);
        // The store is opened for account 101, which has to be the agent's accountId set below.
        ASSERT_TRUE(store::openStore(agent.folders.dbFolder, 101));
        agent.agentId = 7;
        agent.accountId = 101;
        agent.name = "Agente de Prueba";

        std::stop_source stop;
        StepWatcher watcher;
        const JobControl control(watcher, stop.get_token());
        ScaledPacer pacer(*pauseScale, control);
        // A fixed seed gives the run the same draws each time.
        MersenneRandom rng(3);
        // The options are moved from here, so they can't be read afterwards. The watcher goes in
        // twice: through control as the job's observer, and directly as the run's.
        PublishingRun run(agent, {inventory->front()}, SharedTables{}, std::move(*options), pacer, rng, control,
                          watcher);
        // Declared last and so destroyed first: the future's destructor waits for the run's thread
        // while the run, pacer, control and watcher still exist.
        auto running = std::async(std::launch::async, [&] { return run.run(); });

        // The first case has no step to wait for; there the fixed pause below is what gives the
        // request time to go out.
        if (*c.stepUnderWay) {
            ASSERT_TRUE(watcher.waitForStep(c.stepUnderWay, 60s));
        }
        std::this_thread::sleep_for(700ms); // the request is on its way, and the answer far off
        ASSERT_EQ(running.wait_for(0s), std::future_status::timeout);
        const auto asked = std::chrono::steady_clock::now();
        stop.request_stop();
        // The wait is wider than the limit checked below, so a slow stop is reported with its
        // report and last step rather than just as a timeout.
        ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
        const auto took = std::chrono::steady_clock::now() - asked;
        const RunReport report = running.get();

        EXPECT_EQ(report.end, RunEnd::Stopped) << report.message;
        EXPECT_LT(took, 2500ms);
        const auto steps = watcher.steps();
        // steps.back() below needs at least one step, so a case that names a step ends here when
        // there is none.
        ASSERT_FALSE(steps.empty() && *c.stepUnderWay);
        // The last step must still be the one that was under way: the run may not go on to another
        // after the stop.
        if (*c.stepUnderWay) {
            EXPECT_TRUE(steps.back().ends_with(c.stepUnderWay)) << steps.back();
        } else {
            EXPECT_TRUE(steps.empty()) << steps.front();
        }
        const auto left = test::waitForDescendant(
            ::getpid(), [](const test::ProcessEntry& e) { return e.pid != s_standin->pid(); }, 0s);
        EXPECT_FALSE(left) << left->pid << " " << left->commandLine;
        // The slow address must not hold up the next case, so the faults go back to what SetUp
        // left.
        s_standin->control({{"clear", "1"}});
        s_standin->control({{"fault", "fb_autologin"}, {"delay_ms", "100"}});
    }
}

TEST_F(RunStop, CtrlCWhileThePublishCommandStartsTheBrowserEndsItPromptly) {
    TempDir dir;
    std::filesystem::create_directories(dir / "app");
    const Json& s = s_standin->settings();
    // The settings go in through the environment. TORVELA_SETTINGS names a file this test never
    // creates, and the XDG folders lie in the TempDir, which keeps the user's own files out of the
    // run.
    test::BackgroundProcess cli({TORVELA_CLI_PATH, "publish", "--email", s_standin->demoEmail(), "--max", "1"},
                                {{"TORVELA_SETTINGS", (dir / "ninguno.json").string()},
                                 {"TORVELA_SERVICE_BASE_URL", s.at("service_base_url").get<std::string>()},
                                 {"TORVELA_CA_BUNDLE", s.at("ca_bundle").get<std::string>()},
                                 {"TORVELA_FACEBOOK_HOST", s.at("facebook_host").get<std::string>()},
                                 {"TORVELA_CHROME_BINARY", test::neverStarts(dir, "chrome").string()},
                                 {"TORVELA_PAUSE_SCALE", "0.001"},
                                 {"TORVELA_APP_FOLDER", (dir / "app").string()},
                                 {"XDG_DATA_HOME", (dir / "datos").string()},
                                 {"XDG_CONFIG_HOME", (dir / "config").string()},
                                 {"XDG_CACHE_HOME", (dir / "cache").string()},
                                 {"TORVELA_PASSWORD", s_standin->demoPassword()}},
                                dir.path());
    // Chrome is being waited for once the stand-in for it runs under chromedriver.
    const auto underWay = test::waitForDescendant(cli.pid(), test::isNeverStarting, 120s);
    // The wait also ends early when the command itself exits, so its stderr is shown here without
    // sitting out the two minutes.
    ASSERT_TRUE(underWay) << cli.err();
    const long long group = underWay->pgid;
    std::this_thread::sleep_for(500ms);

    const auto asked = std::chrono::steady_clock::now();
    ::kill(cli.pid(), SIGINT);
    const auto status = cli.waitFor(20s);
    const auto took = std::chrono::steady_clock::now() - asked;
    // Without a value the command had not ended within 20 s, and there is no status to read.
    ASSERT_TRUE(status);
    // Status 1 together with the message shows that the command handled the signal; the default
    // action of SIGINT would have ended it without a word.
    EXPECT_EQ(*status, 1) << cli.err();
    EXPECT_LT(took, 3s);
    EXPECT_NE(cli.err().find("Detenido por el usuario"), std::string::npos) << cli.err();
    // The command is gone by now, so what it started can't be found as its descendants; the group
    // noted earlier still finds it.
    EXPECT_TRUE(test::liveInGroup(group, 2s).empty()) << test::names(test::liveInGroup(group, 0s));
}

} // namespace
} // namespace torvela::publishing
