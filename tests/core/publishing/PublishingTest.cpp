// The publishing run's parts that need no browser: the shared-state arithmetic after a publication,
// the selectors file, the journal of clicked listings, the click rule and the report's lines.
#include "RecordingPacer.h"
#include "TempDir.h"
#include "browser/WebDriver.h"
#include "publishing/BatchLoop.h"
#include "publishing/Pacing.h"
#include "publishing/PageContext.h"
#include "publishing/PublishJournal.h"
#include "publishing/PublishingRun.h"
#include "publishing/Selectors.h"
#include "publishing/SharedTables.h"
#include "store/Store.h"
#include "util/AccountLock.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stop_token>
#include <thread>

namespace torvela::publishing {
namespace {

ListingRow row(std::string id, std::string title = "Casa") {
    ListingRow r;
    r.values = {Json(id),  Json("Nurva"), Json(title),       Json("Casa"),     Json("Venta"),
                Json(100), Json(0),       Json("Antioquia"), Json("Medellín"), Json("https://x/" + id)};
    return r;
}

std::vector<Json> asRow(const ListingRow& r) {
    return {r.values.begin(), r.values.end()};
}

TEST(SharedTables, PublishedRowsMoveFromToPublishToPublishedAndDuplicatesCollapse) {
    SharedTables t;
    t.toPublishRows = {row("A1"), row("B2"), row("A1"), row("C3"), row("C3"), row("A1", "otra")};
    t.publishedRows = {{Json("Z9"), Json("link")}, {Json("Z9"), Json("link")}};
    t.publishedToday = 4;

    const auto update = applyPublication(t, "A1");

    // Both "A1" rows (the duplicate and the one with another title) leave; "C3" collapses to one.
    EXPECT_EQ(t.toPublishRows, (std::vector<ListingRow>{row("B2"), row("C3")}));
    EXPECT_EQ(update.toPublishCount, 2);
    EXPECT_EQ(update.publishedToday, 5);
    EXPECT_EQ(t.publishedRows,
              (std::vector<std::vector<Json>>{{Json("Z9"), Json("link")}, asRow(row("A1")), asRow(row("A1", "otra"))}));
    EXPECT_EQ(update.publishedRows, t.publishedRows);
    EXPECT_EQ(update.toPublishRows, t.toPublishRows);

    // Published again (a second run): the published table keeps each row once.
    t.toPublishRows.push_back(row("A1"));
    applyPublication(t, "A1");
    EXPECT_EQ(t.publishedRows.size(), 3u);
    EXPECT_EQ(t.publishedToday, 6);
}

TEST(SharedTables, ListingWithoutRowKeepsTablesAndStillCounts) {
    SharedTables t;
    t.toPublishRows = {row("B2")};
    const auto update = applyPublication(t, "A1");
    EXPECT_EQ(t.toPublishRows, std::vector<ListingRow>{row("B2")});
    EXPECT_TRUE(t.publishedRows.empty());
    EXPECT_EQ(update.publishedToday, 1);
    EXPECT_EQ(update.toPublishCount, 1);
}

TEST(SharedTables, NumericIdMatchesItsText) {
    SharedTables t;
    ListingRow numeric = row("x");
    numeric.values[0] = Json(4711);
    t.toPublishRows = {numeric};
    EXPECT_EQ(applyPublication(t, "4711").toPublishCount, 0);
}

TEST(Selectors, BuiltInValuesAndOverrides) {
    test::TempDir dir;
    EXPECT_EQ(Selectors()["sell_button"], "//button[@value='Vender artículo']");
    EXPECT_EQ(Selectors::load(dir / "absent.json")->operator[]("photo_input"), "//input[@type='file']");

    test::writeFile(dir / "ok.json", R"({"sell_button": "//button[@id='sell']"})");
    auto loaded = Selectors::load(dir / "ok.json");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ((*loaded)["sell_button"], "//button[@id='sell']");
    EXPECT_EQ((*loaded)["title_input"], Selectors()["title_input"]);

    // Alternatives in order: a list as given, an object by language Spanish first whatever its order.
    test::writeFile(dir / "fallbacks.json", R"({"sell_button": ["//b[1]", "//b[2]"],
                                              "ad_renew": {"en": ".//b[@en]", "es": [".//b[@es]", ".//b[@es2]"]}})");
    auto withFallbacks = Selectors::load(dir / "fallbacks.json");
    ASSERT_TRUE(withFallbacks) << withFallbacks.error().message;
    EXPECT_EQ(withFallbacks->alternatives("sell_button"), (std::vector<std::string>{"//b[1]", "//b[2]"}));
    EXPECT_EQ(withFallbacks->alternatives("ad_renew"),
              (std::vector<std::string>{".//b[@es]", ".//b[@es2]", ".//b[@en]"}));
    EXPECT_EQ((*withFallbacks)["sell_button"], "//b[1]");

    struct Case {
        const char* text;
        const char* named; // what the message must name besides the file
    };
    for (const Case& c : {Case{R"({"sell_buton": "//a"})", "'sell_buton'"}, Case{R"({"links": 3})", "'links'"},
                          Case{R"({"links": ""})", "'links'"}, Case{R"({"links": null})", "'links'"},
                          Case{R"({"links": []})", "'links'"}, Case{R"({"links": ["//a", ""]})", "'links'"},
                          Case{R"({"links": {"fr": "//a"}})", "fr"},
                          Case{"[1,2]", "objeto JSON"}, Case{"{", "no es JSON"}}) {
        test::writeFile(dir / "bad.json", c.text);
        auto bad = Selectors::load(dir / "bad.json");
        ASSERT_FALSE(bad) << c.text;
        EXPECT_NE(bad.error().message.find((dir / "bad.json").string()), std::string::npos) << bad.error().message;
        EXPECT_NE(bad.error().message.find(c.named), std::string::npos) << bad.error().message;
    }
}

TEST(ScaledPacer, AScaleNearOrPastTheBoundKeepsALongPauseLong) {
    using namespace std::chrono_literals;
    using ms = std::chrono::milliseconds;
    JobObserver quiet;
    std::stop_source stop;
    const JobControl control(quiet, stop.get_token());
    const ms longest = ScaledPacer::kLongestPause;
    struct Case {
        double scale;
        ms nominal;
        PauseKind kind;
        ms lasts;
    };
    const Case cases[] = {
        {0.001, 3000ms, PauseKind::Paced, 3ms},
        {100, 3000ms, PauseKind::Paced, 300000ms},
        // The product once overflowed the cast into a negative count, and the pause was skipped.
        {100, ms(std::numeric_limits<long long>::max() / 10), PauseKind::Paced, longest},
        {1e300, 3000ms, PauseKind::Paced, longest},
        {std::numeric_limits<double>::infinity(), 1ms, PauseKind::Paced, longest},
        {std::nan(""), 3000ms, PauseKind::Paced, 3000ms},
        {0, 3000ms, PauseKind::Paced, 0ms},
        {-1, 3000ms, PauseKind::Paced, 0ms},
        // The waits between passes of a lookup keep their length.
        {1e300, 500ms, PauseKind::Poll, 500ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scale) + " × " + std::to_string(c.nominal.count()));
        EXPECT_EQ(ScaledPacer(c.scale, control).scaled(c.nominal, c.kind), c.lasts);
    }
    // And such a pause is waited: it ends with the stop, not at once.
    ScaledPacer pacer(1e300, control);
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto paused = pacer.pause(3000ms, "walk step", PauseKind::Paced);
    const auto waited = std::chrono::steady_clock::now() - start;
    stopper.join();
    ASSERT_FALSE(paused);
    EXPECT_TRUE(isStopped(paused.error()));
    EXPECT_GE(waited, 100ms);
}

// The batch's course without a browser: each listing's work only notes that it ran, so that the
// order of listings and pauses is all there is to see.
class BatchCourse : public ::testing::Test, public RunObserver {
protected:
    void listing(std::size_t index, std::size_t, std::string_view) override {
        events.push_back("listing " + std::to_string(index));
    }
    // Runs a batch of `count` listings; `stopAt` (when given) is what the work of a listing does.
    std::optional<RunStop> runBatch(std::size_t count, std::vector<bool> skipped, bool firstOnly = false,
                                    std::function<std::optional<RunStop>(std::size_t)> work = {}) {
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < count; ++i)
            ids.push_back("L-" + std::to_string(i));
        skipped.resize(count);
        MersenneRandom rng(17);
        BatchLoop loop(pacer, rng, control, *this);
        return loop.run(
            ids, skipped, firstOnly,
            [&](std::size_t position) -> std::optional<RunStop> {
                events.push_back("publish " + std::to_string(position));
                return work ? work(position) : std::nullopt;
            },
            [&] { events.push_back("done"); });
    }
    // The positions announced before each batch pause, each pause checked for its length.
    std::vector<std::size_t> pausedBefore() const {
        std::vector<std::size_t> out;
        std::size_t current = 0;
        for (const auto& e : events) {
            if (e.starts_with("listing "))
                current = std::stoul(e.substr(8));
            if (e.starts_with("pause batch ")) {
                out.push_back(current);
                const long long ms = std::stoll(e.substr(12));
                EXPECT_GE(ms, 90000);
                EXPECT_LE(ms, 150000);
            }
        }
        return out;
    }
    std::vector<std::string> published() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.starts_with("publish "))
                out.push_back(e.substr(8));
        return out;
    }

    std::vector<std::string> events;
    std::stop_source stop;
    JobObserver quiet;
    JobControl control{quiet, stop.get_token()};
    test::RecordingPacer pacer{events, stop.get_token()};
};

// Every fifth listing after the first five waits 90 to 150 s first; listings left for the agent's
// check are not published and keep their positions.
TEST_F(BatchCourse, PausesComeBeforeTheSixthAndEleventhListingsWhateverWasSkipped) {
    struct Case {
        const char* name;
        std::size_t count;
        std::vector<bool> skipped;
        std::vector<std::size_t> pausedBefore;
        std::size_t firstPublished;
    };
    const std::vector<Case> cases = {
        {"twelve listings", 12, {}, {5, 10}, 0},
        {"the first five skipped", 12, {true, true, true, true, true}, {5, 10}, 5},
        {"the sixth skipped", 12, {false, false, false, false, false, true}, {10}, 0},
        {"five listings", 5, {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        ASSERT_FALSE(runBatch(c.count, c.skipped));
        EXPECT_EQ(pausedBefore(), c.pausedBefore);
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < c.count; ++i)
            if (i >= c.skipped.size() || !c.skipped[i])
                expected.push_back(std::to_string(i));
        EXPECT_EQ(published(), expected);
        EXPECT_EQ(published().front(), std::to_string(c.firstPublished));
        // Each listing: announced, then its pause if any, then its work, then the photo folder's turn.
        const auto pause = std::find_if(events.begin(), events.end(),
                                        [](const std::string& e) { return e.starts_with("pause batch "); });
        ASSERT_EQ(pause != events.end(), !c.pausedBefore.empty());
        if (pause != events.end()) {
            const std::string position = std::to_string(c.pausedBefore.front());
            EXPECT_EQ(*(pause - 1), "listing " + position);
            EXPECT_EQ(*(pause + 1), "publish " + position);
            EXPECT_EQ(*(pause + 2), "done");
        }
    }
}

// The batch ends at the listing that stops the run; a stop asked for meanwhile ends it before the
// next listing does anything, and during a batch pause before that listing's work.
TEST_F(BatchCourse, TheListingThatStopsTheRunEndsTheBatch) {
    const auto endsEarlyAt3 = [](std::size_t position) -> std::optional<RunStop> {
        if (position == 3)
            return RunStop{RunEnd::EndedEarly, "Precio", "falta el precio"};
        return std::nullopt;
    };
    auto stopped = runBatch(12, {}, false, endsEarlyAt3);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->end, RunEnd::EndedEarly);
    EXPECT_EQ(published(), (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(events.back(), "done"); // the photos of the listing that ended it are cleared too

    // A dry run tries the first listing it can, and no more.
    events.clear();
    stopped = runBatch(3, {true}, true);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(published(), std::vector<std::string>{"1"});

    events.clear();
    stopped = runBatch(12, {}, false, [&](std::size_t position) -> std::optional<RunStop> {
        if (position == 2)
            stop.request_stop();
        return std::nullopt;
    });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->end, RunEnd::Stopped);
    EXPECT_EQ(published(), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(events.back(), "listing 3");
}

TEST_F(BatchCourse, AStopDuringABatchPauseEndsTheBatchBeforeTheListingsWork) {
    pacer.onPause = [&](std::string_view label) {
        if (label == "batch")
            stop.request_stop();
    };
    const auto stopped = runBatch(12, {});
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->end, RunEnd::Stopped);
    EXPECT_EQ(published().size(), 5u);
    EXPECT_TRUE(events.back().starts_with("pause batch ")) << events.back();
}

TEST(FacebookWalk, PagesTheAgentMustFinishAreKnownByAddressOrElement) {
    struct Case {
        const char* url;
        bool verificationElement;
        PageKind kind;
    };
    const char* host = "https://m.facebook.com";
    for (const Case& c : {
             Case{"https://m.facebook.com/marketplace/selling/", false, PageKind::Expected},
             Case{"https://M.Facebook.com:443/home.php?ref=x", false, PageKind::Expected},
             Case{"https://m.facebook.com/login/?next&ref=dbl", false, PageKind::SignIn},
             Case{"https://m.facebook.com/login.php", false, PageKind::SignIn},
             Case{"https://m.facebook.com/checkpoint/?next=%2Fmarketplace%2F", false, PageKind::Verification},
             Case{"https://m.facebook.com/two_step_verification/authentication/", false, PageKind::Verification},
             Case{"https://m.facebook.com/home.php", true, PageKind::Verification},
             Case{"https://www.facebook.com/marketplace/", false, PageKind::OtherSite},
             Case{"https://m.facebook.com.example.net/", false, PageKind::OtherSite},
             Case{"chrome-error://chromewebdata/", false, PageKind::OtherSite},
             Case{"about:blank", false, PageKind::OtherSite},
         }) {
        EXPECT_EQ(classifyPage(c.url, host, c.verificationElement), c.kind) << c.url;
    }
    // The stand-in's host: a port is part of it.
    EXPECT_EQ(classifyPage("https://127.0.0.1:8443/marketplace/", "https://127.0.0.1:8443/", false),
              PageKind::Expected);
    EXPECT_EQ(classifyPage("https://127.0.0.1:9000/marketplace/", "https://127.0.0.1:8443", false),
              PageKind::OtherSite);
}

// Only an error that proves the click did not happen lets the run forget the note it wrote before
// the click; every other (a time-out, a driver gone, an error the driver cannot explain) may have
// followed a click that landed.
TEST(PublishClick, OnlyErrorsThatProveNoClickClearTheNote) {
    struct Case {
        const char* code;
        bool provesNoClick;
    };
    for (const Case& c : {
             Case{"no such element", true},
             Case{"stale element reference", true},
             Case{"element not interactable", true},
             Case{"element click intercepted", true},
             Case{"timeout", false},
             Case{"unknown error", false},
             Case{"javascript error", false},
             Case{"transport", false},
             Case{"invalid session id", false},
             Case{"no such window", false},
             Case{"stopped", false},
         }) {
        EXPECT_EQ(provesNoClick(makeError(c.code, "x")), c.provesNoClick) << c.code;
    }
}

// Each listing's line says what its record decided; a failure after a record is the run's.
TEST(RunReport, LinesTellPublishedPendingAndFailedApart) {
    RunReport report;
    report.end = RunEnd::Failed;
    report.message = "el inmueble 1-3 quedó pendiente de revisar en Facebook: no se pudo registrar";
    report.listings = {
        {"1-1", ListingStatus::Published, "Publicar", "", {}},
        {"1-2", ListingStatus::Failed, "Título", "No apareció el campo del título", "/r/01-titulo.png"},
        {"1-3", ListingStatus::Pending, "Registro", "no se pudo registrar en la base de datos local (busy): locked",
         "/r/02-registro.png"},
        {"1-4", ListingStatus::Skipped, "", "quedó pendiente en una publicación anterior", {}},
        {"1-5", ListingStatus::NotReached, "", "", {}},
    };
    EXPECT_EQ(report.lines(),
              (std::vector<std::string>{
                  "1-1: publicado",
                  "1-2: falló en el paso «Título»: No apareció el campo del título (evidencia: /r/01-titulo.png)",
                  "1-3: pendiente de revisar en Facebook, se pulsó publicar y no quedó registrado: no se pudo "
                  "registrar en la base de datos local (busy): locked (evidencia: /r/02-registro.png)",
                  "1-4: omitido, quedó pendiente en una publicación anterior",
                  "1-5: no publicado",
                  "Publicación interrumpida por un error: el inmueble 1-3 quedó pendiente de revisar en Facebook: no "
                  "se pudo registrar",
              }));
}

TEST(PublishJournal, NotesSurviveANewInstanceUntilCleared) {
    test::TempDir dir;
    const auto file = PublishJournal::fileFor(dir.path(), 42);
    EXPECT_EQ(file, dir / "42.pendientes.json");
    const JournalNote casa{"2026-01-02", "Casa", "https://x/A1", "Venta", "350000000"};
    {
        PublishJournal journal(file);
        ASSERT_TRUE(journal.note("A1", casa));
        ASSERT_TRUE(journal.note("B2", JournalNote{"2026-01-02", "Lote", "", "Alquiler", "900000"}));
    }
    PublishJournal later(file);
    auto noted = later.noted();
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->size(), 2u);
    EXPECT_EQ(noted->at("A1"), casa);
    ASSERT_TRUE(later.clear("A1"));
    ASSERT_TRUE(later.clear("never-noted"));
    EXPECT_EQ(later.noted()->count("A1"), 0u);
    EXPECT_EQ(later.noted()->count("B2"), 1u);

    // A note of the first form, a text "date title", still reads.
    test::writeFile(file, R"({"C3": "2026-01-03 Finca en venta"})");
    EXPECT_EQ(later.noted()->at("C3"), (JournalNote{"2026-01-03", "Finca en venta", "", "", ""}));

    test::writeFile(file, "not json");
    EXPECT_FALSE(later.noted());
}

// The agent's answers about a listing left noted: over a real store and journal file.
TEST(PendingListings, MarkRecordsTheNotedRowRetryOnlyForgetsTheNote) {
    test::TempDir dir;
    constexpr long long kAccount = 7;
    ASSERT_TRUE(store::openStore(dir.path(), kAccount));
    const auto store = store::storePath(dir.path(), kAccount);
    PublishJournal journal(PublishJournal::fileFor(dir.path(), kAccount));
    ASSERT_TRUE(journal.note("R1", JournalNote{"2026-02-01", "Apartamento", "https://x/R1", "Alquiler", "1500000"}));
    ASSERT_TRUE(journal.note("S2", JournalNote{"2026-02-02", "Casa", "https://x/S2", "Venta y Alquiler", "420000000"}));
    ASSERT_TRUE(journal.note("T3", JournalNote{"2026-02-03", "Lote", "https://x/T3", "Venta", "99000000"}));
    ASSERT_TRUE(store::recordPublication(store, "T3", "https://x/T3", "Venta", "99000000", "2026-02-03"));

    auto listed = pendingListings(dir.path(), kAccount);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].mlsId, "R1");
    EXPECT_EQ((*listed)[0].note.title, "Apartamento");

    // Marked: the row as the run would have recorded it, on the noted date; rent goes to its column.
    ASSERT_TRUE(markPendingPublished(dir.path(), kAccount, "R1"));
    ASSERT_TRUE(markPendingPublished(dir.path(), kAccount, "S2"));
    // Already in the store (recorded before the note was cleared): nothing is added twice.
    ASSERT_TRUE(markPendingPublished(dir.path(), kAccount, "T3"));
    auto rows = store::selectAllPublications(store);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[1].mlsId, "R1");
    EXPECT_EQ((*rows)[1].link, "https://x/R1");
    EXPECT_EQ((*rows)[1].salePrice, "0");
    EXPECT_EQ((*rows)[1].rentPrice, "1500000");
    EXPECT_EQ((*rows)[1].date, "2026-02-01");
    EXPECT_EQ((*rows)[2].salePrice, "420000000");
    EXPECT_EQ((*rows)[2].rentPrice, "0");
    EXPECT_TRUE(pendingListings(dir.path(), kAccount)->empty());

    // Retried: the note goes, the store stays as it was.
    ASSERT_TRUE(journal.note("U4", JournalNote{"2026-02-04", "Bodega", "https://x/U4", "Venta", "1"}));
    auto retried = retryPending(dir.path(), kAccount, "U4");
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->note.title, "Bodega");
    EXPECT_TRUE(pendingListings(dir.path(), kAccount)->empty());
    EXPECT_EQ(store::selectAllPublications(store)->size(), 3u);

    // Neither answer applies to a listing that is not noted.
    for (auto answer : {&markPendingPublished, &retryPending}) {
        auto none = answer(dir.path(), kAccount, "U4", kPendingHolder);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().code, "not_pending");
    }
    EXPECT_EQ(store::selectAllPublications(store)->size(), 3u);
}

TEST(PublishJournal, WritesAreWholeOwnerOnlyAndTheirFailuresReported) {
    test::TempDir dir;
    const mode_t saved = ::umask(0);
    PublishJournal journal(PublishJournal::fileFor(dir.path(), 42));
    auto noted = journal.note("A1", JournalNote{"2026-01-02", "Casa", "https://x/A1", "Venta", "1"});
    ::umask(saved);
    ASSERT_TRUE(noted) << noted.error().message;
    EXPECT_EQ(std::filesystem::status(dir / "42.pendientes.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"42.pendientes.json"}) << "no temporary file left";

    // A journal that cannot be written says so (the click must then not happen).
    test::writeFile(dir / "archivo", "x");
    auto failed = PublishJournal(dir / "archivo" / "42.pendientes.json").note("A1", JournalNote{});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "write");
    EXPECT_NE(failed.error().message.find((dir / "archivo" / "42.pendientes.json").string()), std::string::npos);
}

TEST(PublishJournal, AnOversizedFileIsRefusedUnreadAndAStopEndsTheReading) {
    test::TempDir dir;
    const auto file = PublishJournal::fileFor(dir.path(), 42);
    test::writeFile(file, "{}");
    std::filesystem::resize_file(file, 304ull * 1024 * 1024); // sparse: nothing is written
    auto read = PublishJournal(file).noted();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, "journal_too_big");
    EXPECT_NE(read.error().message.find(file.string()), std::string::npos) << read.error().message;
    EXPECT_NE(read.error().message.find(std::to_string(PublishJournal::kMaxBytes)), std::string::npos);
    auto listed = pendingListings(dir.path(), 42);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().code, "journal_too_big");
    // Within the bound it reads; a stop asked for ends the reading as a stop, not a failure.
    test::writeFile(file, R"({"A1": {"date": "2026-01-02", "title": "Casa"}})");
    EXPECT_EQ(PublishJournal(file).noted()->size(), 1u);
    std::stop_source stop;
    stop.request_stop();
    auto stopped = PublishJournal(file).noted(stop.get_token());
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(isStopped(stopped.error()));
}

// A run of no listings whose service cannot be reached: what ends it before it asks the service
// shows in its report, anything later as a failure to reach the address.
RunReport runThatEndsBeforeTheService(const account::AgentAccount& agent) {
    RunOptions options;
    options.lockHolder = "torvela (publicación)";
    options.bootstrapUrl = "https://127.0.0.1:1/nunca";
    JobControl control;
    ScaledPacer pacer(0, control);
    MersenneRandom rng(1);
    RunObserver observer;
    return PublishingRun(agent, {}, SharedTables{}, options, pacer, rng, control, observer).run();
}

// While a run holds the account, the answers about pending listings wait their turn, and so does
// another run.
TEST(AccountLock, PendingAnswersAndRunsAreRefusedWhileTheAccountIsHeld) {
    test::TempDir dir;
    constexpr long long kAccount = 7;
    ASSERT_TRUE(store::openStore(dir.path(), kAccount));
    PublishJournal journal(PublishJournal::fileFor(dir.path(), kAccount));
    ASSERT_TRUE(journal.note("R1", JournalNote{"2026-02-01", "Apartamento", "https://x/R1", "Venta", "1"}));
    {
        auto held = AccountLock::acquire(dir.path(), kAccount, "torvela-cli publish");
        ASSERT_TRUE(held);

        for (auto answer : {&markPendingPublished, &retryPending}) {
            auto refused = answer(dir.path(), kAccount, "R1", kPendingHolder);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().code, "locked");
            EXPECT_NE(refused.error().message.find("en uso por torvela-cli publish"), std::string::npos);
        }
        EXPECT_EQ(pendingListings(dir.path(), kAccount)->size(), 1u);
        EXPECT_TRUE(store::selectAllPublications(store::storePath(dir.path(), kAccount))->empty());

        account::AgentAccount agent;
        agent.folders.dbFolder = dir.path();
        agent.accountId = kAccount;
        const RunReport report = runThatEndsBeforeTheService(agent);
        EXPECT_EQ(report.end, RunEnd::Failed);
        EXPECT_NE(report.message.find("La cuenta 7 está en uso por torvela-cli publish"), std::string::npos)
            << report.message;
    }
    // Let go: the agent's answer goes through.
    EXPECT_TRUE(markPendingPublished(dir.path(), kAccount, "R1"));
    EXPECT_TRUE(pendingListings(dir.path(), kAccount)->empty());
}

// The agent's number goes into every ad's public code: an account record without a whole number
// there ends the run before it asks the service anything, rather than publishing under agent 0.
TEST(PublishingRun, AnAgentIdThatIsNoWholeNumberEndsTheRunBeforeItStarts) {
    for (const Json& agentId : {Json("siete"), Json(), Json(7.5)}) {
        test::TempDir dir;
        account::AgentAccount agent;
        agent.folders.dbFolder = dir.path();
        agent.folders.saveFolder = dir / "fotos";
        agent.accountId = 3;
        agent.agentId = agentId;
        const RunReport report = runThatEndsBeforeTheService(agent);
        EXPECT_EQ(report.end, RunEnd::Failed) << agentId.dump();
        EXPECT_NE(report.message.find("El número de agente de la cuenta 3 no es un número entero"), std::string::npos)
            << report.message;
    }
}

TEST(BrowserOptions, MobileEmulationAndProfile) {
    browser::BrowserOptions o;
    o.chromeArgs = {"--headless"};
    o.profileDir = "/tmp/perfil";
    Json chrome = browser::chromeOptions(o);
    EXPECT_EQ(chrome["args"], Json::array({"--headless", "--user-data-dir=/tmp/perfil"}));
    EXPECT_TRUE(chrome["mobileEmulation"]["clientHints"]["mobile"].get<bool>());
    EXPECT_NE(chrome["mobileEmulation"]["userAgent"].get<std::string>().find("Mobile"), std::string::npos);

    o.mobileEmulation = "Pixel 5";
    EXPECT_EQ(browser::chromeOptions(o)["mobileEmulation"], Json({{"deviceName", "Pixel 5"}}));
    o.mobileEmulation = "off";
    EXPECT_FALSE(browser::chromeOptions(o).contains("mobileEmulation"));

    EXPECT_EQ(browser::majorVersion("Chromium 156.0.8078.149 built on Debian GNU/Linux 12"), 156);
    EXPECT_EQ(browser::majorVersion("ChromeDriver 120.0.6099.224 (abc-refs/branch-heads/6099@{#1})"), 120);
    EXPECT_EQ(browser::majorVersion("no version here"), 0);
}

} // namespace
} // namespace torvela::publishing
