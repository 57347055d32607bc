// torvela-cli publish interrupted at random moments, by SIGINT and by SIGKILL, while every ad leaves
// the page late after its click: whatever the moment, no listing reaches the site twice, no row is
// there for an ad that never arrived, and every listing that may have been clicked without a row
// stays noted and is named.
#include "RunFixture.h"
#include "RunProcess.h"
#include "inventory/PublicCode.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <csignal>
#include <random>
#include <set>

extern char** environ;

namespace torvela::publishing::e2e {
namespace {

class InterruptedRuns : public PublishingRun {
protected:
    // The environment of a CLI run against the stand-in, headless, its files under the test's folder.
    std::map<std::string, std::string> cliEnvironment() const {
        const Json& s = s_standin->settings();
        std::string chromeArgs = s.at("chrome_args").get<std::string>();
        for (const auto& flag : options().browser.chromeArgs)
            if (flag.rfind("--ignore-certificate-errors-spki-list", 0) != 0)
                chromeArgs += " " + flag;
        std::filesystem::create_directories(m_dir / "app");
        std::filesystem::create_directories(m_dir / "trabajo");
        return {{"TORVELA_SETTINGS", (m_dir / "ninguno.json").string()},
                {"TORVELA_SERVICE_BASE_URL", s.at("service_base_url").get<std::string>()},
                {"TORVELA_CA_BUNDLE", s.at("ca_bundle").get<std::string>()},
                {"TORVELA_FACEBOOK_HOST", s.at("facebook_host").get<std::string>()},
                {"TORVELA_CHROME_ARGS", chromeArgs},
                {"TORVELA_CHROME_BINARY", chromeBinary()},
                {"TORVELA_PAUSE_SCALE", "0.001"},
                {"TORVELA_APP_FOLDER", (m_dir / "app").string()},
                {"XDG_DATA_HOME", (m_dir / "datos").string()},
                {"XDG_CACHE_HOME", (m_dir / "cache").string()},
                {"XDG_CONFIG_HOME", (m_dir / "config").string()},
                {"TORVELA_PASSWORD", s_standin->demoPassword()}};
    }
    // torvela-cli with `args` in the test's working folder, to its end.
    test::ProcessResult runCli(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {
            "/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", (m_dir / "trabajo").string(), TORVELA_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::runProcess(argv, cliEnvironment());
    }
    // torvela-cli with `args`, started in the test's working folder; output to files named `tag`.
    pid_t startCli(const std::vector<std::string>& args, const std::string& tag) const {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            if (const auto eq = entry.find('='); eq != std::string::npos)
                env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [k, v] : cliEnvironment())
            env[k] = v;
        std::vector<std::string> envStrings;
        for (const auto& [k, v] : env)
            envStrings.push_back(k + "=" + v);
        std::vector<std::string> argv = {
            "/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", (m_dir / "trabajo").string(), TORVELA_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> envp, argp;
        for (auto& s : envStrings)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        for (auto& s : argv)
            argp.push_back(s.data());
        argp.push_back(nullptr);
        const std::string out = (m_dir / (tag + ".out")).string();
        const std::string err = (m_dir / (tag + ".err")).string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }
};

// Live processes below `root` (at any depth), pid to name.
std::map<int, std::string> descendantsOf(int root) {
    std::map<int, std::pair<int, std::string>> procs; // pid -> (ppid, name)
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string dir = entry.path().filename().string();
        if (dir.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (state != 'Z')
            procs[std::stoi(dir)] = {ppid, line.substr(open + 1, close - open - 1)};
    }
    std::map<int, std::string> out;
    for (const auto& [pid, p] : procs)
        for (int up = p.first; up > 1;) {
            if (up == root) {
                out[pid] = p.second;
                break;
            }
            auto it = procs.find(up);
            if (it == procs.end())
                break;
            up = it->second.first;
        }
    return out;
}

// Waits up to `bound` for `pid` to end; its wait status, or nullopt.
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(50ms);
    }
}

TEST_F(InterruptedRuns, SignalsAtRandomMomentsNeverPublishTwiceNorRecordUnsent) {
    s_standin->control({{"fault", "fb_late"}, {"element", "sending"}, {"delay_ms", "1500"}});
    const std::string email = s_standin->demoEmail();

    const auto login = runCli({"login", "--email", email});
    ASSERT_EQ(login.exitCode, 0) << login.err;
    const Json account = Json::parse(login.out);
    const long long accountId = account.at("id").get<long long>();
    const long long agentId = std::stoll(account.at("id_agente").dump());

    // What a received ad's description shows for each listing, to tell which listing it was.
    std::map<std::string, std::string> listingByCode;
    for (const auto& l : *s_inventory)
        if (auto code = adPublicCode(l.mlsId(), std::stoll(l.display("id_grupo")), agentId))
            listingByCode[": " + *code] = l.mlsId();

    // Orphans of a killed CLI (chromedriver, the browser) come back to this process, so that they
    // can be ended like any other process it started.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 pick(seed);
    std::string story; // each round's moment and report, for a failure's message
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        const int sig = round % 2 == 0 ? SIGINT : SIGKILL;
        // Any moment of the run, or one near a publish click (just before it, or while its ad is on
        // its way): after the k-th listing's photos, a further 0 to 2 s.
        const int k = round % 3 == 0 ? 0 : std::uniform_int_distribution<int>(1, 2)(pick);
        const auto after = std::chrono::milliseconds(k == 0 ? std::uniform_int_distribution<int>(1000, 10000)(pick)
                                                            : std::uniform_int_distribution<int>(0, 2000)(pick));
        const std::string tag = "ronda" + std::to_string(round);
        const std::string moment = "round " + std::to_string(round) + ": " + (sig == SIGINT ? "SIGINT" : "SIGKILL") +
                                   " " + std::to_string(after.count()) + " ms after " +
                                   (k == 0 ? std::string("the start") : "the photos of listing " + std::to_string(k));
        SCOPED_TRACE(moment);
        const pid_t cli = startCli({"publish", "--email", email, "--max", "2"}, tag);
        ASSERT_GT(cli, 0);
        std::optional<int> ended;
        if (k > 0) {
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (!(ended = waitFor(cli, 20ms)) && std::chrono::steady_clock::now() < deadline) {
                const std::string err = test::readFile(m_dir / (tag + ".err"));
                int photosDone = 0;
                for (auto at = err.find("OK - Imágenes"); at != std::string::npos;
                     at = err.find("OK - Imágenes", at + 1))
                    ++photosDone;
                if (photosDone >= k)
                    break;
            }
        }
        std::map<int, std::string> below;
        if (!ended)
            ended = waitFor(cli, after);
        if (!ended) {
            below = descendantsOf(cli);
            ::kill(cli, sig);
            // A stop waits for a send under way and its record; a kill ends at once.
            ended = waitFor(cli, 120s);
        }
        if (!ended) {
            ADD_FAILURE() << "torvela-cli did not end after the signal";
            ::kill(cli, SIGKILL);
            (void)waitFor(cli, 10s);
        }
        // What the killed CLI left running, ended by process id.
        for (const auto& [pid, name] : below) {
            const auto now = descendantsOf(::getpid());
            if (auto it = now.find(pid); it != now.end() && it->second == name)
                ::kill(pid, SIGKILL);
        }
        for (const auto& [pid, name] : below)
            (void)waitFor(pid, 5s);
        story += moment + "\n" + test::readFile(m_dir / (tag + ".out"));
    }
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);

    // Each received ad, by listing.
    std::map<std::string, int> arrivals;
    for (const auto& ad : received()) {
        std::string description = ad.at("description").get<std::string>();
        std::string listing;
        std::istringstream lines(description);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            for (const auto& [code, id] : listingByCode)
                if (line.ends_with(code))
                    listing = id;
        }
        ASSERT_FALSE(listing.empty()) << "an ad of no listing: " << description;
        ++arrivals[listing];
    }
    for (const auto& [id, n] : arrivals)
        EXPECT_EQ(n, 1) << id << " reached the site " << n << " times\n" << story;

    // The account's store, wherever the program keeps it (never in the working folder).
    std::vector<std::filesystem::path> stores;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir.path()))
        if (entry.path().filename() == std::to_string(accountId) + ".db" &&
            !entry.path().string().starts_with((m_dir / "db").string()))
            stores.push_back(entry.path());
    std::set<std::string> rows;
    ASSERT_LE(stores.size(), 1u);
    if (!stores.empty()) {
        auto all = store::selectAllPublications(stores[0]);
        ASSERT_TRUE(all) << all.error().message;
        for (const auto& p : *all)
            rows.insert(p.mlsId);
    }
    for (const auto& id : rows)
        EXPECT_TRUE(arrivals.count(id)) << id << " is recorded but its ad never arrived\n" << story;

    // The listings left noted, as the agent sees them.
    const auto pending = runCli({"pending", "--email", email});
    ASSERT_EQ(pending.exitCode, 0) << pending.err;
    std::set<std::string> named;
    std::istringstream listed(pending.out);
    for (std::string line; std::getline(listed, line);)
        named.insert(line.substr(0, line.find('\t')));
    for (const auto& [id, n] : arrivals) {
        if (!rows.count(id)) {
            EXPECT_TRUE(named.count(id)) << id << " arrived without a row and is not pending\n" << story;
        }
    }
    // Something happened at all: the rounds published or left something noted.
    EXPECT_FALSE(arrivals.empty() && named.empty()) << story;
}

} // namespace
} // namespace torvela::publishing::e2e
