// The rule of the publish click end to end: from the moment the publish button may have been
// clicked the listing stays noted until its row is in the store; what fails before the click
// publishes nothing; the report tells each listing's line by its record.
#include "RunFixture.h"

#include <sqlite3.h>
#include <sys/mount.h>

#include <atomic>
#include <csignal>

namespace torvela::publishing::e2e {
namespace {

class ClickRule : public PublishingRun {
protected:
    // A run of `batch` with `o`, the publish table holding the batch and one more row (so the run
    // walks back to the sell form after each listing).
    RunReport runWith(const std::vector<Listing>& batch, const RunOptions& o, Recorder& recorder, RecordingPacer& pacer,
                      std::uint32_t seed, std::stop_token stop = {},
                      std::optional<account::AgentAccount> account = std::nullopt) const {
        MersenneRandom rng(seed);
        JobControl control(recorder, std::move(stop));
        auto tables = tablesFor(batch, 0);
        tables.toPublishRows.push_back(ListingRow::fromListing((*s_inventory)[s_inventory->size() - 1]));
        return publishing::PublishingRun(account ? *account : agent(), batch, std::move(tables), o, pacer, rng, control,
                                         recorder)
            .run();
    }
    static std::vector<Listing> shortBatch(const std::vector<std::string>& kinds) {
        auto batch = listingsOf(kinds);
        for (auto& l : batch)
            l = withShortTexts(l);
        return batch;
    }
    void resetSwitches() const {
        s_standin->control({{"clear", "1"}});
        s_standin->control({{"fault", "fb_autologin"}, {"delay_ms", "100"}});
    }
    // The agent's answers that put the account back as it was before a case.
    void forget(const std::vector<Listing>& batch) const {
        for (const auto& l : batch) {
            (void)store::forgetPublication(store::storePath(m_dir / "db", kAccount), l.mlsId());
            (void)retryPending(m_dir / "db", kAccount, l.mlsId());
        }
    }
};

// A listing's line says "publicado", with or without the link to its ad.
bool anyLineSaysPublished(const RunReport& report) {
    const auto lines = report.lines();
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.ends_with(": publicado") || l.find(": publicado (") != std::string::npos;
    });
}

// A stop asked for right after the click (during the pause that follows it) while the ad leaves the
// page late: the run still waits for the page to leave the form, then records; when the page does
// not leave it within the bound, the listing stays noted and nothing is recorded.
TEST_F(ClickRule, StopAfterTheClickWaitsForTheSendThenRecordsOrLeavesItPending) {
    struct Case {
        const char* name;
        std::chrono::milliseconds submitBound;
        bool recorded;
    };
    const std::vector<Case> cases = {
        {"the page leaves the form within the bound", 60s, true},
        {"the bound passes first", 1s, false},
    };
    const auto batch = shortBatch({"Venta", "Alquiler"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetSwitches();
        s_standin->control({{"fault", "fb_late"}, {"element", "sending"}, {"delay_ms", "3000"}});
        const auto before = received().size();
        std::stop_source stop;
        Recorder recorder;
        RecordingPacer pacer(recorder, stop.get_token());
        pacer.onPause = [&](std::string_view label) {
            if (label == "after publish")
                stop.request_stop();
        };
        RunOptions o = options();
        o.submitBound = c.submitBound;
        const RunReport report = runWith(batch, o, recorder, pacer, 21, stop.get_token());
        // A send still on its way when the run ended has had its time to arrive (or not).
        std::this_thread::sleep_for(3500ms);
        const auto ads = received().size() - before;

        ASSERT_EQ(report.listings.size(), 2u);
        EXPECT_EQ(report.listings[1].status, ListingStatus::NotReached);
        if (c.recorded) {
            EXPECT_EQ(report.end, RunEnd::Stopped) << report.message;
            EXPECT_EQ(ads, 1u);
            ASSERT_EQ(stored().size(), 1u);
            EXPECT_EQ(stored()[0].mlsId, batch[0].mlsId());
            EXPECT_TRUE(noted().empty());
            EXPECT_EQ(report.listings[0].status, ListingStatus::Published);
            EXPECT_EQ(report.lines()[0], batch[0].mlsId() + ": publicado (" + report.listings[0].adLink + ")");
            EXPECT_FALSE(report.listings[0].adLink.empty());
        } else {
            EXPECT_EQ(report.end, RunEnd::EndedEarly);
            EXPECT_LE(ads, 1u);
            EXPECT_TRUE(stored().empty()); // never a row without its ad
            EXPECT_EQ(noted(), std::vector<std::string>{batch[0].mlsId()});
            EXPECT_EQ(report.listings[0].status, ListingStatus::Pending);
            EXPECT_TRUE(report.lines()[0].starts_with(batch[0].mlsId() + ": pendiente de revisar en Facebook"))
                << report.lines()[0];
            EXPECT_FALSE(anyLineSaysPublished(report));
        }
        EXPECT_EQ(driverChildren(), 0);
        forget(batch);
    }
}

// The publish click starts a page load that runs past the session's page-load time-out: the click
// may well have landed (here the ad did arrive), so the listing stays noted, no row is written, and
// the next run leaves it for the agent's check instead of publishing it again.
TEST_F(ClickRule, ClickThatTimesOutStaysPendingAndIsNotPublishedAgain) {
    s_standin->control({{"fault", "fb_slow_publish"}, {"delay_ms", "8000"}});
    const auto batch = shortBatch({"Alquiler", "Venta"});
    RunOptions o = options();
    o.browser.pageLoadTimeout = 2s;
    Recorder recorder;
    RecordingPacer pacer(recorder);
    const RunReport report = runWith(batch, o, recorder, pacer, 22);

    ASSERT_EQ(report.listings.size(), 2u);
    EXPECT_EQ(report.listings[0].status, ListingStatus::Pending) << report.message;
    EXPECT_NE(report.listings[0].detail.find("no confirmó el clic"), std::string::npos) << report.listings[0].detail;
    EXPECT_EQ(report.listings[1].status, ListingStatus::NotReached);
    EXPECT_NE(report.end, RunEnd::Completed);
    EXPECT_EQ(received().size(), 1u);
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(noted(), std::vector<std::string>{batch[0].mlsId()});
    EXPECT_EQ(driverChildren(), 0);

    resetSwitches();
    Recorder again;
    RecordingPacer pacer2(again);
    const RunReport next = runWith({batch[0]}, options(), again, pacer2, 23);
    EXPECT_EQ(next.end, RunEnd::Completed) << next.message;
    EXPECT_EQ(next.listings[0].status, ListingStatus::Skipped);
    EXPECT_EQ(received().size(), 1u);
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(noted(), std::vector<std::string>{batch[0].mlsId()});
}

class RecordFails : public ClickRule {
protected:
    // Runs a batch of two whose record fails because `atClick` (called during the pause after the
    // first publish click) made the store at `dbFolder` unwritable until `afterRun`, and checks what
    // the agent is told: the store's error `code` and its own words `said`.
    void expectPendingAfterAFailedRecord(const std::filesystem::path& dbFolder, const std::function<void()>& atClick,
                                         const std::function<void()>& afterRun, const std::string& code,
                                         const std::string& said) {
        const auto batch = shortBatch({"Venta", "Alquiler"});
        auto account = agent();
        account.folders.dbFolder = dbFolder;
        Recorder recorder;
        RecordingPacer pacer(recorder);
        pacer.onPause = [&](std::string_view label) {
            if (label == "after publish")
                atClick();
        };
        const RunReport report = runWith(batch, options(), recorder, pacer, 24, {}, account);
        afterRun();

        // The ad went out; its record did not: the listing is pending and the run ends there.
        EXPECT_EQ(received().size(), 1u);
        auto rows = store::selectAllPublications(store::storePath(dbFolder, kAccount));
        ASSERT_TRUE(rows) << rows.error().message;
        EXPECT_TRUE(rows->empty());
        auto pending = PublishJournal(PublishJournal::fileFor(dbFolder, kAccount)).noted();
        ASSERT_TRUE(pending) << pending.error().message;
        EXPECT_EQ(pending->size(), 1u);
        EXPECT_TRUE(pending->count(batch[0].mlsId()));

        EXPECT_EQ(report.end, RunEnd::Failed);
        ASSERT_EQ(report.listings.size(), 2u);
        EXPECT_EQ(report.listings[0].status, ListingStatus::Pending);
        EXPECT_EQ(report.listings[0].step, "Registro");
        EXPECT_NE(report.listings[0].detail.find("(" + code + "): " + said), std::string::npos)
            << report.listings[0].detail;
        EXPECT_EQ(report.listings[1].status, ListingStatus::NotReached);
        EXPECT_FALSE(recorder.saw("Publicación exitosa"));
        EXPECT_TRUE(recorder.updates.empty());
        const auto lines = report.lines();
        EXPECT_TRUE(lines[0].starts_with(batch[0].mlsId() + ": pendiente de revisar en Facebook")) << lines[0];
        EXPECT_FALSE(anyLineSaysPublished(report));
        EXPECT_NE(report.message.find(batch[0].mlsId()), std::string::npos) << report.message;
        const std::string written = test::readFile(report.folder / "informe.txt");
        EXPECT_NE(written.find(lines[0]), std::string::npos) << written;
        EXPECT_EQ(driverChildren(), 0);
    }
};

TEST_F(RecordFails, WhileAnotherConnectionHoldsTheStoreLocked) {
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(store::storePath(m_dir / "db", kAccount).c_str(), &holder), SQLITE_OK);
    store::setBusyTimeout(500ms);
    bool held = false;
    expectPendingAfterAFailedRecord(
        m_dir / "db", [&] { held = sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK; },
        [&] { sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr); }, "busy", "database is locked");
    store::setBusyTimeout(5s);
    EXPECT_TRUE(held);
    sqlite3_close(holder);
}

TEST_F(RecordFails, OnAFullFileSystem) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const auto tiny = m_dir / "pequeno";
    std::filesystem::create_directories(tiny);
    if (::mount("tmpfs", tiny.c_str(), "tmpfs", 0, "size=512k,mode=0700") != 0)
        GTEST_SKIP() << "a tmpfs could not be mounted here";
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{tiny};
    ASSERT_TRUE(store::openStore(tiny, kAccount));
    bool filled = false;
    expectPendingAfterAFailedRecord(
        tiny,
        [&] {
            // Everything that is left goes to one file.
            std::ofstream fill(tiny / "relleno", std::ios::binary);
            const std::string block(4096, 'x');
            while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush()) {
            }
            filled = true;
        },
        [] {}, "full", "database or disk is full");
    EXPECT_TRUE(filled);
}

// Title, price, location and description are required: a field that is missing, comes too late
// or has a selector the browser refuses fails the listing before the click, with evidence, and
// nothing reaches the site.
TEST_F(ClickRule, RequiredFieldThatCannotBeFilledFailsTheListingBeforeTheClick) {
    test::writeFile(m_dir / "selectores.json", R"({"title_input": "//input[@name='title'"})");
    auto badTitleSelector = Selectors::load(m_dir / "selectores.json");
    ASSERT_TRUE(badTitleSelector) << badTitleSelector.error().message;
    struct Case {
        const char* name;
        HttpClient::Params fault; // empty: none
        std::string step;
        std::string said; // part of the listing's line
        std::function<void(RunOptions&)> adjust;
    };
    const std::vector<Case> cases = {
        {"title missing", {{"fault", "fb_missing"}, {"element", "title"}}, "Título", "selector «title_input»", {}},
        {"price later than its bound",
         {{"fault", "fb_late"}, {"element", "price"}, {"delay_ms", "6000"}},
         "Precio",
         "No apareció el campo del precio",
         {}},
        {"title selector refused",
         {},
         "Título",
         "no es una XPath válida",
         [&](RunOptions& o) { o.selectors = *badTitleSelector; }},
        {"location input missing",
         {{"fault", "fb_missing"}, {"element", "location_input"}},
         "Ubicación",
         "selector «location_input»",
         {}},
        {"no location suggestion",
         {{"fault", "fb_missing"}, {"element", "suggestion"}},
         "Ubicación",
         "no apareció ninguna sugerencia",
         [](RunOptions& o) { o.suggestionWait = 500ms; }},
        {"description missing",
         {{"fault", "fb_missing"}, {"element", "description"}},
         "Descripción",
         "selector «description»",
         {}},
    };
    const auto batch = shortBatch({"Venta", "Alquiler"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetSwitches();
        if (!c.fault.empty())
            s_standin->control(c.fault);
        const auto before = received().size();
        RunOptions o = options();
        if (c.adjust)
            c.adjust(o);
        Recorder recorder;
        RecordingPacer pacer(recorder);
        const RunReport report = runWith(batch, o, recorder, pacer, 25);

        EXPECT_EQ(report.end, RunEnd::EndedEarly) << report.message;
        ASSERT_EQ(report.listings.size(), 2u);
        const ListingOutcome& first = report.listings[0];
        EXPECT_EQ(first.status, ListingStatus::Failed);
        EXPECT_EQ(first.step, c.step);
        EXPECT_NE(report.lines()[0].find(c.said), std::string::npos) << report.lines()[0];
        EXPECT_TRUE(std::filesystem::exists(first.evidence)) << first.evidence;
        EXPECT_EQ(report.listings[1].status, ListingStatus::NotReached);
        EXPECT_FALSE(recorder.sawStarting("pause after publish"));
        EXPECT_EQ(received().size(), before);
        EXPECT_TRUE(stored().empty());
        EXPECT_TRUE(noted().empty());
        EXPECT_EQ(driverChildren(), 0);
    }
}

// What fails after a listing's record is the run's, never the recorded listing's: its line stays
// "publicado" and the run says what ended it.
TEST_F(ClickRule, FailureAfterTheRecordBelongsToTheRun) {
    struct Case {
        const char* name;
        std::function<void()> afterRecord;
        RunEnd end;
        std::string said; // part of the run's message
    };
    const std::vector<Case> cases = {
        // The page after the ad is there already: the walk back goes as far as the selling page.
        {"the walk back finds no sell button",
         [] {
             s_standin->control({{"fault", "fb_missing"}, {"element", "sell"}});
         },
         RunEnd::EndedEarly, "No se encontró el botón para vender en Marketplace"},
        {"chromedriver dies",
         [] {
             for (int pid : descendantsNamed("chromedriver"))
                 ::kill(pid, SIGKILL);
         },
         RunEnd::Failed, "chromedriver"},
    };
    const auto batch = shortBatch({"Venta", "Alquiler"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetSwitches();
        Recorder recorder;
        bool done = false;
        recorder.onUpdate = [&] {
            if (!std::exchange(done, true))
                c.afterRecord();
        };
        RecordingPacer pacer(recorder);
        RunOptions o = options();
        o.bounds.walkRestarts = 1;
        const RunReport report = runWith(batch, o, recorder, pacer, 26);

        EXPECT_EQ(report.end, c.end) << report.message;
        ASSERT_EQ(report.listings.size(), 2u);
        EXPECT_EQ(report.listings[0].status, ListingStatus::Published);
        const auto lines = report.lines();
        EXPECT_EQ(lines[0], batch[0].mlsId() + ": publicado (" + report.listings[0].adLink + ")");
        EXPECT_EQ(lines[1], batch[1].mlsId() + ": no publicado");
        EXPECT_NE(report.message.find("después del inmueble " + batch[0].mlsId()), std::string::npos) << report.message;
        EXPECT_NE(report.message.find(c.said), std::string::npos) << report.message;
        ASSERT_EQ(stored().size(), 1u);
        EXPECT_TRUE(noted().empty());
        EXPECT_EQ(driverChildren(), 0);
        forget(batch);
    }
}

// Only Facebook's sign-in and its security checks make the run wait for the agent without bound: a
// main menu that never comes on another page, or whose selector the browser refuses, ends the run
// naming the selector, with evidence, and the agent is never asked to sign in.
TEST_F(ClickRule, OnlyTheSignInPageWaitsForTheAgent) {
    test::writeFile(m_dir / "selectores.json", R"({"main_menu_button": "//div[@class='_59te jewel"})");
    auto badMenuSelector = Selectors::load(m_dir / "selectores.json");
    ASSERT_TRUE(badMenuSelector) << badMenuSelector.error().message;
    // The renderer dies while the login page waits for the agent (who has not signed in yet).
    auto killRenderer = [] {
        for (int i = 0; i < 200; ++i, std::this_thread::sleep_for(50ms)) {
            const int port = driverPort();
            const std::string session = port ? runSession(port) : std::string();
            if (session.empty())
                continue;
            const Json url = driverCall(port, "GET", session + "/url");
            if (!url.is_string() || url.get<std::string>().find("/login/") == std::string::npos)
                continue;
            const Json kill = {{"url", "chrome://kill"}};
            driverCall(port, "POST", session + "/url", &kill);
            return true;
        }
        return false;
    };
    // Chrome is sent to another site (the stand-in under another name) once the sell form shows.
    const std::string host = s_standin->settings().at("facebook_host").get<std::string>();
    std::string otherSite = "https://localhost:" + host.substr(host.rfind(':') + 1);
    if (!otherSite.ends_with("/"))
        otherSite += "/";
    auto leaveForAnotherSite = [&] {
        for (int i = 0; i < 400; ++i, std::this_thread::sleep_for(50ms)) {
            const int port = driverPort();
            const std::string session = port ? runSession(port) : std::string();
            if (session.empty())
                continue;
            const Json url = driverCall(port, "GET", session + "/url");
            if (!url.is_string() || url.get<std::string>().find("/marketplace/create/") == std::string::npos)
                continue;
            const Json away = {{"url", otherSite}};
            driverCall(port, "POST", session + "/url", &away);
            return true;
        }
        return false;
    };
    struct Case {
        const char* name;
        HttpClient::Params fault; // empty: none
        std::function<void(RunOptions&)> adjust;
        std::string said;
        std::function<bool()> meanwhile; // done by the test while the run goes
        const char* signInAfterMs = "100";
        bool agentAsked = false;
    };
    const std::vector<Case> cases = {
        {"main menu missing",
         {{"fault", "fb_missing"}, {"element", "menu"}},
         {},
         "No apareció el botón del menú principal (selector «main_menu_button»)",
         {}},
        {"main menu selector refused",
         {},
         [&](RunOptions& o) { o.selectors = *badMenuSelector; },
         "El selector «main_menu_button» no es una XPath válida",
         {}},
        {"renderer killed on the login page",
         {},
         {},
         "No apareció el botón del menú principal (selector «main_menu_button»)",
         killRenderer,
         "600000"},
        // The agent is asked to bring Chrome back, within the bound; then the walk back to the form
        // finds no menu there either.
        {"another site instead of the sell form",
         {},
         {},
         "(selector «main_menu_button») en la página " + otherSite,
         leaveForAnotherSite,
         "100",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_standin->control({{"clear", "1"}});
        s_standin->control({{"fault", "fb_autologin"}, {"delay_ms", c.signInAfterMs}});
        if (!c.fault.empty())
            s_standin->control(c.fault);
        RunOptions o = options();
        if (c.adjust)
            c.adjust(o);
        Recorder recorder;
        RecordingPacer pacer(recorder);
        std::atomic<bool> done{false};
        std::thread helper;
        if (c.meanwhile)
            helper = std::thread([&] { done = c.meanwhile(); });
        const auto started = std::chrono::steady_clock::now();
        const RunReport report = runWith(shortBatch({"Venta"}), o, recorder, pacer, 27);
        if (helper.joinable()) {
            helper.join();
            EXPECT_TRUE(done);
        }

        EXPECT_NE(report.end, RunEnd::Completed);
        std::string said;
        for (const auto& line : report.lines())
            said += line + "\n";
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_NE(said.find("(evidencia: "), std::string::npos) << said;
        EXPECT_EQ(recorder.sawStarting("agent: "), c.agentAsked);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
        EXPECT_TRUE(received().empty());
        EXPECT_EQ(driverChildren(), 0);
    }
}

} // namespace
} // namespace torvela::publishing::e2e
