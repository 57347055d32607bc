// The publishing run end to end: headless Chromium driven over WebDriver through the stand-in's
// mobile pages, photos from the stand-in, the agent's real SQLite store.
#include "RunFixture.h"
#include "RunProcess.h"

#include <atomic>
#include <map>

namespace torvela::publishing::e2e {
namespace {

// Runs one batch of three and compares four accounts of it: the ads the site received, the ads the
// recorder was handed, the rows in the store and the run's report. Index i means the same listing
// in each of them, so the order of the batch has to be kept throughout.
TEST_F(PublishingRun, ThreeListingsArriveWithTheirAdsAndAreRecorded) {
    auto batch = listingsOf({"Venta", "Alquiler", "Venta y Alquiler"});
    ASSERT_EQ(batch.size(), 3u);
    auto withExtra = batch;
    // The fourth listing goes into the tables but not into the batch, so one row must still be
    // waiting at the end. The remaining count goes from 4 to 3, 2 and 1, and today's count, which
    // starts at 2, goes to 3, 4 and 5.
    withExtra.push_back((*s_inventory)[s_inventory->size() - 1]);
    Recorder recorder;
    RecordingPacer pacer(recorder);
    // The photo folder as each listing is published (it is emptied after each one).
    std::vector<std::map<std::string, std::uintmax_t>> photoFiles;
    const auto photoFolder = agent().folders.saveFolder / std::to_string(agent().accountId);
    // Another account's run keeps its photos in a folder of its own, which this run leaves alone.
    const auto otherAccountPhoto = agent().folders.saveFolder / "999" / "en-curso-1.jpg";
    // This photo is planted before the run, so that its survival can be checked once the run has
    // emptied its own folder.
    std::filesystem::create_directories(otherAccountPhoto.parent_path());
    std::ofstream(otherAccountPhoto) << "jpeg";
    // Must be set before run() starts. It adds one map of file name to size per "after publish"
    // pause and ignores other pauses, so photoFiles[i] belongs to listing i.
    pacer.onPause = [&](std::string_view label) {
        if (label != "after publish")
            return;
        auto& files = photoFiles.emplace_back();
        for (const auto& entry : std::filesystem::directory_iterator(photoFolder))
            files[entry.path().filename().string()] = entry.file_size();
    };
    MersenneRandom rng(11);
    JobControl control(recorder, {});
    // The namespace is spelled out because inside the test the plain name PublishingRun means the
    // fixture class. The run is built by hand here because it needs the pacer with the callback
    // and the tables with the extra listing.
    publishing::PublishingRun run(agent(), batch, tablesFor(withExtra, 2), options(), pacer, rng, control, recorder);
    const RunReport report = run.run();

    ASSERT_EQ(report.end, RunEnd::Completed) << report.message;
    // The expected events need not be adjacent: the list jumps from the counts after the first
    // listing straight to "listing 2".
    EXPECT_TRUE(
        recorder.sawInOrder({"OK - Ingreso a facebook", "listing 0", "OK - Título", "OK - Precio", "OK - Categoría",
                             "OK - Ubicación", "OK - Descripción", "OK - Imágenes", "Publicación exitosa",
                             "Actualización de tablas exitosa", "Cantidad restante a publicar: 3", "Subidas hoy: 3",
                             "listing 2", "Cantidad restante a publicar: 1", "Subidas hoy: 5", "OK - Paso 4", "Bye"}));

    const auto ads = received();
    // These three sizes are asserted, not just expected, because the loop below indexes all three
    // containers.
    ASSERT_EQ(ads.size(), 3u);
    ASSERT_EQ(recorder.ads.size(), 3u);
    ASSERT_EQ(photoFiles.size(), 3u);
    // is_empty throws when the path does not exist, so the run has to leave the folder itself in
    // place and remove only its contents.
    EXPECT_TRUE(std::filesystem::is_empty(photoFolder));
    EXPECT_TRUE(std::filesystem::exists(otherAccountPhoto));
    // A listing offered both for sale and for rent is advertised under the sale category, hence
    // the third entry.
    const char* categories[] = {"Viviendas en venta", "Alquileres", "Viviendas en venta"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Ad& ad = recorder.ads[i];
        EXPECT_EQ(ads[i]["title"], ad.title);
        EXPECT_EQ(ads[i]["price"], ad.price);
        // The form sends a textarea's line breaks as CR LF.
        std::string description = ads[i]["description"].get<std::string>();
        // Only the CR is erased, so the position then points at the LF and the search goes on from
        // there. For example "a\r\nb" is found at 1 and becomes "a\nb".
        for (auto at = description.find("\r\n"); at != std::string::npos; at = description.find("\r\n", at))
            description.erase(at, 1);
        EXPECT_EQ(description, ad.description);
        EXPECT_EQ(ads[i]["category"], categories[i]);
        EXPECT_EQ(ads[i]["location"], ad.location + ", Colombia"); // the first suggestion, not the typed text
        // Without this check, an ad that arrived with no photos and an empty folder would pass the
        // comparisons below.
        ASSERT_FALSE(ads[i]["photos"].empty());
        // Only this listing's photos were in the folder, and each of them arrived as it was there.
        EXPECT_EQ(photoFiles[i].size(), ads[i]["photos"].size());
        for (const auto& photo : ads[i]["photos"]) {
            // Photos are matched by file name, not by position, and then compared by size in
            // bytes.
            const auto local = photoFiles[i].find(photo["name"].get<std::string>());
            ASSERT_NE(local, photoFiles[i].end()) << photo["name"];
            EXPECT_EQ(local->second, photo["bytes"].get<std::uintmax_t>());
        }
    }

    const auto rows = stored();
    ASSERT_EQ(rows.size(), 3u);
    const std::string today = localDateToday();
    // Each row keeps only the price its ad was published with and "0" for the other one. The
    // listing for both sale and rent counts as a sale, so rows[2] has a sale price and a rent
    // price of "0".
    EXPECT_EQ(rows[0].mlsId, batch[0].mlsId());
    EXPECT_EQ(rows[0].salePrice, recorder.ads[0].price);
    EXPECT_EQ(rows[0].rentPrice, "0");
    EXPECT_EQ(rows[1].salePrice, "0");
    EXPECT_EQ(rows[1].rentPrice, recorder.ads[1].price);
    EXPECT_EQ(rows[2].salePrice, recorder.ads[2].price);
    EXPECT_EQ(rows[2].rentPrice, "0");
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& r = rows[i];
        EXPECT_EQ(r.date, today);
        EXPECT_EQ(r.sold, "0");
        // Each row knows the ad it became, read from the page after the click, and the report links it.
        EXPECT_EQ(r.adId, ads[i]["id"].dump());
        EXPECT_EQ(r.adState, "activa");
        EXPECT_EQ(report.listings[i].adLink, options().facebookHost + "/marketplace/item/" + r.adId + "/");
        EXPECT_NE(report.lines()[i].find(report.listings[i].adLink), std::string::npos) << report.lines()[i];
    }
    EXPECT_EQ(rows[1].link, batch[1].text("Property_Url"));

    ASSERT_EQ(recorder.updates.size(), 3u);
    // The last update shows the final state of the shared tables: 2 + 3 = 5 published today, 4 - 3
    // = 1 still to publish, and that one is the extra listing at index 3.
    const auto& last = recorder.updates.back();
    EXPECT_EQ(last.publishedToday, 5);
    EXPECT_EQ(last.toPublishCount, 1);
    EXPECT_EQ(last.toPublishRows, std::vector<ListingRow>{ListingRow::fromListing(withExtra[3])});
    EXPECT_EQ(last.publishedRows.size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(report.folder / "informe.txt"));
    // No driver process may outlive the run. The tests that end early or are stopped check the
    // same.
    EXPECT_EQ(driverChildren(), 0);
}

// The form is served without its category field, so the first listing fails after its price is
// filled in. The run ends there: no update is sent, no ad or row exists, and the second listing is
// not tried.
TEST_F(PublishingRun, MissingCategoryFieldEndsTheRunWithoutTouchingTheSharedState) {
    s_standin->control({{"fault", "fb_missing"}, {"element", "category_field"}});
    auto batch = listingsOf({"Venta", "Alquiler"});
    Recorder recorder;
    const RunReport report = runBatch(batch, recorder, 12);

    EXPECT_EQ(report.end, RunEnd::EndedEarly);
    EXPECT_TRUE(recorder.saw("OK - Precio"));
    EXPECT_FALSE(recorder.saw("OK - Categoría"));
    EXPECT_FALSE(recorder.saw("Bye"));
    EXPECT_TRUE(recorder.updates.empty());
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(stored().empty());
    ASSERT_EQ(report.listings.size(), 2u);
    EXPECT_EQ(report.listings[0].status, ListingStatus::Failed);
    // The report names the step that failed, not the last one that worked.
    EXPECT_EQ(report.listings[0].step, "Campo de categoría");
    EXPECT_EQ(report.listings[0].evidence.extension(), ".png");
    EXPECT_TRUE(std::filesystem::exists(report.listings[0].evidence));
    // The pack: the page's HTML as the browser held it (the form without its category field), and
    // the address with the steps the listing went through.
    auto evidence = report.listings[0].evidence;
    // replace_extension changes the path in place, which is why a copy is used: it goes from .png
    // to .html here and to .txt below, while the report keeps its own path.
    const std::string html = test::readFile(evidence.replace_extension(".html"));
    // The three searches together show that the saved page is the real form with just one field
    // gone, not an empty or different page.
    EXPECT_NE(html.find("sell-form"), std::string::npos);
    EXPECT_EQ(html.find("id=\"category-field\""), std::string::npos);
    EXPECT_NE(html.find("id=\"location-field\""), std::string::npos);
    const std::string info = test::readFile(evidence.replace_extension(".txt"));
    EXPECT_NE(info.find("/marketplace/create/"), std::string::npos) << info;
    const auto steps = info.find("Pasos del inmueble:");
    ASSERT_NE(steps, std::string::npos) << info;
    // Both searches start at the heading of the step list, so the same words earlier in the file
    // do not count.
    EXPECT_LT(info.find("Precio", steps), info.find("Campo de categoría", steps)) << info;
    EXPECT_EQ(report.listings[1].status, ListingStatus::NotReached);
    EXPECT_EQ(driverChildren(), 0);
}

// Uses an empty batch, so that only the sign-in and the walk to the form are exercised. In the
// second case the sell button is missing once: the run looks four times, numbered 0 to 3, and then
// starts the walk again from step 1.
TEST_F(PublishingRun, WalkToTheSellForm) {
    struct Case {
        const char* name;
        HttpClient::Params fault;
        std::vector<std::string> expected; // in order
        // True when the walk is expected to begin a second time.
        bool restarts;
    };
    const std::vector<Case> cases = {
        // An empty batch still signs in, walks to the form and says goodbye.
        {"sell button in its second form",
         {{"fault", "fb_second_form"}, {"element", "sell"}},
         {"OK - Paso 1", "OK - Paso 2", "OK - Paso 3", "OK - Paso 4", "OK - Ingreso a facebook", "Bye"},
         false},
        {"four failed looks",
         {{"fault", "fb_missing"}, {"element", "sell"}, {"count", "1"}},
         {"OK - Paso 3", "****0****", "---1---", "****1****", "---2---", "****2****", "---3---", "****3****", "---4---",
          "OK - Paso 1", "OK - Paso 2", "OK - Paso 3", "OK - Paso 4", "OK - Ingreso a facebook", "Bye"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_standin->control({{"clear", "1"}});
        s_standin->control({{"fault", "fb_autologin"}, {"delay_ms", "100"}});
        s_standin->control(c.fault);
        Recorder recorder;
        RecordingPacer pacer(recorder);
        MersenneRandom rng(13);
        JobControl control(recorder, {});
        const RunReport report =
            publishing::PublishingRun(agent(), {}, {}, options(), pacer, rng, control, recorder).run();
        EXPECT_EQ(report.end, RunEnd::Completed) << report.message;
        EXPECT_TRUE(recorder.sawInOrder(c.expected));
        EXPECT_EQ(recorder.saw("****0****"), c.restarts);
        // "OK - Paso 1" is logged once per walk, so its count shows whether the walk was restarted
        // exactly once or not at all.
        EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "OK - Paso 1"), c.restarts ? 2 : 1);
    }
}

TEST_F(PublishingRun, SecurityCheckWaitsForTheAgentThenResumes) {
    const std::string asked = "agent: Facebook pide una verificación de seguridad. Termínela en la ventana de Chrome; "
                              "la publicación sigue sola donde quedó cuando Facebook vuelva a sus páginas.";
    auto batch = listingsOf({"Venta"});
    batch[0] = withShortTexts(batch[0]);
    struct Case {
        const char* page; // the page that sends the browser to the check once
        std::vector<std::string> expected;
        // How many times the walk to the form starts: 1 when the run resumes in the middle of the
        // walk, 2 when the form has to be reached again.
        int walks;
    };
    const std::vector<Case> cases = {
        // On the walk: it goes on from the step where it was.
        {"marketplace",
         {"OK - Paso 2", asked, "agent done", "OK - Paso 3", "OK - Paso 4", "OK - Ingreso a facebook", "OK - Título",
          "Publicación exitosa", "Bye"},
         1},
        // Instead of the sell form: nothing is typed there; the form is reached again and filled.
        {"create",
         {"OK - Paso 4", "OK - Ingreso a facebook", asked, "agent done",
          "Se llena de nuevo el formulario del inmueble " + batch[0].mlsId(), "OK - Paso 1", "OK - Paso 4",
          "OK - Título", "Publicación exitosa", "Bye"},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        s_standin->control({{"clear", "1"}});
        s_standin->control({{"fault", "fb_autologin"}, {"delay_ms", "100"}});
        s_standin->control({{"fault", "fb_checkpoint"}, {"element", c.page}, {"count", "1"}});
        // The site keeps the ads of the earlier case, so each case compares the growth of the list
        // and not its size.
        const auto receivedBefore = received().size();
        Recorder recorder;
        // The agent finishes the check in the run's own browser a second after being asked.
        std::atomic<bool> pressed{false};
        // These flags are atomic because the helper thread writes them while the run is going on.
        std::atomic<bool> clicked{false};
        bool waitedForThePress = false;
        std::thread agent;
        // A message with text asks for the agent and an empty one says the wait is over. The
        // helper thread is started on the first request only: assigning to a thread that is still
        // joinable would end the program.
        recorder.onAgent = [&](std::string_view message) {
            if (message.empty())
                waitedForThePress = pressed;
            if (message.empty() || agent.joinable())
                return;
            agent = std::thread([&] {
                std::this_thread::sleep_for(1s);
                // Set before the click, because the click can release the run before the call
                // returns. Set afterwards, the flag could still be false when the empty message
                // arrives.
                pressed = true;
                clicked = clickInRunBrowser("//button[@id='checkpoint-continue']");
            });
        };
        const RunReport report = runBatch(batch, recorder, 18);
        // The thread uses local variables by reference, so it must end before they are read below
        // or go out of scope. Destroying a joinable thread would also end the program.
        if (agent.joinable())
            agent.join();

        ASSERT_TRUE(clicked);
        EXPECT_TRUE(waitedForThePress);
        EXPECT_EQ(report.end, RunEnd::Completed) << report.message;
        EXPECT_TRUE(recorder.sawInOrder(c.expected));
        // The address in the middle of this line is not fixed, so only its beginning and its end
        // are compared.
        const auto waitLine = std::find_if(recorder.events.begin(), recorder.events.end(),
                                           [](const std::string& e) { return e.starts_with("Página inesperada: "); });
        ASSERT_NE(waitLine, recorder.events.end());
        EXPECT_TRUE(waitLine->ends_with("/checkpoint/ - se espera al agente")) << *waitLine;
        EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "OK - Paso 1"), c.walks);
        // One title in both cases: when the check replaces the form, nothing is typed until the
        // form has been reached again.
        EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "OK - Título"), 1);
        EXPECT_EQ(received().size() - receivedBefore, 1u);
        ASSERT_EQ(stored().size(), 1u);
        // The next case publishes the same listing, so its row is removed to let that case start
        // with an empty store.
        ASSERT_TRUE(store::forgetPublication(store::storePath(m_dir / "db", kAccount), batch[0].mlsId()));
    }
}

TEST_F(PublishingRun, LateElementsAreWaitedFor) {
    // "sending": the ad leaves the page late after the click, and the run's last listing must not
    // close the browser before it has.
    for (const char* element : {"title", "category", "suggestion", "photo_input", "sending"})
        s_standin->control({{"fault", "fb_late"}, {"element", element}, {"delay_ms", "1500"}});
    auto batch = listingsOf({"Alquiler"});
    batch[0] = withShortTexts(batch[0]);
    Recorder recorder;
    const RunReport report = runBatch(batch, recorder, 19);

    ASSERT_EQ(report.end, RunEnd::Completed) << report.message;
    const auto ads = received();
    ASSERT_EQ(ads.size(), 1u);
    ASSERT_EQ(recorder.ads.size(), 1u);
    // Comparing values, not just the arrival of the ad, shows that no field was left empty or half
    // chosen while its element was late.
    EXPECT_EQ(ads[0]["title"], recorder.ads[0].title);
    EXPECT_EQ(ads[0]["category"], "Alquileres");
    EXPECT_EQ(ads[0]["location"], recorder.ads[0].location + ", Colombia");
    EXPECT_FALSE(ads[0]["photos"].empty());
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(PublishingRun, DisabledPublishButtonStopsTheRunWithoutRetrying) {
    s_standin->control({{"fault", "fb_publish_disabled"}});
    auto batch = listingsOf({"Venta", "Alquiler"});
    for (auto& l : batch)
        l = withShortTexts(l);
    Recorder recorder;
    const RunReport report = runBatch(batch, recorder, 20);

    EXPECT_EQ(report.end, RunEnd::EndedEarly);
    EXPECT_NE(report.message.find("desactivó el botón de publicar"), std::string::npos) << report.message;
    // Exactly one means the form was filled once and the listing was not attempted again after the
    // button was found disabled.
    EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "OK - Imágenes"), 1);
    EXPECT_FALSE(recorder.saw("Publicación exitosa"));
    ASSERT_EQ(report.listings.size(), 2u);
    EXPECT_EQ(report.listings[0].status, ListingStatus::Failed);
    EXPECT_EQ(report.listings[0].step, "Publicar");
    EXPECT_EQ(report.listings[1].status, ListingStatus::NotReached);
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(stored().empty());
    // Nothing was published, so no note may be left: a later run would skip a noted listing and
    // leave it for the agent to check.
    auto pending = PublishJournal(PublishJournal::fileFor(m_dir / "db", kAccount)).noted();
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->empty());
    EXPECT_EQ(driverChildren(), 0);
}

TEST_F(PublishingRun, DetenerKeepsRecordedRowsAndClosesTheBrowser) {
    auto batch = listingsOf({"Venta", "Alquiler", "Venta y Alquiler"});
    for (auto& l : batch)
        l = withShortTexts(l);
    std::stop_source stop;
    Recorder recorder;
    // The stop is requested from inside the run, when the first listing's update arrives. That
    // fixes the moment without timing: one listing is finished and two are not begun.
    recorder.onUpdate = [&] { stop.request_stop(); };
    RecordingPacer pacer(recorder, stop.get_token());
    MersenneRandom rng(14);
    // The pacer and the job control get tokens from the same source, so one request reaches both.
    JobControl control(recorder, stop.get_token());
    const RunReport report =
        publishing::PublishingRun(agent(), batch, tablesFor(batch, 0), options(), pacer, rng, control, recorder).run();

    EXPECT_EQ(report.end, RunEnd::Stopped);
    // The listing already finished stays on the site, in the store and in the report; the stop
    // undoes nothing.
    EXPECT_EQ(received().size(), 1u);
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].mlsId, batch[0].mlsId());
    EXPECT_EQ(report.listings[0].status, ListingStatus::Published);
    EXPECT_EQ(report.listings[1].status, ListingStatus::NotReached);
    EXPECT_EQ(driverChildren(), 0);
}

TEST_F(PublishingRun, ListingClickedButNeverRecordedIsNotPublishedAgain) {
    auto batch = listingsOf({"Alquiler"});
    batch[0] = withShortTexts(batch[0]);
    // A type of its own, so that EXPECT_THROW cannot be satisfied by some other exception from the
    // run.
    struct Killed {};
    {
        Recorder recorder;
        RecordingPacer pacer(recorder);
        // The process dies during the pause after the publish click, once the ad has arrived.
        pacer.onPause = [&](std::string_view label) {
            if (label != "after publish")
                return;
            // Waits up to 100 x 50 ms = 5 seconds for the ad. Throwing earlier could leave a
            // listing that was clicked but had not arrived, which is not the case tested here.
            for (int i = 0; i < 100 && received().empty(); ++i)
                std::this_thread::sleep_for(50ms);
            throw Killed{};
        };
        MersenneRandom rng(15);
        JobControl control(recorder, {});
        publishing::PublishingRun run(agent(), batch, tablesFor(batch, 0), options(), pacer, rng, control, recorder);
        EXPECT_THROW(run.run(), Killed);
    }
    // This is the state to recover from: the ad is on the site, but the store has no row for it.
    ASSERT_EQ(received().size(), 1u);
    EXPECT_TRUE(stored().empty());

    Recorder recorder;
    const RunReport report = runBatch(batch, recorder, 16);
    EXPECT_EQ(report.end, RunEnd::Completed) << report.message;
    // The note left by the first run makes the second one skip the listing and report it as
    // pending. It completes normally, and the site still has one ad.
    EXPECT_EQ(report.listings[0].status, ListingStatus::Skipped);
    EXPECT_EQ(report.pendingListings, std::vector<std::string>{batch[0].mlsId()});
    EXPECT_EQ(received().size(), 1u);
    EXPECT_TRUE(stored().empty());

    // The agent finds it on Facebook and marks it: the row the run would have recorded.
    ASSERT_TRUE(markPendingPublished(m_dir / "db", kAccount, batch[0].mlsId()));
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].mlsId, batch[0].mlsId());
    EXPECT_EQ(rows[0].date, localDateToday());
    // For a rental the sale price is "0" and the rent price is the one the site received, although
    // the run that knew it never finished.
    EXPECT_EQ(rows[0].salePrice, "0");
    EXPECT_EQ(rows[0].rentPrice, received()[0]["price"].get<std::string>());
}

// The batch pause in a real run (the order of the pauses over a whole batch is the batch loop's,
// tested without a browser): listings keep their positions when an earlier run left them for the
// agent's check, so a batch of six whose first five wait for that check pauses before the sixth.
TEST_F(PublishingRun, TheBatchPauseComesBeforeTheSixthListing) {
    std::vector<Listing> batch;
    // Takes the first six listings that meet the conditions, in inventory order.
    for (const auto& l : *s_inventory)
        if (batch.size() < 6 && l.text("Property_Url") != "" && l.display("id_grupo") != "9")
            batch.push_back(withShortTexts(l));
    ASSERT_EQ(batch.size(), 6u);
    PublishJournal journal(PublishJournal::fileFor(m_dir / "db", kAccount));
    // Notes are written for indexes 0 to 4, so those five are skipped and only index 5 is
    // published.
    for (std::size_t i = 0; i < 5; ++i)
        ASSERT_TRUE(journal.note(batch[i].mlsId(), JournalNote{localDateToday(), "Anterior", "", "Venta", "1"}));
    Recorder recorder;
    const RunReport report = runBatch(batch, recorder, 17);
    ASSERT_EQ(report.end, RunEnd::Completed) << report.message;

    EXPECT_EQ(report.listings[4].status, ListingStatus::Skipped);
    EXPECT_EQ(report.listings[5].status, ListingStatus::Published);
    const auto pause = std::find_if(recorder.events.begin(), recorder.events.end(),
                                    [](const std::string& e) { return e.starts_with("pause batch "); });
    ASSERT_NE(pause, recorder.events.end());
    // Exactly one batch pause: skipped listings count towards the position but bring no pauses of
    // their own.
    EXPECT_EQ(std::count_if(recorder.events.begin(), recorder.events.end(),
                            [](const std::string& e) { return e.starts_with("pause batch "); }),
              1);
    // Listing numbers start at 0, so "listing 5" is the sixth. The pause has to come straight
    // after it is announced.
    EXPECT_EQ(*(pause - 1), "listing 5");
    // The prefix "pause batch " is 12 characters long, so what follows is the length in
    // milliseconds, which must lie between 90 and 150 seconds.
    const long long ms = std::stoll(pause->substr(12));
    EXPECT_GE(ms, 90000);
    EXPECT_LE(ms, 150000);
    // The search starts at the pause, so the publication has to come after it.
    EXPECT_TRUE(std::find(pause, recorder.events.end(), "Publicación exitosa") != recorder.events.end());
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].mlsId, batch[5].mlsId());
}

TEST_F(PublishingRun, CliDryRunReportsEachStepAndPublishesNothing) {
    s_standin->control({{"fault", "fb_missing"}, {"element", "price"}});
    const Json& s = s_standin->settings();
    std::string chromeArgs = s.at("chrome_args").get<std::string>();
    // The flags of the options are joined to those of the settings in one string separated by
    // spaces, because the program takes them from a single environment variable. rfind with
    // position 0 matches only at the start of the flag.
    for (const auto& flag : options().browser.chromeArgs)
        if (flag.rfind("--ignore-certificate-errors-spki-list", 0) != 0)
            chromeArgs += " " + flag;
    std::filesystem::create_directories(m_dir / "app");
    // Started in the test's own folder; the local stores go to the user's data folder.
    const auto result =
        test::runProcess({"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", m_dir.path().string(),
                          TORVELA_CLI_PATH, "publish", "--email", s_standin->demoEmail(), "--max", "3", "--dry-run"},
                         {{"TORVELA_SETTINGS", (m_dir / "ninguno.json").string()},
                          {"TORVELA_SERVICE_BASE_URL", s.at("service_base_url").get<std::string>()},
                          {"TORVELA_CA_BUNDLE", s.at("ca_bundle").get<std::string>()},
                          {"TORVELA_FACEBOOK_HOST", s.at("facebook_host").get<std::string>()},
                          {"TORVELA_CHROME_ARGS", chromeArgs},
                          {"TORVELA_CHROME_BINARY", chromeBinary()},
                          {"TORVELA_PAUSE_SCALE", "0.001"},
                          {"TORVELA_APP_FOLDER", (m_dir / "app").string()},
                          {"XDG_DATA_HOME", (m_dir / "datos").string()},
                          {"XDG_CACHE_HOME", (m_dir / "cache").string()},
                          {"TORVELA_PASSWORD", s_standin->demoPassword()}});
    // A field that is not found does not make the dry run fail: the missing price is reported, the
    // later steps are still checked, and the exit code is 0.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("Prueba - Título: encontrado"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Prueba - Precio: NO encontrado"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Prueba - Publicar: encontrado"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(": revisado sin publicar"), std::string::npos) << result.out;
    // The text ": revisado sin publicar" does not contain ": publicado", so the two searches
    // cannot be confused.
    EXPECT_EQ(result.out.find(": publicado"), std::string::npos) << result.out;
    // Progress lines go to the error stream, while the results of the check go to standard output.
    EXPECT_NE(result.err.find("OK - Ingreso a facebook"), std::string::npos);
    EXPECT_TRUE(received().empty());
    // The iterator throws if the folder does not exist, so the program must have created it under
    // the data folder given above. Each store found there must be readable and have no rows.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / "datos" / "torvela" / "db"))
        if (entry.path().extension() == ".db") {
            auto rows = store::selectAllPublications(entry.path());
            ASSERT_TRUE(rows);
            EXPECT_TRUE(rows->empty());
        }
}

} // namespace
} // namespace torvela::publishing::e2e
