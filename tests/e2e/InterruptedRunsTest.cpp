// torvela-cli publish interrupted at random moments, by SIGINT and by SIGKILL, while every ad leaves
// the page late after its click: whatever the moment, no listing reaches the site twice, no row is
// there for an ad that never arrived, and every listing that may have been clicked without a row
// stays noted and is named.
#include "CliRuns.h"
#include "inventory/PublicCode.h"

#include <sys/prctl.h>

#include <csignal>
#include <random>
#include <set>

namespace torvela::publishing::e2e {
namespace {

class InterruptedRuns : public CliRuns {};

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
