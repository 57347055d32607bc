/*
 * Carries one account's batch from the settings to the final report. run() enters the batch in the
 * record and calls prepare(), which gathers the lock, the service, the photo folder, the journal's
 * notes and the browser; the batch loop then calls publishListing() by position. A listing goes
 * through compose, fill, note, click, record and walk back, in that order, so that no click
 * happens without a note on disk. A step that ends the run hands a RunStop upward, while an empty
 * optional lets the batch go on; the listing's own outcome is kept in m_record.
 */
#include "publishing/PublishingRun.h"

#include "publishing/BatchLoop.h"
#include "publishing/FormFiller.h"
#include "publishing/SellFormWalk.h"
#include "publishing/SignedSelectors.h"
#include "service/Endpoints.h"
#include "service/ServiceClient.h"
#include "util/Paths.h"
#include "util/Platform.h"
#include "util/Settings.h"
#include "util/Trace.h"

namespace torvela::publishing {
namespace {

using std::chrono::milliseconds;

// The driver's messages go on with the session's details on further lines.
std::string firstLine(const std::string& text) {
    // Without a line break, find gives npos and substr takes the whole text.
    return text.substr(0, text.find('\n'));
}

// A walk that used up its bound ends the run early; other errors are failures. A stop is not told
// apart here: openBrowser() tests for it first, and failAt() returns Stopped before it looks at
// this value.
RunEnd endOfWalk(const Error& error) {
    return error.code == kBoundReached ? RunEnd::EndedEarly : RunEnd::Failed;
}

// A stop reaches the callers as an ordinary Error, so it is told apart here; otherwise the user's
// own stop would be reported as a failure. The step stays empty because no listing has begun.
RunStop stopOrFailure(const Error& error, std::string message) {
    return RunStop{isStopped(error) ? RunEnd::Stopped : RunEnd::Failed, {}, std::move(message)};
}

} // namespace

// Fills what the settings decide; the other fields, such as lockHolder, bounds and dryRun, keep
// the defaults of the header until the caller changes them.
Result<RunOptions> RunOptions::fromSettings(const Settings& settings) {
    RunOptions o;
    o.browser = browser::browserOptionsFromSettings(settings);
    o.facebookHost = settings.get("facebook_host");
    o.caBundle = settings.caBundle();
    auto photos = PhotoOptions::fromSettings(settings);
    if (!photos)
        return photos.error();
    o.photos = *photos;
    // Built in, then the office's signed update, then the agent's own selectors.json.
    Selectors base;
    // With no address set there is nothing to fetch. With one set, a failed fetch fails the
    // options as a whole, so a run does not start without the update it was told to use.
    if (const std::string url = settings.get("selectors_url"); !url.empty())
        if (auto updated =
                fetchSignedSelectors(base, HttpClient::fromSettings(settings), url, settings.get("selectors_public_key"));
            !updated)
            return updated.error();
    auto selectors = Selectors::load(Selectors::defaultFile(), base);
    if (!selectors)
        return selectors.error();
    o.selectors = std::move(*selectors);
    o.runsFolder = defaultRunsFolder();
    o.bootstrapUrl = settings.bootstrapUrl();
    return o;
}

std::filesystem::path RunOptions::defaultRunsFolder() {
    return dataFolder() / "publicaciones";
}

// Members are built in the header's order. m_account and m_options come before m_record,
// m_sharedState and m_ledger, whose initializers read the members because the parameters have
// already been moved from. The pacer, the random source, the control and the observer are held by
// reference and must outlive the run.
PublishingRun::PublishingRun(account::AgentAccount account, std::vector<Listing> batch, SharedTables tables,
                             RunOptions options, Pacer& pacer, RandomSource& rng, const JobControl& control,
                             RunObserver& observer)
    : m_account(std::move(account)), m_batch(std::move(batch)), m_options(std::move(options)), m_pacer(pacer),
      m_rng(rng), m_control(control), m_observer(observer),
      m_record(m_options.runsFolder, m_account.accountId, m_options.dryRun, control),
      m_sharedState(std::move(tables), observer, control),
      m_ledger(m_account.folders.dbFolder, m_account.accountId, control) {}

// Defined here because the header only forward-declares FormFiller and ServiceClient, and
// unique_ptr needs the complete types to delete them.
PublishingRun::~PublishingRun() = default;

// Each return goes through finish(), so the browser is quit and the report closed however the run
// ends.
RunReport PublishingRun::run() {
    if (m_options.dryRun && m_batch.size() > 1)
        m_batch.resize(1); // the check fills the first listing only
    // The outcomes must exist before prepare(), which marks the noted ones as Skipped.
    m_record.begin(m_batch);
    if (auto stop = prepare())
        return finish(stop->end, stop->message);

    // Both vectors run parallel to m_batch. If the second of three listings was left noted,
    // skipped holds false, true, false.
    std::vector<std::string> ids;
    std::vector<bool> skipped;
    for (std::size_t position = 0; position < m_batch.size(); ++position) {
        ids.push_back(m_batch[position].mlsId());
        skipped.push_back(m_record.listing(position).status == ListingStatus::Skipped);
    }
    BatchLoop loop(m_pacer, m_rng, m_control, m_observer);
    const auto stop = loop.run(
        ids, skipped, m_options.dryRun, [this](std::size_t position) { return publishListing(position); },
        [this] { emptyPhotoFolder(); }); // whatever became of the listing
    if (stop) {
        // m_page is set here: prepare() returns no stop only after openBrowser() has built it.
        if (stop->end == RunEnd::Failed)
            m_page->trace(stop->message);
        return finish(stop->end, stop->message);
    }
    m_control.count(m_batch.size(), m_batch.size());
    // Added before finish(), which writes the checks into the saved report.
    if (m_options.dryRun)
        for (const auto& line : m_page->selectorReport())
            m_record.report().checks.push_back("selector " + line);
    m_page->trace("Bye");
    (void)m_browser->closeWindow();
    return finish(RunEnd::Completed, {});
}

// The order carries the dependencies: the lock comes before the journal and the photo folder, the
// endpoints before the service and the photos. The browser comes last, so a failure in an earlier
// part opens no Chrome.
std::optional<RunStop> PublishingRun::prepare() {
    // One run of an account at a time, whichever program starts it: the lock lasts the whole run.
    auto lock = AccountLock::acquire(m_account.folders.dbFolder, m_account.accountId,
                                     m_options.lockHolder.empty() ? std::string_view("torvela") : m_options.lockHolder);
    if (!lock) {
        trace(lock.error().message);
        return RunStop{RunEnd::Failed, {}, lock.error().message};
    }
    // Held in a member because the lock has to outlast prepare().
    m_lock = std::move(*lock);
    // The agent's number goes into every ad's public code.
    auto agentId = parseWholeNumber(m_account.agentId);
    if (!agentId) {
        const std::string why = "El número de agente de la cuenta " + std::to_string(m_account.accountId) +
                                " no es un número entero: " + displayValue(m_account.agentId);
        trace(why);
        return RunStop{RunEnd::Failed, {}, why};
    }
    m_agentId = *agentId;

    HttpClient http(m_options.caBundle, HttpOptions{.stop = m_control.stopToken()}); // Detener ends a request
    auto endpoints = Endpoints::fetch(http, m_options.bootstrapUrl, EndpointConsumer::PublishingRun);
    if (!endpoints) {
        trace(endpoints.error().message);
        return stopOrFailure(endpoints.error(),
                             "No se pudieron leer las direcciones del servicio: " + endpoints.error().message);
    }
    auto linkImages = endpoints->get("link_images");
    if (!linkImages)
        return RunStop{RunEnd::Failed, {}, linkImages.error().message};
    m_service = std::make_unique<ServiceClient>(http, *endpoints);
    // The stop is added to a copy, so m_options.photos stays as the caller gave it.
    PhotoOptions photoOptions = m_options.photos;
    photoOptions.stop = m_control.stopToken(); // Detener abandons a download under way
    // One folder per account: the account's lock makes it this run's alone, so emptying it after
    // each listing never takes the photos of another account's run.
    m_photoFolder = m_account.folders.saveFolder / std::to_string(m_account.accountId);
    if (auto made = platform::createPrivateFolders(m_photoFolder); !made)
        return RunStop{RunEnd::Failed, {}, made.error().message};
    m_photos = std::make_unique<PhotoPipeline>(http, m_photoFolder, *linkImages, m_rng, photoOptions);

    // Listings clicked by an earlier run that never recorded them wait for the agent's check.
    auto noted = m_ledger.noted(m_control.stopToken());
    if (!noted)
        return stopOrFailure(noted.error(), noted.error().message);
    RunReport& report = m_record.report();
    // Listings are matched to notes by id_mls and only marked here; run() turns the mark into the
    // loop's skipped flags. A note about a listing outside this batch is neither changed nor
    // reported.
    for (auto& outcome : report.listings)
        if (noted->count(outcome.mlsId)) {
            outcome.status = ListingStatus::Skipped;
            outcome.detail = "quedó pendiente en una publicación anterior: revise en Facebook si está publicado";
            report.pendingListings.push_back(outcome.mlsId);
        }
    for (const auto& id : report.pendingListings)
        trace("Pendiente de revisar en Facebook: " + id);
    return openBrowser();
}

// Builds from the bottom up: browser, page context, form filler. The header declares them in the
// same order, so they are destroyed from the top down.
std::optional<RunStop> PublishingRun::openBrowser() {
    m_control.step("Abriendo Chrome");
    auto started =
        browser::Browser::start(browser::forAccount(m_options.browser, m_account.accountId), m_control.stopToken());
    if (!started) {
        trace(started.error().message);
        return stopOrFailure(started.error(), started.error().message);
    }
    m_browser = std::move(*started);
    m_browser->setStopToken(m_control.stopToken());
    // From here on saveEvidence() can capture the page; before this it returns an empty path. The
    // record gets a plain pointer and m_browser keeps the ownership.
    m_record.setBrowser(m_browser.get());
    m_page = std::make_unique<PageContext>(PageContext{*m_browser, m_options.selectors, m_pacer, m_rng, m_control,
                                                       m_observer, m_options.bounds, m_options.facebookHost});
    m_form = std::make_unique<FormFiller>(*m_page, m_record, m_sharedState, *m_photos, m_options.suggestionWait);

    auto walked = openLoginPage(*m_page, m_options.facebookHost);
    if (walked)
        walked = walkToSellForm(*m_page);
    // Errors of the login page and of the walk meet here. A stop leaves no evidence. A failure
    // belongs to no listing, so the evidence path goes into the run's message instead of an
    // outcome.
    if (!walked) {
        const Error& error = walked.error();
        if (isStopped(error))
            return RunStop{RunEnd::Stopped, {}, error.message};
        m_page->trace(error.message);
        const auto evidence = m_record.saveEvidence("Ingreso a Facebook", error.message);
        return RunStop{
            endOfWalk(error), {}, error.message + (evidence.empty() ? "" : " (evidencia: " + evidence.string() + ")")};
    }
    m_page->trace("OK - Ingreso a facebook");
    return std::nullopt;
}

// Composes the ad, fills the form and publishes. The ad comes first, so one that cannot be
// composed ends the run with the form still untouched.
std::optional<RunStop> PublishingRun::publishListing(std::size_t position) {
    const Listing& listing = m_batch[position];
    m_record.stepTo(position, "Anuncio");
    auto ad = composeAd(listing, AgentInfo{m_account.name, m_account.additionalText, m_agentId}, *m_service, m_rng);
    if (!ad)
        return m_record.failAt(position, "Anuncio", ad.error(), RunEnd::Failed);
    m_observer.adComposed(position, *ad);

    auto form = fillForm(position, *ad);
    if (form.stop)
        return form.stop;
    if (!form.publishButton)
        return std::nullopt; // a dry run stops short of the button
    return publish(position, *ad, *form.publishButton);
}

// Fills the form until a fill ends without asking for a redo, whether it succeeded or stopped for
// good.
FilledForm PublishingRun::fillForm(std::size_t position, const Ad& ad) {
    constexpr int kFormRedos = 3;
    for (int redo = 0;; ++redo) {
        auto form = fillFormOnce(position, ad);
        if (!form.stop || !form.stop->redo)
            return form;
        // The first fill is redo 0, so with kFormRedos at 3 there are at most four fills and three
        // walks back. A fourth request for a redo ends the run early, and its message says 4
        // times.
        if (redo == kFormRedos)
            return FilledForm{
                m_record.failAt(position, form.stop->step,
                                makeError(std::string(kBoundReached),
                                          "Facebook interrumpió el formulario " + std::to_string(redo + 1) + " veces"),
                                RunEnd::EndedEarly),
                std::nullopt};
        m_page->trace("Se llena de nuevo el formulario del inmueble " + m_batch[position].mlsId());
        // The browser may be on some other page by now, so the form has to be reached again before
        // it is filled.
        if (auto stop = walkBack(position))
            return FilledForm{stop, std::nullopt};
    }
}

FilledForm PublishingRun::fillFormOnce(std::size_t position, const Ad& ad) {
    // Only a change during this fill counts; detours from earlier listings or fills are already in
    // the mark.
    const unsigned mark = m_page->detours;
    auto form = m_form->fill(position, m_batch[position], ad);
    // A step that failed after the agent was asked to finish something in the browser failed on a
    // page that may no longer be the form: filled again, unless the browser is gone.
    if (form.stop && !form.stop->redo && form.stop->end != RunEnd::Stopped && m_page->detours != mark) {
        // The address is asked for only to see whether the browser still answers. An error that is
        // not fatal counts as alive too.
        auto alive = m_browser->currentUrl();
        if (alive || !isFatalBrowserError(alive.error())) {
            // The failed fill may have left a status, step and detail in the outcome. They are
            // taken back so the listing does not carry a failure into the next attempt.
            ListingOutcome& outcome = m_record.listing(position);
            outcome.status = ListingStatus::NotReached;
            outcome.step.clear();
            outcome.detail.clear();
            form.stop->redo = true;
        }
    }
    return form;
}

// Writes the note, clicks, then records the row. The note is withdrawn here only when no click
// took place; in every doubtful case it stays and the listing is reported as pending, so that a
// later run skips it instead of publishing it twice.
std::optional<RunStop> PublishingRun::publish(std::size_t position, const Ad& ad, const browser::Element& button) {
    constexpr std::string_view kStep = "Publicar";
    const Listing& listing = m_batch[position];
    const std::string id = listing.mlsId();
    // The same note goes to the journal and to record(), so a row recorded later from the journal
    // has the same date and price as one recorded now.
    const JournalNote note{localDateToday(), ad.title, listing.display("Property_Url"), listing.text("TypeTransaction"),
                           ad.price};
    // Without a written note there must be no click: a crash after it would leave no trace of the
    // listing.
    if (auto noted = m_ledger.noteBeforeClick(id, note); !noted)
        return m_record.failAt(position, kStep, noted.error(), RunEnd::Failed);
    // The last safe point before the click: from the click on, the listing stays noted until its row
    // is in the store.
    if (m_control.stopRequested()) {
        // Nothing was clicked, so the listing must not wait for the agent's check.
        m_ledger.forget(id);
        return RunStop{RunEnd::Stopped, std::string(kStep), "Detenido por el usuario"};
    }
    const milliseconds afterPublishPause = std::chrono::seconds(m_rng.uniformInt(15, 30));
    const PublishClick click = Ledger::clickPublish(*m_browser, button, m_pacer, afterPublishPause,
                                                    m_options.submitBound, {m_options.selectors["published_ad_link"]});
    if (click.outcome != PublishClick::Outcome::Sent) {
        m_sharedState.resend();
        const std::string said = firstLine(click.error.message);
        switch (click.outcome) {
        case PublishClick::Outcome::NotClicked:
            // This is the one outcome that says the button was not pressed, so the listing is
            // failed and not pending.
            m_ledger.forget(id);
            return m_record.failAt(position, kStep,
                                   makeError("click", "No se pudo pulsar el botón de publicar: " + said),
                                   RunEnd::EndedEarly);
        // The ad may be up even though the driver reported an error. A fatal browser error makes
        // the run Failed; any other ends it early.
        case PublishClick::Outcome::Unconfirmed:
            return m_record.pendingAt(position, kStep, "el navegador no confirmó el clic en publicar (" + said + ")",
                                      isFatalBrowserError(click.error) ? RunEnd::Failed : RunEnd::EndedEarly);
        // The wait is shown in whole seconds, cut and not rounded: 60000 ms reads 60, and 1500 ms
        // would read 1.
        case PublishClick::Outcome::FormStayed:
            return m_record.pendingAt(
                position, kStep,
                "la página no dejó el formulario en " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m_options.submitBound).count()) +
                    " s después de pulsar publicar",
                RunEnd::EndedEarly);
        default:
            return m_record.pendingAt(position, kStep,
                                      "el navegador dejó de responder antes de que la página dejara el formulario",
                                      RunEnd::Failed);
        }
    }

    m_record.stepTo(position, "Registro");
    // The result has three cases: an error leaves the listing pending, true means a new row, and
    // false means the store already had one.
    const auto recorded = m_ledger.record(id, note, click.adId);
    if (!recorded) {
        m_sharedState.resend();
        return m_record.pendingAt(position, "Registro",
                                  "no se pudo registrar en la base de datos local (" + recorded.error().code +
                                      "): " + recorded.error().message,
                                  RunEnd::Failed);
    }
    m_page->trace(*recorded ? "Publicación exitosa" : "El inmueble " + id + " ya estaba registrado");
    ListingOutcome& outcome = m_record.listing(position);
    outcome.status = ListingStatus::Published;
    // An unread ad number does not undo the publication; the report just shows no link. The link
    // is also left out when the row was already there.
    if (click.adId.empty()) {
        m_page->trace("No se pudo leer el número del anuncio en Marketplace de " + id);
    } else if (*recorded) {
        outcome.adId = click.adId;
        outcome.adLink = adAddress(m_options.facebookHost, click.adId);
        m_page->trace("Anuncio en Marketplace: " + outcome.adLink);
    }
    // Comes before the stop is looked at, so a stop arriving now still leaves this listing counted
    // in the shared state.
    const SharedStateUpdate& update = m_sharedState.recorded(id);
    if (click.stopAfterRecord || m_control.stopRequested())
        return RunStop{RunEnd::Stopped, "Registro", "Detenido por el usuario"};
    // The next listing needs an empty form; with none left to publish the walk is spared.
    if (update.toPublishCount != 0)
        return walkBack(position);
    return std::nullopt;
}

// The position is that of the listing just published or being filled again. If it is already
// published, failAt() keeps that status and reports the failed walk as the run's.
std::optional<RunStop> PublishingRun::walkBack(std::size_t position) {
    m_record.stepTo(position, "Vuelta al formulario de venta");
    if (auto walked = walkToSellForm(*m_page); !walked)
        return m_record.failAt(position, m_record.step(), walked.error(), endOfWalk(walked.error()));
    return std::nullopt;
}

// Works with error codes, so a photo that cannot be removed is traced and the rest are still
// tried. Subfolders are left alone, and a symbolic link is removed itself, not its target.
void PublishingRun::emptyPhotoFolder() {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(m_photoFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code removed;
        if (it->is_regular_file(removed) || it->is_symlink(removed))
            std::filesystem::remove(it->path(), removed);
        if (removed)
            trace("No se pudo borrar la foto " + it->path().string() + ": " + removed.message());
    }
}

// m_browser is null when prepare() ended before Chrome started. Evidence has to be saved before
// this point, since there is no page to capture after quit().
RunReport PublishingRun::finish(RunEnd end, std::string message) {
    if (m_browser)
        m_browser->quit();
    return m_record.finish(end, std::move(message));
}

} // namespace torvela::publishing
