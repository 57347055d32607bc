// What the end-to-end tests of the publishing run share: a stand-in with its mobile pages, headless
// Chromium, the agent's real SQLite store and journal in a temporary folder, and observers that
// keep what the run did.
#pragma once

#include "RecordingPacer.h"
#include "StandinProcess.h"
#include "TempDir.h"
#include "ads/AdComposer.h"
#include "publishing/PublishingRun.h"
#include "store/Store.h"
#include "util/Paths.h"
#include "util/Platform.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace torvela::publishing::e2e {

using namespace std::chrono_literals;
using test::StandinProcess;
using test::TempDir;

// Every call, in order, so tests can look at what the run did and when.
class Recorder : public JobObserver, public RunObserver {
public:
    // The view is copied into a string of its own, since events are read long after the call that
    // passed the line has returned.
    void traceLine(std::string_view line) override { events.push_back(std::string(line)); }
    void listing(std::size_t index, std::size_t, std::string_view) override {
        events.push_back("listing " + std::to_string(index));
    }
    void adComposed(std::size_t, const Ad& ad) override { ads.push_back(ad); }
    // The update is stored before the callback runs, so a test's onUpdate can already find it at
    // updates.back().
    void sharedStateChanged(const SharedStateUpdate& update) override {
        updates.push_back(update);
        if (onUpdate)
            onUpdate();
    }
    // An empty message means the wait for the agent is over and is kept as "agent done". The
    // callback is told in both cases, so it has to check for empty itself if it acts only on a
    // request.
    void agentNeeded(std::string_view message) override {
        events.push_back(message.empty() ? "agent done" : "agent: " + std::string(message));
        if (onAgent)
            onAgent(message);
    }

    bool saw(std::string_view line) const { return std::find(events.begin(), events.end(), line) != events.end(); }
    // True when `lines` appear in this order (others may come between).
    bool sawInOrder(const std::vector<std::string>& lines) const {
        // One forward pass: each line is searched for from just after the previous match. With
        // events A, X, B, asking for A, B holds and asking for B, A does not, because nothing
        // follows B. An empty list holds.
        auto at = events.begin();
        for (const auto& l : lines) {
            at = std::find(at, events.end(), l);
            if (at == events.end())
                return false;
            // Stepping past the match makes a line that is asked for twice need two separate
            // events.
            ++at;
        }
        return true;
    }
    bool sawStarting(std::string_view prefix) const {
        return std::any_of(events.begin(), events.end(), [&](const std::string& e) { return e.starts_with(prefix); });
    }

    std::vector<std::string> events;
    std::vector<Ad> ads;
    std::vector<SharedStateUpdate> updates;
    std::function<void()> onUpdate;
    std::function<void(std::string_view)> onAgent;
};

// The support's recording pacer, writing into the recorder's events.
class RecordingPacer : public test::RecordingPacer {
public:
    // Pauses and trace lines land in the same list, so sawInOrder can check a pause against the
    // step around it. The recorder has to outlive the pacer.
    explicit RecordingPacer(Recorder& recorder, std::stop_token stop = {})
        : test::RecordingPacer(recorder.events, std::move(stop)) {}
};

// Splits at runs of whitespace and gives quotes no meaning, so an argument that itself holds a
// space comes out as two words.
inline std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// A file that does not exist yet gives an empty list, which is how "nothing received" looks. A
// line that is not JSON throws and so fails the test.
inline std::vector<Json> readLines(const std::filesystem::path& file) {
    std::vector<Json> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(Json::parse(line));
    return out;
}

// Live processes named `name` that descend from this test process (at any depth), by pid.
inline std::vector<int> descendantsNamed(std::string_view name) {
    struct Proc {
        int ppid = 0;
        std::string comm;
        char state = 0;
    };
    std::map<int, Proc> procs;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string dir = entry.path().filename().string();
        // Only the all-digit entries of /proc are processes; the rest, such as "self", are passed
        // over before std::stoi sees them.
        if (dir.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can end between the directory listing and this read, so a failed read just
        // drops it.
        if (!std::getline(stat, line))
            continue;
        // The name stands in parentheses and may hold blanks and parentheses itself, so it runs
        // from the first '(' to the last ')'. In "42 (a (b) c) S 7" it is "a (b) c", and the state
        // S and parent 7 follow.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        Proc p;
        p.comm = line.substr(open + 1, close - open - 1);
        // Skips the closing parenthesis and the blank after it, so the state letter is read first
        // and the parent's pid next.
        std::istringstream rest(line.substr(close + 2));
        rest >> p.state >> p.ppid;
        procs[std::stoi(dir)] = p;
    }
    std::vector<int> out;
    for (const auto& [pid, p] : procs) {
        // A zombie has already ended and only waits to be reaped, so it does not count as live.
        // The name only has to begin with the one asked for.
        if (p.state == 'Z' || p.comm.find(name) != 0)
            continue;
        // Climbs from parent to parent. With this process at 50, a driver at 70 whose parent 60
        // has parent 50 is found on the second step. Reaching pid 1 or 0 means the process belongs
        // to someone else.
        for (int up = p.ppid; up > 1;) {
            if (up == ::getpid()) {
                out.push_back(pid);
                break;
            }
            auto it = procs.find(up);
            // The table is a snapshot, so a parent may be absent from it; the chain cannot be
            // followed further and the process is left out.
            if (it == procs.end())
                break;
            up = it->second.ppid;
        }
    }
    return out;
}

// Chromedriver processes that this test process started and that are still there.
inline int driverChildren() {
    return static_cast<int>(descendantsNamed("chromedriver").size());
}

// The port of the one chromedriver this test process started.
inline int driverPort() {
    // Pids come in ascending order and the first "--port=" found wins. The result is 0 when no
    // driver runs or none was given a port, and callers take 0 as "no driver".
    for (int pid : descendantsNamed("chromedriver")) {
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        // The kernel separates the arguments in cmdline with NUL bytes, not blanks, so NUL is the
        // delimiter here.
        for (std::string arg; std::getline(cmdline, arg, '\0');)
            if (arg.rfind("--port=", 0) == 0)
                return std::stoi(arg.substr(7));
    }
    return 0;
}

// One WebDriver command to that chromedriver; the answer's "value".
inline Json driverCall(int port, const std::string& method, const std::string& path, const Json* body = nullptr) {
    CURL* curl = curl_easy_init();
    std::string answer;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    // libcurl keeps only a pointer to the POSTFIELDS data, so this string has to stay alive until
    // the transfer has finished.
    const std::string payload = body ? body->dump() : std::string();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (body)
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // The unary plus turns the lambda into a plain function pointer. curl_easy_setopt is variadic
    // and would otherwise be handed the closure object.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
            static_cast<std::string*>(out)->append(data, size * n);
            // Reporting fewer bytes than were delivered would make libcurl abort the transfer.
            return size * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Parsing with exceptions off turns an empty or broken answer into a value that is not an
    // object. A failed transfer therefore reaches the caller as a null Json instead of an
    // exception.
    const Json parsed = Json::parse(answer, nullptr, false);
    return parsed.is_object() && parsed.contains("value") ? parsed["value"] : Json();
}

// The path of the run's own session on its chromedriver ("/session/ID"), or empty.
inline std::string runSession(int port) {
    // The first session listed is taken as the run's, which holds as long as the run has one
    // browser open on this driver.
    const Json sessions = driverCall(port, "GET", "/sessions");
    if (!sessions.is_array() || sessions.empty())
        return {};
    return "/session/" + sessions[0].value("id", std::string());
}

// Does what the agent does in the run's own browser: a click on the element at `xpath`.
inline bool clickInRunBrowser(const std::string& xpath) {
    const int port = driverPort();
    if (port == 0)
        return false;
    const std::string session = runSession(port);
    if (session.empty())
        return false;
    const Json query = {{"using", "xpath"}, {"value", xpath}};
    const Json element = driverCall(port, "POST", session + "/element", &query);
    if (!element.is_object() || element.empty())
        return false;
    // The click takes no parameters, but a WebDriver POST still needs a JSON object as its body.
    const Json empty = Json::object();
    // WebDriver returns an element as an object with a single member whose value is the element's
    // id, so the first value is read without naming its key.
    driverCall(port, "POST", session + "/element/" + element.begin().value().get<std::string>() + "/click", &empty);
    return true;
}

class PublishingRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Returning here leaves s_standin null, which SetUp reads as the sign to skip each test.
        if (!platform::findProgram("chromedriver") || !platform::findProgram(chromeBinary()))
            return;
        s_standin = new StandinProcess({"--listings", "80"});
        auto parsed = Listing::parseArray(test::readFile(s_standin->dataDir() / "inventory.json"));
        ASSERT_TRUE(parsed) << parsed.error().message;
        s_inventory = new std::vector<Listing>(std::move(*parsed));
    }
    static void TearDownTestSuite() {
        // Deleting null does nothing, so this also works when the set-up returned early.
        delete s_standin;
        delete s_inventory;
        s_standin = nullptr;
        s_inventory = nullptr;
    }
    static std::string chromeBinary() {
        const char* env = std::getenv("TORVELA_CHROME_BINARY");
        // A variable that is set but empty counts as not set.
        return env && *env ? env : "chromium";
    }

    void SetUp() override {
        if (!s_standin)
            GTEST_SKIP() << "chromium and chromedriver are needed";
        s_standin->control({{"clear", "1"}});
        s_standin->control({{"fault", "fb_autologin"}, {"delay_ms", "100"}});
        std::filesystem::create_directories(m_dir / "db");
        ASSERT_TRUE(store::openStore(m_dir / "db", kAccount));
        m_receivedBefore = received().size();
    }

    RunOptions options() const {
        RunOptions o;
        const Json& s = s_standin->settings();
        o.browser.chromeBinary = chromeBinary();
        o.browser.chromeArgs = words(s.at("chrome_args").get<std::string>());
        for (const char* flag :
             {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage"})
            o.browser.chromeArgs.push_back(flag);
        o.facebookHost = s.at("facebook_host").get<std::string>();
        o.caBundle = s.at("ca_bundle").get<std::string>();
        o.bounds.lookupLimit = 5s;
        o.bounds.fieldLimit = 3s;
        o.bounds.passInterval = 100ms;
        o.bounds.detourPoll = 200ms;
        o.suggestionWait = 3s;
        o.runsFolder = m_dir / "runs";
        o.bootstrapUrl = s_standin->bootstrapUrl();
        return o;
    }
    // The agent who publishes, with its folders in the test's own.
    account::AgentAccount agent() const {
        account::AgentAccount a;
        a.folders.saveFolder = m_dir / "fotos";
        // The folder is made on each call; one that already exists is no error.
        std::filesystem::create_directories(a.folders.saveFolder);
        a.folders.dbFolder = m_dir / "db";
        a.agentId = 7;
        a.accountId = kAccount;
        a.name = "Agente de Prueba";
        return a;
    }
    // Typing is per key and a listing's own description runs to a few thousand; tests about the
    // run's course rather than its texts use short ones.
    static Listing withShortTexts(Listing listing) {
        listing.set("Description", Json("Apartamento iluminado."));
        listing.set("DescriptionSector", Json("Cerca al parque."));
        return listing;
    }
    // The first listings whose TypeTransaction is exactly each of `kinds`, in that order.
    static std::vector<Listing> listingsOf(const std::vector<std::string>& kinds) {
        // Each kind takes the first listing not yet used, so asking for the same kind twice gives
        // two different listings. A kind without a match adds nothing, and the result is then
        // shorter than `kinds`.
        std::vector<Listing> out;
        std::vector<std::string> used;
        for (const auto& kind : kinds)
            for (const auto& l : *s_inventory)
                if (l.text("TypeTransaction") == kind && std::find(used.begin(), used.end(), l.mlsId()) == used.end() &&
                    l.text("Property_Url") != "") {
                    out.push_back(l);
                    used.push_back(l.mlsId());
                    break;
                }
        return out;
    }
    static SharedTables tablesFor(const std::vector<Listing>& listings, int publishedToday) {
        SharedTables t;
        for (const auto& l : listings)
            t.toPublishRows.push_back(ListingRow::fromListing(l));
        t.publishedToday = publishedToday;
        return t;
    }
    // A whole run of `batch` with the publish table holding it, its pauses recorded, not slept.
    RunReport runBatch(const std::vector<Listing>& batch, Recorder& recorder, std::uint32_t seed) const {
        // The pacer, generator and control are locals because the run finishes inside this
        // function. The same seed repeats the same random sequence.
        RecordingPacer pacer(recorder);
        MersenneRandom rng(seed);
        JobControl control(recorder, {});
        // The namespace is needed: inside this fixture the bare name PublishingRun means the
        // fixture itself.
        return publishing::PublishingRun(agent(), batch, tablesFor(batch, 0), options(), pacer, rng, control, recorder)
            .run();
    }
    std::vector<Json> received() const {
        auto all = readLines(s_standin->dataDir() / "received" / "marketplace.jsonl");
        // The minimum keeps the start within the list if the file now holds fewer lines than at
        // set-up.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(m_receivedBefore, all.size())), all.end()};
    }
    std::vector<store::Publication> stored() const {
        auto rows = store::selectAllPublications(store::storePath(m_dir / "db", kAccount));
        // A read error is reported here without ending the test, and the caller gets an empty
        // list.
        EXPECT_TRUE(rows);
        return rows ? *rows : std::vector<store::Publication>{};
    }
    // The listings the journal keeps noted (clicked without a row).
    std::vector<std::string> noted() const {
        std::vector<std::string> ids;
        auto pending = PublishJournal(PublishJournal::fileFor(m_dir / "db", kAccount)).noted();
        EXPECT_TRUE(pending) << pending.error().message;
        if (pending)
            for (const auto& [id, note] : *pending)
                ids.push_back(id);
        return ids;
    }

    // The store, the agent and the journal all use this number, so stored() and noted() read the
    // files the run wrote.
    static constexpr long long kAccount = 101;
    static inline StandinProcess* s_standin = nullptr;
    static inline std::vector<Listing>* s_inventory = nullptr;
    TempDir m_dir;
    std::size_t m_receivedBefore = 0;
};

} // namespace torvela::publishing::e2e
