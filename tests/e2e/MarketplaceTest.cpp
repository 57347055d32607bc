// The agent's ads on the stand-in's Marketplace after publishing: the reconcile pass and the
// journaled actions, in headless Chromium, against the real store.
#include "CliRuns.h"
#include "publishing/MarketplaceWork.h"
#include "Ed25519Key.h"

#include <sys/prctl.h>

#include <csignal>

namespace torvela::publishing::e2e {
namespace {

// The stand-in's Marketplace as it keeps it: ads by id, and the actions it received for one ad.
std::map<std::string, Json> siteAds(const StandinProcess& standin) {
    const Json doc = Json::parse(test::readFile(standin.dataDir() / "received" / "marketplace_estado.json"));
    std::map<std::string, Json> out;
    for (const auto& ad : doc.at("anuncios"))
        out[ad.at("id").dump()] = ad;
    return out;
}
std::vector<Json> siteActions(const StandinProcess& standin, const std::string& adId) {
    const Json doc = Json::parse(test::readFile(standin.dataDir() / "received" / "marketplace_estado.json"));
    std::vector<Json> out;
    for (const auto& a : doc.at("acciones"))
        if (a.at("id").dump() == adId)
            out.push_back(a);
    return out;
}

class Marketplace : public PublishingRun {
protected:
    MarketplaceOptions marketplaceOptions() const {
        const RunOptions run = options();
        MarketplaceOptions o;
        o.browser = run.browser;
        o.facebookHost = run.facebookHost;
        o.selectors = run.selectors;
        o.bounds = run.bounds;
        o.evidenceFolder = m_dir / "marketplace";
        return o;
    }
    Result<std::vector<ReconciledAd>> reconcile(Recorder& recorder) const {
        RecordingPacer pacer(recorder);
        MersenneRandom rng(5);
        JobControl control(recorder, {});
        MarketplaceSession session(m_dir / "db", kAccount, marketplaceOptions(), pacer, rng, control, recorder);
        return session.reconcile();
    }
    Result<std::vector<ActionOutcome>> act(const std::vector<ActionRequest>& requests, Recorder& recorder) const {
        RecordingPacer pacer(recorder);
        MersenneRandom rng(6);
        JobControl control(recorder, {});
        MarketplaceSession session(m_dir / "db", kAccount, marketplaceOptions(), pacer, rng, control, recorder);
        return session.act(requests);
    }
    static std::map<std::string, Json> siteAds() { return e2e::siteAds(*s_standin); }
    static std::vector<Json> siteActions(const std::string& adId) { return e2e::siteActions(*s_standin, adId); }
    static void advanceClock(int days) {
        auto r = s_standin->client().post(s_standin->baseUrl() + "__marketplace",
                                          {{"advance_days", std::to_string(days)}});
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_EQ(r->status, 200);
    }
    // Publishes three listings with short texts and gives their rows.
    std::vector<store::Publication> publishThree() {
        std::vector<Listing> batch;
        for (auto& l : listingsOf({"Venta", "Alquiler", "Venta y Alquiler"}))
            batch.push_back(withShortTexts(l));
        Recorder recorder;
        const RunReport report = runBatch(batch, recorder, 21);
        EXPECT_EQ(report.end, RunEnd::Completed) << report.message;
        return stored();
    }
};

ActionOutcome::Status statusOf(const std::vector<ActionOutcome>& outcomes, const std::string& mlsId) {
    for (const auto& o : outcomes)
        if (o.mlsId == mlsId)
            return o.status;
    return ActionOutcome::Status::Failed;
}

// Publish three, reconcile, renew (refused before the cool-down, done after), mark sold, delete,
// change a price: afterwards the site and the store tell the same story, matched by ad id.
TEST_F(Marketplace, ReconcileAndActionsLeaveTheSiteAndTheStoreInAgreement) {
    const auto rows = publishThree();
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& r : rows)
        ASSERT_FALSE(r.adId.empty()) << r.mlsId;

    Recorder recorder;
    auto seen = reconcile(recorder);
    ASSERT_TRUE(seen) << seen.error().message;
    std::map<std::string, ReconciledAd> byListing;
    for (const auto& ad : *seen)
        if (!ad.mlsId.empty())
            byListing[ad.mlsId] = ad;
    ASSERT_EQ(byListing.size(), 3u);
    const auto site = siteAds();
    for (const auto& r : rows) {
        const auto& ad = byListing.at(r.mlsId);
        EXPECT_EQ(ad.adId, r.adId);
        EXPECT_EQ(ad.state, AdState::Active);
        EXPECT_EQ(ad.title, site.at(r.adId).at("titulo"));
        EXPECT_EQ(ad.link, options().facebookHost + "/marketplace/item/" + r.adId + "/");
    }

    const std::string renewed = rows[0].mlsId, sold = rows[1].mlsId, deleted = rows[2].mlsId;
    // Facebook offers "Renovar" only after the cool-down: nothing is clicked before it.
    auto early = act({{renewed, AdAction::Renew, {}}}, recorder);
    ASSERT_TRUE(early) << early.error().message;
    EXPECT_EQ(statusOf(*early, renewed), ActionOutcome::Status::NotOffered);
    EXPECT_TRUE(siteActions(rows[0].adId).empty());

    advanceClock(8);
    auto reviewed = reconcile(recorder);
    ASSERT_TRUE(reviewed) << reviewed.error().message;
    for (const auto& ad : *reviewed) {
        if (!ad.mlsId.empty()) {
            EXPECT_EQ(ad.state, AdState::Renewable) << ad.mlsId;
        }
    }

    auto done = act({{renewed, AdAction::Renew, {}},
                     {sold, AdAction::MarkSold, {}},
                     {deleted, AdAction::Delete, {}},
                     {renewed, AdAction::ChangePrice, "123456789"}},
                    recorder);
    ASSERT_TRUE(done) << done.error().message;
    ASSERT_EQ(done->size(), 4u);
    for (const auto& o : *done)
        EXPECT_EQ(o.status, ActionOutcome::Status::Done) << o.mlsId << " " << actionName(o.action) << ": " << o.message;

    const auto after = siteAds();
    std::map<std::string, store::Publication> stored;
    for (const auto& r : this->stored())
        stored[r.mlsId] = r;
    EXPECT_EQ(after.at(rows[0].adId).at("renovaciones"), 1);
    EXPECT_EQ(after.at(rows[0].adId).at("precio"), "123456789");
    EXPECT_EQ(after.at(rows[1].adId).at("estado"), "vendida");
    EXPECT_EQ(after.at(rows[2].adId).at("estado"), "eliminada");
    EXPECT_EQ(stored.at(renewed).adState, "activa");
    EXPECT_EQ(stored.at(renewed).salePrice, "123456789");
    EXPECT_EQ(stored.at(sold).adState, "vendida");
    EXPECT_EQ(stored.at(deleted).adState, "eliminada");
    // Each action reached the site once; nothing was left noted.
    for (const auto& r : rows)
        EXPECT_EQ(siteActions(r.adId).size(), r.mlsId == renewed ? 2u : 1u) << r.mlsId;
    auto notes = ActionJournal(ActionJournal::fileFor(m_dir / "db", kAccount)).noted();
    ASSERT_TRUE(notes);
    EXPECT_TRUE(notes->empty());

    // A second delete of the deleted one clicks nothing; the ad stays gone in the store.
    auto again = act({{deleted, AdAction::Delete, {}}}, recorder);
    ASSERT_TRUE(again);
    EXPECT_EQ(statusOf(*again, deleted), ActionOutcome::Status::Done);
    EXPECT_EQ(siteActions(rows[2].adId).size(), 1u);
    EXPECT_EQ(driverChildren(), 0);
}

class MarketplaceCli : public CliRuns {
protected:
    // The account's store where the programs keep it (never the test's own db folder).
    std::filesystem::path accountStore() const {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir / "datos"))
            if (entry.path().extension() == ".db" && entry.path().parent_path().filename() == "db")
                return entry.path();
        return {};
    }
};

// torvela-cli killed while a delete it clicked is on its way: the note outlives it, and the next
// run finds the ad gone, records that and deletes nothing again.
TEST_F(MarketplaceCli, AKillDuringADeleteIsSettledByTheNextRunWithoutDeletingTwice) {
    const std::string email = s_standin->demoEmail();
    const auto published = runCli({"publish", "--email", email, "--max", "1"});
    ASSERT_EQ(published.exitCode, 0) << published.err;
    const auto storeFile = accountStore();
    ASSERT_FALSE(storeFile.empty());
    auto rows = store::selectAllPublications(storeFile);
    ASSERT_TRUE(rows && rows->size() == 1u);
    const std::string mlsId = rows->front().mlsId, adId = rows->front().adId;
    ASSERT_FALSE(adId.empty());
    EXPECT_NE(published.out.find("/marketplace/item/" + adId + "/"), std::string::npos) << published.out;
    const auto journal =
        ActionJournal::fileFor(storeFile.parent_path(), std::stoll(storeFile.stem().string()));

    // The site applies the delete at once and answers it late: the CLI waits on its confirmation.
    s_standin->control({{"fault", "fb_late"}, {"element", "action_answer"}, {"delay_ms", "30000"}});
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const pid_t cli = startCli({"marketplace", "delete", mlsId, "--email", email}, "borrar");
    ASSERT_GT(cli, 0);
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (siteAds(*s_standin).count(adId) && siteAds(*s_standin).at(adId).at("estado") != "eliminada" &&
           std::chrono::steady_clock::now() < deadline && !waitFor(cli, 100ms))
        ;
    const auto below = descendantsOf(cli);
    ::kill(cli, SIGKILL);
    EXPECT_TRUE(waitFor(cli, 10s));
    for (const auto& [pid, name] : below)
        ::kill(pid, SIGKILL);
    for (const auto& [pid, name] : below)
        (void)waitFor(pid, 5s);
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
    ASSERT_EQ(siteAds(*s_standin).at(adId).at("estado"), "eliminada") << test::readFile(m_dir / "borrar.err");
    auto left = ActionJournal(journal).noted();
    ASSERT_TRUE(left) << left.error().message;
    ASSERT_EQ(left->count(mlsId), 1u) << "the clicked delete is noted";
    EXPECT_EQ(store::selectAllPublications(storeFile)->front().adState, "activa");

    s_standin->control({{"clear", "1"}});
    s_standin->control({{"fault", "fb_autologin"}, {"delay_ms", "100"}});
    const auto again = runCli({"marketplace", "delete", mlsId, "--email", email});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(siteActions(*s_standin, adId).size(), 1u) << "deleted once";
    EXPECT_EQ(store::selectAllPublications(storeFile)->front().adState, "eliminada");
    EXPECT_TRUE(ActionJournal(journal).noted()->empty());

    const auto status = runCli({"marketplace", "status", "--email", email});
    ASSERT_EQ(status.exitCode, 0) << status.err;
    EXPECT_NE(status.out.find(mlsId + "\t" + adId + "\teliminada"), std::string::npos) << status.out;
}

// A selector whose first XPath no longer matches but whose fallback does still finds its element and
// is reported as found by that fallback, by `marketplace check` and by `publish --dry-run`; one with
// no working alternative is reported missing.
TEST_F(MarketplaceCli, SelectorFallbacksAreTriedInOrderAndReported) {
    const std::string email = s_standin->demoEmail();
    const auto published = runCli({"publish", "--email", email, "--max", "1"});
    ASSERT_EQ(published.exitCode, 0) << published.err;
    std::ofstream(m_dir / "selectors.json") << R"({
        "ad_menu_button": ["//div[@id='ya-no-existe']",
                           ".//*[@role='button'][starts-with(@aria-label,'Más opciones para')]"],
        "sell_button": {"es": "//button[@value='Botón de antes']", "en": "//button[@value='Vender artículo']"},
        "ad_mark_sold": ".//button[@id='tampoco-existe']"
    })";
    const auto check = runCli({"marketplace", "check", "--email", email});
    EXPECT_EQ(check.exitCode, 1) << check.out << check.err; // one selector is missing
    for (const char* line : {"ad_menu_button: encontrado por la alternativa 2\n",
                             "sell_button: encontrado por la alternativa 2\n", "ad_mark_sold: NO encontrado\n",
                             "selling_ad_rows: encontrado\n", "edit_update_button: encontrado\n"})
        EXPECT_NE(check.out.find(line), std::string::npos) << line << "\n" << check.out;

    const auto dryRun = runCli({"publish", "--email", email, "--dry-run"});
    EXPECT_NE(dryRun.out.find("Prueba - selector sell_button: encontrado por la alternativa 2"), std::string::npos)
        << dryRun.out << dryRun.err;
    EXPECT_NE(dryRun.out.find("Prueba - selector title_input: encontrado\n"), std::string::npos) << dryRun.out;
}

// An office's selector update whose signature does not match is refused by name before anything
// runs, and a well-signed one is used.
TEST_F(MarketplaceCli, ASelectorUpdateWithABadSignatureIsRefused) {
    const std::string email = s_standin->demoEmail();
    const test::KeyPair office;
    const auto served = s_standin->dataDir() / "service" / "admin" / "data";
    const std::string update = R"({"sell_button": ["//button[@value='Otro']", "//button[@value='Vender artículo']"]})";
    test::writeFile(served / "selectores_oficina.json", update);
    auto signWith = [&](const std::string& content) { return office.sign(content); };
    std::ofstream(m_dir / "ninguno.json")
        << Json{{"selectors_url", s_standin->baseUrl() + "admin/data/selectores_oficina.json"},
                {"selectors_public_key", office.publicKey()}}
               .dump();

    // Signed over other bytes than those served.
    test::writeFile(served / "selectores_oficina.json.sig", signWith(update + "\n"));
    const auto refused = runCli({"marketplace", "check", "--email", email});
    EXPECT_EQ(refused.exitCode, 2) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("selectores_oficina.json: firma inválida"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");

    test::writeFile(served / "selectores_oficina.json.sig", signWith(update));
    const auto used = runCli({"marketplace", "check", "--email", email});
    EXPECT_NE(used.out.find("sell_button: encontrado por la alternativa 2\n"), std::string::npos)
        << used.out << used.err;
}

} // namespace
} // namespace torvela::publishing::e2e
