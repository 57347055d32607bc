// The agent's files as the programs leave them: one store per account in the user's data folder,
// whatever folder the program starts from; one run of an account at a time; the stores that earlier
// versions kept in db/ moved once; owner-only files. Real torvela-cli processes against the
// stand-in, headless Chromium where a run publishes.
#include "RunProcess.h"
#include "StandinProcess.h"
#include "TempDir.h"
#include "browser/WebDriver.h"
#include "publishing/PublishJournal.h"
#include "publishing/PublishingRun.h"
#include "store/Store.h"
#include "util/AccountLock.h"
#include "util/Platform.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <thread>

namespace torvela {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ProcessResult;
using test::StandinProcess;
using test::TempDir;

std::vector<std::string> storedIds(const fs::path& store) {
    std::vector<std::string> out;
    auto rows = store::selectAllPublications(store);
    EXPECT_TRUE(rows) << store;
    if (rows)
        for (const auto& r : *rows)
            out.push_back(r.mlsId);
    return out;
}

void storeWith(const fs::path& folder, long long account, const std::vector<std::string>& ids) {
    fs::create_directories(folder);
    ASSERT_TRUE(store::openStore(folder, account));
    for (const auto& id : ids)
        ASSERT_TRUE(
            store::insertPublication(store::storePath(folder, account), id, "https://x/" + id, "1", "0", "2025-01-01"));
}

fs::perms modeOf(const fs::path& p) {
    return fs::status(p).permissions() & fs::perms::all;
}

class AgentFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_standin = new StandinProcess({"--listings", "40"}); }
    static void TearDownTestSuite() {
        delete s_standin;
        s_standin = nullptr;
    }
    static bool haveChromium() {
        return platform::findProgram("chromedriver").has_value() && platform::findProgram("chromium").has_value();
    }

    void SetUp() override {
        s_standin->control({{"clear", "1"}});
        s_standin->control({{"fault", "fb_autologin"}, {"delay_ms", "100"}});
        m_receivedBefore = receivedAll().size();
    }

    fs::path dataHome() const { return m_dir / "datos"; }
    fs::path dbFolder() const { return dataHome() / "torvela" / "db"; }
    fs::path store() const { return store::storePath(dbFolder(), 1); }

    // torvela-cli (or `program`) started in `workFolder`, configured for the stand-in and headless
    // Chromium through the environment, with the user's folders in the test's own folder.
    ProcessResult cli(const fs::path& workFolder, const std::vector<std::string>& args,
                      const std::string& program = TORVELA_CLI_PATH) const {
        fs::create_directories(workFolder);
        std::vector<std::string> argv = {"/bin/sh",           "-c",   "cd \"$1\" && shift && exec \"$@\"", "sh",
                                         workFolder.string(), program};
        argv.insert(argv.end(), args.begin(), args.end());
        Settings settings;
        s_standin->configureHeadlessRun(settings, "0.001");
        std::map<std::string, std::string> env = {
            {"TORVELA_SETTINGS", (m_dir / "ninguno.json").string()}, {"TORVELA_APP_FOLDER", (m_dir / "app").string()},
            {"TORVELA_PASSWORD", s_standin->demoPassword()},         {"XDG_DATA_HOME", dataHome().string()},
            {"XDG_CACHE_HOME", (m_dir / "cache").string()},          {"XDG_CONFIG_HOME", (m_dir / "config").string()}};
        for (const char* key :
             {"service_base_url", "ca_bundle", "facebook_host", "chrome_binary", "chrome_args", "pause_scale"}) {
            std::string name = "TORVELA_";
            for (const char* c = key; *c; ++c)
                name += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
            env[name] = settings.get(key);
        }
        return test::runProcess(argv, env);
    }
    ProcessResult publish(const fs::path& workFolder, int max) const {
        return cli(workFolder, {"publish", "--email", s_standin->demoEmail(), "--max", std::to_string(max)});
    }

    std::vector<Json> receivedAll() const {
        std::vector<Json> out;
        std::ifstream in(s_standin->dataDir() / "received" / "marketplace.jsonl");
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                out.push_back(Json::parse(line));
        return out;
    }
    std::size_t received() const { return receivedAll().size() - m_receivedBefore; }

    static inline StandinProcess* s_standin = nullptr;
    TempDir m_dir;
    std::size_t m_receivedBefore = 0;
};

// The same agent from a launcher and from a terminal: one record, nothing left where it started.
TEST_F(AgentFiles, RunsFromTwoWorkingFoldersShareOneStoreInTheDataFolder) {
    if (!haveChromium())
        GTEST_SKIP() << "chromium and chromedriver are needed";
    const auto first = publish(m_dir / "escritorio", 2);
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    const auto second = publish(m_dir / "terminal", 2);
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;

    EXPECT_TRUE(fs::is_empty(m_dir / "escritorio"));
    EXPECT_TRUE(fs::is_empty(m_dir / "terminal"));
    const auto ids = storedIds(store());
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 4u);
    EXPECT_EQ(received(), 4u) << "each listing reached Marketplace once";

    // Owner-only: the folders 0700, every file the runs wrote 0600.
    const auto data = dataHome() / "torvela";
    for (const auto& folder : {data, dbFolder(), data / "publicaciones", m_dir / "cache" / "torvela" / "fotos"})
        EXPECT_EQ(modeOf(folder), fs::perms::owner_all) << folder;
    std::vector<fs::path> files = {store(), publishing::PublishJournal::fileFor(dbFolder(), 1), data / "torvela.log"};
    int reports = 0;
    for (const auto& entry : fs::recursive_directory_iterator(data / "publicaciones")) {
        if (entry.is_directory())
            EXPECT_EQ(modeOf(entry.path()), fs::perms::owner_all) << entry.path();
        else
            files.push_back(entry.path());
        reports += entry.path().filename() == "informe.txt";
    }
    EXPECT_EQ(reports, 2);
    for (const auto& file : files) {
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_EQ(modeOf(file), fs::perms(0600)) << file;
    }
}

TEST_F(AgentFiles, ASecondRunOfTheAccountIsRefusedNamingTheFirst) {
    // The account held by another program: refused before Chrome, and so is an answer about a
    // pending listing.
    fs::create_directories(dbFolder());
    {
        auto held = AccountLock::acquire(dbFolder(), 1, "torvela (publicación)");
        ASSERT_TRUE(held) << held.error().message;
        const auto refused = publish(m_dir / "w", 1);
        EXPECT_NE(refused.exitCode, 0);
        EXPECT_NE(refused.out.find("La cuenta 1 está en uso por torvela (publicación) (proceso " +
                                   std::to_string(::getpid())),
                  std::string::npos)
            << refused.out << refused.err;
        const auto answer = cli(m_dir / "w", {"pending", "--email", s_standin->demoEmail(), "--retry", "X-1"});
        EXPECT_EQ(answer.exitCode, 1);
        EXPECT_NE(answer.err.find("está en uso por torvela (publicación)"), std::string::npos) << answer.err;
    }
    EXPECT_EQ(received(), 0u);
    EXPECT_TRUE(storedIds(store()).empty());

    // Two commands at once: the first publishes (slowly: each ad leaves the form late), the second
    // is refused while it does.
    if (!haveChromium())
        GTEST_SKIP() << "chromium and chromedriver are needed";
    s_standin->control({{"fault", "fb_late"}, {"element", "sending"}, {"delay_ms", "6000"}});
    auto firstRun = std::async(std::launch::async, [&] { return publish(m_dir / "uno", 2); });
    bool holding = false;
    for (int i = 0; i < 1200 && !holding; ++i) {
        holding = test::readFile(AccountLock::fileFor(dbFolder(), 1)).find("torvela-cli publish") != std::string::npos;
        if (!holding)
            std::this_thread::sleep_for(50ms);
    }
    const auto second = holding ? publish(m_dir / "dos", 2) : ProcessResult{};
    const auto first = firstRun.get();
    ASSERT_TRUE(holding) << first.out << first.err;
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_EQ(second.exitCode, 1) << second.out << second.err;
    EXPECT_NE(second.out.find("La cuenta 1 está en uso por torvela-cli publish (proceso "), std::string::npos)
        << second.out;
    EXPECT_EQ(storedIds(store()).size(), 2u);
    EXPECT_EQ(received(), 2u) << "nothing published twice";
}

TEST_F(AgentFiles, AnOldStoreIsMovedOnceAndNeverOverwritten) {
    const auto work = m_dir / "trabajo";
    const auto old = work / "db";
    storeWith(old, 1, {"VIEJO-1"});
    publishing::PublishJournal oldJournal(publishing::PublishJournal::fileFor(old, 1));
    ASSERT_TRUE(oldJournal.note("N-1", {"2025-01-02", "Casa pendiente", "https://x/N-1", "Venta", "1"}));

    const auto moved = cli(work, {"pending", "--email", s_standin->demoEmail()});
    ASSERT_EQ(moved.exitCode, 0) << moved.err;
    EXPECT_NE(
        moved.err.find("Base de datos de la cuenta 1 trasladada de " + old.string() + " a " + dbFolder().string()),
        std::string::npos)
        << moved.err;
    EXPECT_EQ(moved.out, "N-1\t2025-01-02\tCasa pendiente\n");
    EXPECT_TRUE(fs::is_empty(old));
    EXPECT_EQ(storedIds(store()), std::vector<std::string>{"VIEJO-1"});
    EXPECT_EQ(modeOf(dbFolder()), fs::perms::owner_all);

    // Another old store of the account turns up: it clashes, is named, and both stay as they are.
    storeWith(old, 1, {"OTRO-1"});
    const auto clash = cli(work, {"pending", "--email", s_standin->demoEmail()});
    ASSERT_EQ(clash.exitCode, 0) << clash.err;
    EXPECT_NE(clash.err.find("No se trasladó " + (old / "1.db").string() + ": ya existe " + store().string()),
              std::string::npos)
        << clash.err;
    EXPECT_EQ(storedIds(store()), std::vector<std::string>{"VIEJO-1"});
    EXPECT_EQ(storedIds(store::storePath(old, 1)), std::vector<std::string>{"OTRO-1"});

    // db/ beside the program is an old place too.
    const auto programFolder = m_dir / "programa";
    fs::create_directories(programFolder);
    fs::copy_file(TORVELA_CLI_PATH, programFolder / "torvela-cli");
    storeWith(programFolder / "db", 2, {"P-1"});
    const auto beside =
        cli(m_dir / "otro", {"pending", "--email", s_standin->demoEmail()}, (programFolder / "torvela-cli").string());
    ASSERT_EQ(beside.exitCode, 0) << beside.err;
    EXPECT_NE(beside.err.find("Base de datos de la cuenta 2 trasladada de " + (programFolder / "db").string()),
              std::string::npos)
        << beside.err;
    EXPECT_EQ(storedIds(store::storePath(dbFolder(), 2)), std::vector<std::string>{"P-1"});
    EXPECT_TRUE(fs::is_empty(programFolder / "db"));
}

// A journal blown up to hundreds of megabytes is refused at once: the run ends before Chrome.
TEST_F(AgentFiles, AnOversizedJournalEndsTheRunBeforeChromeStarts) {
    const auto db = m_dir / "db";
    fs::create_directories(db);
    ASSERT_TRUE(store::openStore(db, 1));
    const auto journal = publishing::PublishJournal::fileFor(db, 1);
    test::writeFile(journal, "{}");
    fs::resize_file(journal, 304ull * 1024 * 1024);

    account::AgentAccount agent;
    agent.folders.dbFolder = db;
    agent.folders.saveFolder = m_dir / "fotos";
    agent.accountId = 1;
    agent.agentId = 7;
    publishing::RunOptions options;
    options.bootstrapUrl = s_standin->bootstrapUrl();
    options.caBundle = s_standin->caFile().string();
    options.browser.chromedriver = (m_dir / "sin-chromedriver").string(); // reaching it would say so
    JobControl control;
    publishing::ScaledPacer pacer(0, control);
    MersenneRandom rng(3);
    publishing::RunObserver observer;
    const auto report =
        publishing::PublishingRun(agent, {}, publishing::SharedTables{}, options, pacer, rng, control, observer).run();
    EXPECT_EQ(report.end, publishing::RunEnd::Failed);
    EXPECT_NE(report.message.find(journal.string()), std::string::npos) << report.message;
    EXPECT_NE(report.message.find(std::to_string(publishing::PublishJournal::kMaxBytes)), std::string::npos);
    EXPECT_EQ(report.message.find("chromedriver"), std::string::npos) << report.message;
}

// Signed in to Facebook once: the account's own Chrome profile keeps the session, so that a second
// run, with nobody there to press "Iniciar sesión", goes straight on to the sell form.
TEST_F(AgentFiles, ASecondRunOfTheAccountKeepsTheFacebookSession) {
    if (!haveChromium())
        GTEST_SKIP() << "chromium and chromedriver are needed";
    const auto first = publish(m_dir / "w", 1); // the login page signs in by itself: the agent did
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    const auto profiles = dataHome() / "torvela" / "chrome";
    ASSERT_TRUE(fs::is_directory(profiles / "1"));
    EXPECT_FALSE(fs::is_empty(profiles / "1"));
    EXPECT_EQ(modeOf(profiles), fs::perms::owner_all);
    EXPECT_EQ(modeOf(profiles / "1"), fs::perms::owner_all);

    s_standin->control({{"clear", "1"}}); // from here on only the agent could sign in
    // On the login page the run would wait for the agent without end: `timeout` ends it then.
    const auto second = cli(m_dir / "w",
                            {"120", TORVELA_CLI_PATH, "publish", "--email", s_standin->demoEmail(), "--max", "1"},
                            "timeout");
    EXPECT_EQ(second.exitCode, 0) << (second.exitCode == 124 ? "still waiting for a sign-in after 120 s\n" : "")
                                  << second.out << second.err;
    EXPECT_EQ(second.err.find("Inicie sesión"), std::string::npos) << second.err;
    EXPECT_NE(second.out.find(": publicado"), std::string::npos) << second.out;
    EXPECT_EQ(received(), 2u);
}

// Another Chrome holds the account's profile (the agent opened it by hand): the run names it and
// publishes nothing.
TEST_F(AgentFiles, AnAccountsProfileHeldByAnotherChromeIsNamed) {
    if (!haveChromium())
        GTEST_SKIP() << "chromium and chromedriver are needed";
    const auto profile = dataHome() / "torvela" / "chrome" / "1";
    Settings settings;
    s_standin->configureHeadlessRun(settings, "0");
    browser::BrowserOptions options = browser::browserOptionsFromSettings(settings);
    options.profileDir = profile;
    auto holder = browser::Browser::start(options);
    ASSERT_TRUE(holder) << holder.error().message;

    const auto refused = publish(m_dir / "w", 1);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE((refused.out + refused.err)
                  .find("La carpeta de perfil de Chrome '" + profile.string() + "' está en uso por otro Chrome"),
              std::string::npos)
        << refused.out << refused.err;
    EXPECT_EQ(received(), 0u);
}

} // namespace
} // namespace torvela
