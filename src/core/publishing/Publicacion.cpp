/*
 * Publishes a batch of listings for one account through the browser and reports what became of
 * each. run prepares the lock, service, photos and browser, then control goes down through
 * subir_info, publishOne, fillAndPublish and fillAndPublishOnce; an empty result means go on, an
 * Ended stops the batch. The order around the click matters: the journal note is written before
 * it, the store row after the page has left the form, and the note is cleared last. A run cut off
 * in between thus leaves a note, and the next run skips that listing. The report, the current step
 * and m_clicked are shared by these methods.
 */
#include "publishing/Publicacion.h"

#include "photos/PhotoPipeline.h"
#include "service/Endpoints.h"
#include "service/ServiceClient.h"
#include "store/conexion.h"
#include "util/AccountLock.h"
#include "util/AtomicFile.h"
#include "util/Paths.h"
#include "util/Platform.h"
#include "util/Settings.h"
#include "util/Trace.h"

#include <cctype>
#include <ctime>
#include <thread>

namespace torvela::publishing {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Draws whole seconds, so (3, 6) may give 4000 ms but not 4500. The pacer applies its scale later,
// when the pause is made.
milliseconds seconds(RandomSource& rng, long long lo, long long hi) {
    return std::chrono::seconds(rng.uniformInt(lo, hi));
}

// The buffer has to hold the formatted text and its terminator: "%Y%m%d-%H%M%S" needs 16 of the 32
// bytes. When a format does not fit, strftime leaves the contents unspecified, so a longer one
// needs a larger buffer.
std::string timestamp(const char* format) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// The first element at the selector `key`; "no such element" when there is none.
Result<browser::Element> firstElement(const RunContext& ctx, std::string_view key) {
    auto found = ctx.findAll(key);
    if (!found)
        return found.error();
    if (found->empty())
        return makeError(std::string(browser::kNoSuchElement),
                         "No se encontró el elemento del selector «" + std::string(key) + "»");
    return found->front();
}

// The driver's messages go on with the session's details on further lines.
std::string firstLine(const std::string& text) {
    // Without a newline, find gives npos and substr keeps the whole text.
    return text.substr(0, text.find('\n'));
}

// A step name as a file name: letters and digits, the rest as '-'.
std::string slug(std::string_view text) {
    std::string out;
    // Bytes from 0x80 up are kept as they are, so accented letters in UTF-8 stay whole: "Vuelta al
    // formulario de venta" becomes "vuelta-al-formulario-de-venta" and "Título" becomes "título".
    for (unsigned char c : text)
        out += (std::isalnum(c) != 0) ? static_cast<char>(std::tolower(c)) : (c < 0x80 ? '-' : static_cast<char>(c));
    return out;
}

} // namespace

// How a listing ended the run, passed up from the form to run. An Ended with `redo` set is
// consumed by publishOne, which fills the form again or replaces it by a real end, so run does not
// see one.
struct Publicacion::Ended {
    RunEnd end;
    std::string step;
    std::string message;
    // Not an end: the agent had to finish something in the browser while the form was being filled,
    // so the listing is filled again on a fresh form.
    bool redo = false;
};

// Stops at the first part that cannot be read and returns its error, so no half-filled options
// come out. Fields not assigned here keep the defaults of RunOptions.
Result<RunOptions> RunOptions::fromSettings(const Settings& settings) {
    RunOptions o;
    o.browser = browser::browserOptionsFromSettings(settings);
    o.facebookHost = settings.get("facebook_host");
    o.caBundle = settings.caBundle();
    auto photos = PhotoOptions::fromSettings(settings);
    if (!photos)
        return photos.error();
    o.photos = *photos;
    auto selectors = Selectors::load(Selectors::defaultFile());
    if (!selectors)
        return selectors.error();
    o.selectors = std::move(*selectors);
    o.runsFolder = defaultRunsFolder();
    return o;
}

std::filesystem::path RunOptions::defaultRunsFolder() {
    return dataFolder() / "publicaciones";
}

// These driver errors mean the element was missing, stale, not interactable or covered, so the
// click did not reach it. With any other error, such as a lost connection, the click may have gone
// through, and the listing has to be treated as pending. Adding a code here lets a listing be
// published again, so it must be one that excludes a click.
bool provesNoClick(const Error& clickError) {
    return clickError.code == browser::kNoSuchElement || clickError.code == browser::kStaleElement ||
           clickError.code == "element not interactable" || clickError.code == "element click intercepted";
}

// Writes one line per listing in batch order, then the dry-run checks, then how the run ended.
// writeReport saves these lines and the caller can ask for them again from the returned report.
std::vector<std::string> RunReport::lines() const {
    std::vector<std::string> out;
    for (const auto& l : listings) {
        switch (l.status) {
        case ListingStatus::Published:
            out.push_back(l.id_mls + ": publicado");
            break;
        case ListingStatus::Pending: {
            std::string line =
                l.id_mls + ": pendiente de revisar en Facebook, se pulsó publicar y no quedó registrado: " + l.detail;
            if (!l.evidence.empty())
                line += " (evidencia: " + l.evidence.string() + ")";
            out.push_back(line);
            break;
        }
        case ListingStatus::Skipped:
            out.push_back(l.id_mls + ": omitido, " + l.detail);
            break;
        case ListingStatus::Checked:
            out.push_back(l.id_mls + ": revisado sin publicar");
            break;
        case ListingStatus::Failed: {
            std::string line = l.id_mls + ": falló en el paso «" + l.step + "»: " + l.detail;
            if (!l.evidence.empty())
                line += " (evidencia: " + l.evidence.string() + ")";
            out.push_back(line);
            break;
        }
        case ListingStatus::NotReached:
            out.push_back(l.id_mls + ": no publicado");
            break;
        }
    }
    for (const auto& c : checks)
        out.push_back("Prueba - " + c);
    switch (end) {
    case RunEnd::Completed:
        out.push_back("Publicación terminada");
        break;
    case RunEnd::EndedEarly:
        out.push_back("Publicación detenida: " + message);
        break;
    case RunEnd::Failed:
        out.push_back("Publicación interrumpida por un error: " + message);
        break;
    case RunEnd::Stopped:
        out.push_back("Publicación detenida por el usuario");
        break;
    }
    if (!folder.empty())
        out.push_back("Carpeta de la publicación: " + folder.string());
    // writeReport sets `unsaved` after it has built and tried to save the text, so this line can
    // appear in the returned report but not in the report file.
    if (!unsaved.empty())
        out.push_back("No se pudo guardar el informe: " + unsaved);
    return out;
}

// The journal's path is taken from m_args, because `args` has been moved from by then. Members are
// initialised in the order of their declaration, so m_args must be declared before m_journal. The
// pacer, random source, control and observer are kept by reference and must outlive this object.
Publicacion::Publicacion(RunArguments args, std::vector<Listing> data_to_publish, SharedTables tables,
                         RunOptions options, Pacer& pacer, RandomSource& rng, const JobControl& control,
                         RunObserver& observer)
    : m_args(std::move(args)), m_batch(std::move(data_to_publish)), m_tables(std::move(tables)),
      m_options(std::move(options)), m_pacer(pacer), m_rng(rng), m_control(control), m_observer(observer),
      m_journal(PublishJournal::fileFor(m_args.db_folder, m_args.id_user)) {}

// Defined in this file, where PhotoPipeline and ServiceClient are complete types, which a
// unique_ptr needs in order to delete them.
Publicacion::~Publicacion() = default;

// Each exit goes through `finish`, so the browser is closed and the report written however far the
// run came. Steps that can be stopped test isStopped before they choose the end, so a user's stop
// is not reported as a failure.
RunReport Publicacion::run() {
    m_report = RunReport{};
    if (m_options.dryRun && m_batch.size() > 1)
        m_batch.resize(1); // the check fills the first listing only
    // Made after the dry run has cut the batch, so m_report.listings[r] and m_batch[r] are the
    // same listing; the methods below rely on that shared index.
    for (const auto& listing : m_batch) {
        ListingOutcome outcome;
        outcome.id_mls = listing.id_mls();
        m_report.listings.push_back(std::move(outcome));
    }
    // The report is written before it is returned by copy, so the folder and any saving error are
    // in the copy. The browser does not exist yet when an early step fails, hence the test.
    auto finish = [&](RunEnd end, std::string message) {
        m_report.end = end;
        m_report.message = std::move(message);
        if (m_browser)
            m_browser->quit();
        writeReport();
        return m_report;
    };
    // One run of an account at a time, whichever program starts it: the lock lasts the whole run.
    const auto lock = AccountLock::acquire(m_args.db_folder, m_args.id_user,
                                           m_args.lockHolder.empty() ? std::string_view("torvela") : m_args.lockHolder);
    if (!lock) {
        trace(lock.error().message);
        return finish(RunEnd::Failed, lock.error().message);
    }

    HttpClient http(m_options.caBundle, HttpOptions{.stop = m_control.stopToken()}); // Detener ends a request
    // The endpoints come before the browser is started: if the service cannot be reached, the run
    // ends without opening a window.
    auto endpoints = Endpoints::fetch(http, m_args.urlLinks, EndpointConsumer::PublishingRun);
    if (!endpoints) {
        trace(endpoints.error().message);
        return finish(isStopped(endpoints.error()) ? RunEnd::Stopped : RunEnd::Failed,
                      "No se pudieron leer las direcciones del servicio: " + endpoints.error().message);
    }
    auto linkImages = endpoints->get("link_images");
    if (!linkImages)
        return finish(RunEnd::Failed, linkImages.error().message);
    m_service = std::make_unique<ServiceClient>(http, *endpoints);
    PhotoOptions photoOptions = m_options.photos;
    photoOptions.stop = m_control.stopToken(); // Detener abandons a download under way
    // One folder per account: the account's lock makes it this run's alone, so emptying it after
    // each listing never takes the photos of another account's run.
    m_photoFolder = m_args.save_folder / std::to_string(m_args.id_user);
    // The folder must exist before the photo pipeline is given it, and failing here costs nothing,
    // as no listing has been touched.
    if (auto made = platform::createPrivateFolders(m_photoFolder); !made)
        return finish(RunEnd::Failed, made.error().message);
    m_photos = std::make_unique<PhotoPipeline>(http, m_photoFolder, *linkImages, m_rng, photoOptions);

    // Listings clicked by an earlier run that never recorded them wait for the agent's check.
    auto noted = m_journal.noted(m_control.stopToken());
    if (!noted)
        return finish(isStopped(noted.error()) ? RunEnd::Stopped : RunEnd::Failed, noted.error().message);
    // Listings are matched by id. With notes for A and a batch of A and B, A becomes Skipped and
    // is added to pendingListings, and subir_info goes straight on to B. Publishing A again could
    // put the same ad up twice.
    for (auto& outcome : m_report.listings)
        if (noted->count(outcome.id_mls)) {
            outcome.status = ListingStatus::Skipped;
            outcome.detail = "quedó pendiente en una publicación anterior: revise en Facebook si está publicado";
            m_report.pendingListings.push_back(outcome.id_mls);
        }
    for (const auto& id : m_report.pendingListings)
        trace("Pendiente de revisar en Facebook: " + id);

    m_control.step("Abriendo Chrome");
    auto started = browser::Browser::start(browser::forAccount(m_options.browser, m_args.id_user), m_control.stopToken());
    if (!started) {
        trace(started.error().message);
        return finish(isStopped(started.error()) ? RunEnd::Stopped : RunEnd::Failed, started.error().message);
    }
    m_browser = std::move(*started);
    m_browser->setStopToken(m_control.stopToken());
    // Built after the browser because the context works on *m_browser; code that can run earlier
    // uses the plain trace instead of m_ctx->trace.
    m_ctx = std::make_unique<RunContext>(
        RunContext{*m_browser, m_options.selectors, m_pacer, m_rng, m_control, m_observer, m_options.bounds,
                   m_options.facebookHost});

    auto walked = openLoginPage(*m_ctx, m_options.facebookHost);
    // The second part of the walk starts from the page that the first one opened, so it runs only
    // when that one succeeded; `walked` then holds whichever error came first.
    if (walked)
        walked = ingreso_facebook_paso_2(*m_ctx);
    if (!walked) {
        // A stop is answered before any evidence is saved, since the page at that moment shows no
        // fault worth a screenshot.
        if (isStopped(walked.error()))
            return finish(RunEnd::Stopped, walked.error().message);
        m_ctx->trace(walked.error().message);
        const auto evidence = saveEvidence("Ingreso a Facebook", walked.error().message);
        // A walk that ran out of time counts as ended early; any other error is a failure of the
        // run.
        return finish(walked.error().code == kBoundReached ? RunEnd::EndedEarly : RunEnd::Failed,
                      walked.error().message + (evidence.empty() ? "" : " (evidencia: " + evidence.string() + ")"));
    }
    m_ctx->trace("OK - Ingreso a facebook");

    if (auto ended = subir_info()) {
        if (ended->end == RunEnd::Failed)
            m_ctx->trace(ended->message);
        return finish(ended->end, ended->message);
    }
    // Sets the progress to full, as the last value from subir_info may be lower when the final
    // listings were skipped.
    m_control.count(m_batch.size(), m_batch.size());
    m_ctx->trace("Bye");
    (void)m_browser->closeWindow();
    return finish(RunEnd::Completed, {});
}

// Goes through the batch in order and ends it at the first listing that returns an Ended. A failed
// listing therefore keeps the later ones from being tried.
std::optional<Publicacion::Ended> Publicacion::subir_info() {
    for (std::size_t r = 0; r < m_batch.size(); ++r) {
        if (m_report.listings[r].status == ListingStatus::Skipped)
            continue;
        // chooseCategory and typeLocation take no index and find their outcome through m_current,
        // so it must be set before publishOne is called.
        m_current = r;
        m_control.count(r + 1, m_batch.size());
        m_observer.listing(r, m_batch.size(), m_batch[r].id_mls());
        auto ended = publishOne(r, m_batch[r]);
        // Runs before `ended` is looked at, so the photos of a failed listing are removed as well
        // and cannot mix with those of the next one.
        emptyPhotoFolder(); // whatever became of the listing
        if (ended)
            return ended;
        if (m_options.dryRun)
            break;
    }
    return std::nullopt;
}

// Sends the observer the state after the last recorded listing. Failure paths call it too: when
// the third listing fails after two were recorded, the figures sent are those from after the
// second.
void Publicacion::actualizar() {
    if (!m_lastUpdate)
        return; // nothing recorded yet: the shared state stays as it was
    m_observer.actualizar(*m_lastUpdate);
    m_ctx->trace("Actualización de tablas exitosa");
}

// Does nothing outside a dry run, so the steps can call it without a test of their own. A miss
// reads like "Precio: NO encontrado (reason)".
void Publicacion::check(std::string_view step, bool found, std::string_view detail) {
    if (!m_options.dryRun)
        return;
    std::string line = std::string(step) + (found ? ": encontrado" : ": NO encontrado");
    if (!found && !detail.empty())
        line += " (" + std::string(detail) + ")";
    m_report.checks.push_back(line);
    m_ctx->trace(line);
}

// Stores the step as well as showing it: error paths read m_step to name where they failed. The
// index counts from 0 and the text from 1, so r = 2 in a batch of 8 shows "Inmueble 3 de 8".
void Publicacion::stepTo(std::size_t r, std::string_view step) {
    m_step = std::string(step);
    m_control.step("Inmueble " + std::to_string(r + 1) + " de " + std::to_string(m_batch.size()) + ": " + m_step);
}

// Turns an error into the end of the run and decides whose failure it is. A stop overrides `end`
// and leaves the outcome alone. A listing already Published or Pending keeps that status, and the
// error is told as the run's. Otherwise the listing becomes Failed. Evidence is saved here, while
// the browser still shows the page concerned.
Publicacion::Ended Publicacion::endAt(std::size_t r, std::string_view step, const Error& error, RunEnd end) {
    if (isStopped(error))
        return Ended{RunEnd::Stopped, std::string(step), error.message};
    ListingOutcome& outcome = m_report.listings[r];
    if (outcome.status == ListingStatus::Published || outcome.status == ListingStatus::Pending) {
        // After its record (the walk back, a driver gone): the run's failure, not the listing's.
        const auto evidence = saveEvidence(step, error.message);
        return Ended{end, std::string(step),
                     "paso «" + std::string(step) + "» después del inmueble " + outcome.id_mls + ": " + error.message +
                         (evidence.empty() ? "" : " (evidencia: " + evidence.string() + ")")};
    }
    outcome.status = ListingStatus::Failed;
    outcome.step = std::string(step);
    outcome.detail = error.message;
    outcome.evidence = saveEvidence(step, error.message);
    return Ended{end, std::string(step),
                 "paso «" + std::string(step) + "» del inmueble " + outcome.id_mls + ": " + error.message};
}

// For a listing whose click may have gone through but which has no row in the store. The journal
// note is deliberately left in place: it is what makes the next run skip the listing until the
// agent has looked.
Publicacion::Ended Publicacion::pendingAt(std::size_t r, std::string_view step, const std::string& why, RunEnd end) {
    ListingOutcome& outcome = m_report.listings[r];
    outcome.status = ListingStatus::Pending;
    outcome.step = std::string(step);
    outcome.detail = why;
    outcome.evidence = saveEvidence(step, why);
    m_ctx->trace("Pendiente de revisar en Facebook: " + outcome.id_mls + " (" + why + ")");
    return Ended{end, std::string(step),
                 "el inmueble " + outcome.id_mls + " quedó pendiente de revisar en Facebook: " + why};
}

std::optional<Publicacion::Ended> Publicacion::publishOne(std::size_t r, const Listing& listing) {
    // A safe point: nothing of this listing has been done yet.
    if (m_control.stopRequested())
        return Ended{RunEnd::Stopped, {}, "Detenido por el usuario"};

    stepTo(r, "Pausa del lote");
    // r counts from 0 and includes skipped listings: the long pause comes at r = 5, 10, 15, that
    // is before the 6th, 11th and 16th. The test r > 1 keeps it from the first listing, where 0 %
    // 5 is also 0.
    if (r > 1 && r % 5 == 0)
        if (auto paused = m_pacer.pause(seconds(m_rng, 90, 150), "lote"); !paused)
            return endAt(r, m_step, paused.error(), RunEnd::Failed);

    stepTo(r, "Anuncio");
    // Composed once, outside the loop below, so a form that is filled again gets the same title,
    // price and description and the observer hears of one ad.
    auto ad = composeAd(listing, AgentInfo{m_args.nombreAgente, m_args.adicional, m_args.id_agente}, *m_service, m_rng);
    if (!ad)
        return endAt(r, "Anuncio", ad.error(), RunEnd::Failed);
    m_observer.adComposed(r, *ad);

    constexpr int kFormRedos = 3;
    // Allows the first filling and three more. When the fourth is interrupted too, redo is 3 and
    // the listing ends with "4 veces", so a page that keeps asking for the agent cannot hold the
    // batch for ever.
    for (int redo = 0;; ++redo) {
        auto ended = fillAndPublish(r, listing, *ad);
        if (!ended || !ended->redo)
            return ended;
        if (redo == kFormRedos)
            return endAt(r, ended->step,
                         makeError(std::string(kBoundReached),
                                   "Facebook interrumpió el formulario " + std::to_string(redo + 1) + " veces"),
                         RunEnd::EndedEarly);
        m_ctx->trace("Se llena de nuevo el formulario del inmueble " + listing.id_mls());
        stepTo(r, "Vuelta al formulario de venta");
        // A redo needs a fresh form, since the old one may be half filled or gone; the walk brings
        // the browser back to it before the next pass.
        if (auto walked = ingreso_facebook_paso_2(*m_ctx); !walked)
            return endAt(r, m_step, walked.error(),
                         walked.error().code == kBoundReached ? RunEnd::EndedEarly : RunEnd::Failed);
    }
}

// Wraps one filling of the form and decides whether its failure was due to an interruption. It
// does so by comparing detours before and after, because the error alone does not tell.
std::optional<Publicacion::Ended> Publicacion::fillAndPublish(std::size_t r, const Listing& listing, const Ad& ad) {
    const unsigned mark = m_ctx->detours;
    // Reset for each filling; once fillAndPublishOnce sets it, a redo is ruled out, as it could
    // publish the same listing twice.
    m_clicked = false;
    auto ended = fillAndPublishOnce(r, listing, ad, mark);
    // A step that failed after the agent was asked to finish something in the browser failed on a
    // page that may no longer be the form: filled again, unless the click was made or the browser
    // is gone.
    if (ended && !ended->redo && ended->end != RunEnd::Stopped && !m_clicked && m_ctx->detours != mark) {
        // Asks for the address just to learn whether the driver still answers. An error that is
        // not fatal counts as alive, for the walk back may still succeed.
        auto alive = m_browser->currentUrl();
        if (alive || !isFatalBrowserError(alive.error())) {
            // endAt has already marked the listing as Failed. That is taken back, since the
            // listing will be tried again and its real outcome is still to come.
            ListingOutcome& outcome = m_report.listings[r];
            outcome.status = ListingStatus::NotReached;
            outcome.step.clear();
            outcome.detail.clear();
            ended->redo = true;
        }
    }
    return ended;
}

// Fills the form from top to bottom, clicks publish and records the listing. Up to the click a
// failure leaves nothing published; after it, a doubtful result becomes Pending instead of Failed.
// `mark` is the value of detours when this filling began.
std::optional<Publicacion::Ended> Publicacion::fillAndPublishOnce(std::size_t r, const Listing& listing, const Ad& ad,
                                                                  unsigned mark) {
    auto& b = *m_browser;
    ListingOutcome& outcome = m_report.listings[r];
    const std::string id = listing.id_mls();
    // A reference, not a copy: after stepTo the macros and lambdas below see the name of the step
    // just begun.
    std::string& currentStep = m_step;
    // Hides the member of the same name and binds r, so the macros and the steps below need to
    // give just the step, the error and the end.
    auto endAt = [&](std::string_view step, const Error& error, RunEnd end) -> std::optional<Ended> {
        return this->endAt(r, step, error, end);
    };
    // A step begins: nothing is clicked on a page that is not the form, and once the agent had to
    // finish something in the browser the form is filled again from its start.
    auto begin = [&](std::string_view step) -> std::optional<Ended> {
        stepTo(r, step);
        auto waited = m_ctx->waitWhileOffTrack();
        if (!waited)
            return endAt(step, waited.error(), RunEnd::Failed);
        // Compares with `mark` instead of using *waited, so that a wait inside a repeated lookup
        // of an earlier step counts as well. The fields filled before it may be lost, even if the
        // page looks right now.
        if (m_ctx->detours != mark)
            return Ended{RunEnd::Completed, std::string(step), {}, true};
        return std::nullopt;
    };
    auto pause = [&](milliseconds length, std::string_view label) { return m_pacer.pause(length, label); };
// Both macros return from the function they are used in, so they belong in the body of
// fillAndPublishOnce and not inside its lambdas, whose return types differ. They are undefined
// again at the end of the function.
#define TORVELA_PAUSE(length, label)                                                                                   \
    if (auto paused = pause(length, label); !paused)                                                                   \
        return endAt(currentStep, paused.error(), RunEnd::Failed);
// Has to open each step: it sets the step name that errors use and checks that the form is still
// shown.
#define TORVELA_STEP(name)                                                                                             \
    if (auto detoured = begin(name))                                                                                   \
        return detoured;

    const std::string typeTransaction = listing.text("TypeTransaction");
    // Drawn once per filling, so the pauses marked T have the same nominal length within one
    // listing and differ between listings.
    const milliseconds T = seconds(m_rng, 3, 6);

    // Title, price and description are required: each is waited for within its bound, and a field
    // that cannot be filled fails the listing before anything is published.
    auto fill = [&](const char* key, std::string_view what, milliseconds before, milliseconds afterClick,
                    milliseconds after, const std::string& text) -> Result<void> {
        // The field is looked for again until fieldLimit, 15 s by default, because it may appear
        // late. A longer wait would only delay a failure.
        auto field = m_ctx->waitForElement(key, what, m_options.bounds.fieldLimit);
        if (!field)
            return field.error();
        // Called on the spot, so that an error of the click, the typing or a pause ends up in one
        // place and gets the field's name added below.
        auto filled = [&]() -> Result<void> {
            if (auto p = pause(before, key); !p)
                return p;
            if (auto c = b.pointerClick(*field); !c)
                return c;
            if (auto p = pause(afterClick, key); !p)
                return p;
            // A description runs to thousands of characters: most of it goes in by script, the end as keys.
            if (auto k = b.appendText(*field, text); !k)
                return k;
            return pause(after, key);
        }();
        // The code is kept and the text alone extended, so callers can still tell the kinds of
        // error apart. A stop and a dead browser pass unchanged, as they say nothing about this
        // field.
        if (!filled && !isStopped(filled.error()) && !isFatalBrowserError(filled.error()))
            return makeError(filled.error().code, "No se pudo escribir en " + std::string(what) + " (selector «" + key +
                                                      "»): " + filled.error().message);
        return filled;
    };
    // Turns the result of `fill` into go on or end. A dry run notes a missing field and carries
    // on, so that one check reports on the later fields too; a real run ends before anything is
    // published.
    auto required = [&](const Result<void>& filled) -> std::optional<Ended> {
        if (filled) {
            check(currentStep, true);
            return std::nullopt;
        }
        if (isStopped(filled.error()) || isFatalBrowserError(filled.error()))
            return endAt(currentStep, filled.error(), RunEnd::Failed);
        m_ctx->trace(filled.error().message);
        if (m_options.dryRun) {
            check(currentStep, false, filled.error().message);
            return std::nullopt;
        }
        actualizar();
        return endAt(currentStep, filled.error(), RunEnd::EndedEarly);
    };
    TORVELA_STEP("Título")
    if (auto ended = required(fill("title_input", "el campo del título", 2s, T, 0ms, ad.title)))
        return ended;
    m_ctx->trace("OK - Título");

    TORVELA_STEP("Precio")
    if (auto ended = required(fill("price_input", "el campo del precio", T, 3s, T, ad.price)))
        return ended;
    m_ctx->trace("OK - Precio");

    TORVELA_STEP("Campo de categoría")
    {
        // Looks for the field once, without repeating. An error here ends a real run, while a dry
        // run notes it and goes on to the next step.
        Result<void> opened = [&]() -> Result<void> {
            auto field = firstElement(*m_ctx, "category_field");
            if (!field)
                return field.error();
            if (auto c = b.pointerClick(*field); !c)
                return c;
            return pause(T, "T");
        }();
        if (!opened) {
            if (isFatalBrowserError(opened.error()))
                return endAt(currentStep, opened.error(), RunEnd::Failed);
            // A refused selector keeps its own message, which names the key to correct; other
            // errors are told as a missing field.
            if (!m_options.dryRun)
                return endAt(currentStep,
                             opened.error().code == kInvalidSelector
                                 ? opened.error()
                                 : makeError("missing", "No se encontró el campo de categoría del formulario"),
                             RunEnd::EndedEarly);
            check(currentStep, false, opened.error().message);
        } else {
            check(currentStep, true);
        }
    }

    TORVELA_STEP("Categoría")
    if (auto ended = chooseCategory(typeTransaction, T))
        return ended;

    TORVELA_STEP("Ubicación")
    if (auto ended = typeLocation(ad.location))
        return ended;

    TORVELA_STEP("Descripción")
    if (auto ended = required(fill("description", "el campo de la descripción", T, T, T, ad.description)))
        return ended;
    m_ctx->trace("OK - Descripción");

    TORVELA_STEP("Imágenes")
    auto photos = m_photos->photoSet(listing);
    if (!photos)
        return endAt(currentStep, photos.error(), RunEnd::Failed);
    // One length for the pauses after the photos. With 3 photos and F = 12 s, the pause after each
    // upload and the one after the loop make 4 × 12 = 48 s before scaling.
    const milliseconds F = seconds(m_rng, 10, 15);
    for (const auto& photo : *photos) {
        // The input is looked up again on each pass and for each photo, because an element found
        // earlier goes stale when the page replaces it. No limit is given, so bounds.lookupLimit
        // applies to each photo separately.
        auto uploaded = m_ctx->repeatUntil("el campo de fotos", [&]() -> Result<bool> {
            auto input = firstElement(*m_ctx, "photo_input");
            if (!input) {
                m_ctx->trace("no encontro el elemento");
                return input.error();
            }
            if (auto sent = b.uploadFile(*input, photo); !sent)
                return sent.error();
            return true;
        });
        if (!uploaded) {
            // A dead browser or a stop ends even a dry run. Otherwise the dry run notes the
            // failure once and leaves the remaining photos, which would use the same input.
            if (isFatalBrowserError(uploaded.error()) || !m_options.dryRun)
                return endAt(currentStep, uploaded.error(),
                             uploaded.error().code == kBoundReached ? RunEnd::EndedEarly : RunEnd::Failed);
            check(currentStep, false, uploaded.error().message);
            break;
        }
        TORVELA_PAUSE(F, "F");
    }
    TORVELA_PAUSE(F, "F");
    if (!photos->empty())
        check(currentStep, true);
    m_ctx->trace("OK - Imágenes");

    TORVELA_STEP("Publicar")
    auto button = firstElement(*m_ctx, "publish_button");
    // The dry run leaves here, before the journal and the click, so it writes no note, publishes
    // nothing and needs no store.
    if (m_options.dryRun) {
        check(currentStep, button.ok(), button ? std::string() : button.error().message);
        outcome.status = ListingStatus::Checked;
        return std::nullopt;
    }
    const milliseconds Q = seconds(m_rng, 15, 30);
    if (!button) {
        if (isFatalBrowserError(button.error()))
            return endAt(currentStep, button.error(), RunEnd::Failed);
        actualizar();
        return endAt(currentStep,
                     button.error().code == kInvalidSelector
                         ? button.error()
                         : makeError("missing", "No se encontró el botón de publicar"),
                     RunEnd::EndedEarly);
    }
    // Tested before the note is written, so a refused listing is not taken for pending next time.
    // If the attribute cannot be read, the step goes on and the click decides.
    if (auto disabled = b.attribute(*button, "aria-disabled"); disabled && *disabled == "true") {
        actualizar();
        return endAt(currentStep,
                     makeError("limit", "Facebook desactivó el botón de publicar (límite de publicaciones de la "
                                        "cuenta); se deja de publicar por hoy"),
                     RunEnd::EndedEarly);
    }
    // Taken once before the click, so the note and the store row carry the same day even if
    // midnight passes during the wait.
    const std::string today = localDateToday();
    // Without a note, a crash after the click would leave no trace of the ad and a later run would
    // publish it again. So when the note cannot be written, the button is not clicked.
    if (auto noted = m_journal.note(id, JournalNote{today, ad.title, listing.display("Property_Url"),
                                                    typeTransaction, ad.price});
        !noted)
        return endAt(currentStep, noted.error(), RunEnd::Failed);
    // The last safe point before the click: from the click on, the listing stays noted until its row
    // is in the store.
    if (m_control.stopRequested()) {
        (void)m_journal.clear(id);
        // The note has been cleared because nothing was clicked; left behind, it would make the
        // next run skip a listing that is not published.
        return Ended{RunEnd::Stopped, currentStep, "Detenido por el usuario"};
    }
    // Set before the click, not after it, so that a click with an unknown result also rules out
    // filling the form again.
    m_clicked = true;
    bool stopAfterRecord = false;
    {
        // A stop cuts neither the click nor the wait for the page to leave the form: the ad is on its
        // way until then, and closing the browser or walking on would abandon it.
        browser::Browser::StopShield shield(b);
        // Read before the click, as this is the address the page must leave. If it cannot be read,
        // an empty text goes to waitUntilFormLeft, which then relies on the button alone.
        const auto formUrl = b.currentUrl();
        if (auto clicked = b.click(*button); !clicked) {
            actualizar();
            // Unless the error excludes a click, the ad may be up. The listing is then pending and
            // its note stays.
            if (!provesNoClick(clicked.error()))
                return pendingAt(r, currentStep,
                                 "el navegador no confirmó el clic en publicar (" + firstLine(clicked.error().message) +
                                     ")",
                                 isFatalBrowserError(clicked.error()) ? RunEnd::Failed : RunEnd::EndedEarly);
            // The click is known not to have happened, so the note goes and a later run may try
            // the listing again. Failing to clear it is traced and does not change the outcome.
            if (auto cleared = m_journal.clear(id); !cleared)
                m_ctx->trace(cleared.error().message);
            return endAt(
                currentStep,
                makeError("click", "No se pudo pulsar el botón de publicar: " + firstLine(clicked.error().message)),
                RunEnd::EndedEarly);
        }
        // A stop during Q only shortens it: the record comes first.
        stopAfterRecord = !m_pacer.pause(Q, "Q");
        // Recording before the page has left the form would count an ad that may still be on its
        // way. If the bound passes or the browser goes, the listing is pending and no row is
        // written.
        const auto left = waitUntilFormLeft(b, *button, formUrl ? *formUrl : std::string(), m_options.submitBound);
        if (left != FormLeft::Left) {
            actualizar();
            if (left == FormLeft::Bound)
                return pendingAt(
                    r, currentStep,
                    "la página no dejó el formulario en " +
                        std::to_string(
                            std::chrono::duration_cast<std::chrono::seconds>(m_options.submitBound).count()) +
                        " s después de pulsar publicar",
                    RunEnd::EndedEarly);
            return pendingAt(r, currentStep,
                             "el navegador dejó de responder antes de que la página dejara el formulario",
                             RunEnd::Failed);
        }
    }

    stepTo(r, "Registro");
    // Runs after the shield's block has closed, but a stop is not looked at until the row is
    // written and the note cleared, so a published ad does not go unrecorded.
    const auto recorded = conexion::recordPublication(conexion::storePath(m_args.db_folder, m_args.id_user), id,
                                                      listing.display("Property_Url"), typeTransaction, ad.price,
                                                      today);
    // "constraint": the row is there already (the store printed its text).
    if (!recorded && recorded.error().code != "constraint") {
        // The ad is up but the store has no row, so the listing must not count as failed.
        // pendingAt keeps the note, which then stands in for the missing row.
        actualizar();
        return pendingAt(r, "Registro",
                         "no se pudo registrar en la base de datos local (" + recorded.error().code +
                             "): " + recorded.error().message,
                         RunEnd::Failed);
    }
    m_ctx->trace(recorded ? "Publicación exitosa" : "El inmueble " + id + " ya estaba registrado");
    // Set before the walk back below: endAt then treats an error there as the run's and leaves
    // this listing as published. The note is cleared after the row exists, so at each moment one
    // of the two holds the listing.
    outcome.status = ListingStatus::Published;
    if (auto cleared = m_journal.clear(id); !cleared)
        m_ctx->trace(cleared.error().message); // the note outlives its row: the agent's check finds it recorded

    // Applied after the row is stored, so the figures sent to the observer count recorded
    // listings. Later failures send this same value again through actualizar.
    m_lastUpdate = applyPublication(m_tables, id);
    actualizar();
    m_ctx->trace("Cantidad restante a publicar: " + std::to_string(m_lastUpdate->subiendo));
    m_ctx->trace("Subidas hoy: " + std::to_string(m_lastUpdate->publicadas_hoy));
    m_ctx->trace("-------------");
    m_ctx->trace("-------------");
    if (stopAfterRecord || m_control.stopRequested())
        return Ended{RunEnd::Stopped, currentStep, "Detenido por el usuario"};

    // The next listing starts on an open form, so the walk is made here while some remain. With 0
    // left it is skipped, and a failed walk cannot spoil a finished batch.
    if (m_lastUpdate->subiendo != 0) {
        stepTo(r, "Vuelta al formulario de venta");
        if (auto walked = ingreso_facebook_paso_2(*m_ctx); !walked)
            return endAt(currentStep, walked.error(),
                         walked.error().code == kBoundReached ? RunEnd::EndedEarly : RunEnd::Failed);
    }
    return std::nullopt;
#undef TORVELA_STEP
#undef TORVELA_PAUSE
}

// Looks for either of two signs that the form is gone: another address, or a button that has
// become stale. Errors that are not fatal count as no answer and the next look follows. It has to
// be called under the StopShield, because isFatalBrowserError counts a stop and would make it
// BrowserGone.
Publicacion::FormLeft Publicacion::waitUntilFormLeft(browser::Browser& b, const browser::Element& button,
                                                     const std::string& formUrl, milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        auto url = b.currentUrl();
        // The whole address is compared, query included. An empty formUrl would differ from any
        // address and so would report success at once, hence the test.
        if (url && !formUrl.empty() && *url != formUrl)
            return FormLeft::Left;
        if (!url && isFatalBrowserError(url.error()))
            return FormLeft::BrowserGone;
        // The value of the attribute does not matter. Asking for it makes the driver touch the
        // element, and a stale reference shows that the page was replaced even when the address
        // stayed the same.
        auto probe = b.attribute(button, "id");
        if (!probe && probe.error().code == browser::kStaleElement)
            return FormLeft::Left;
        if (!probe && isFatalBrowserError(probe.error()))
            return FormLeft::BrowserGone;
        // Tested after both looks, so a page that left the form at the last moment still counts,
        // and even a bound of 0 gets one look.
        if (std::chrono::steady_clock::now() >= deadline)
            return FormLeft::Bound;
        std::this_thread::sleep_for(250ms); // not the job's wait: a stop does not end this one
    }
}

void Publicacion::emptyPhotoFolder() {
    std::error_code ec;
    // The forms with an error code are used so that a missing or unreadable folder ends the loop
    // instead of throwing.
    for (std::filesystem::directory_iterator it(m_photoFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code removed;
        // Subfolders stay. For a link, the link itself is removed and not the file it points to. A
        // photo that cannot be deleted is traced and the run goes on.
        if (it->is_regular_file(removed) || it->is_symlink(removed))
            std::filesystem::remove(it->path(), removed);
        if (removed)
            trace("No se pudo borrar la foto " + it->path().string() + ": " + removed.message());
    }
}

// Tries several ways to pick the category, in order, until one click succeeds, and repeats the
// whole list while none does. The outcome of the listing is written here directly and not through
// endAt.
std::optional<Publicacion::Ended> Publicacion::chooseCategory(const std::string& typeTransaction, milliseconds T) {
    auto& b = *m_browser;
    struct Alternative {
        const char* key;           // an XPath key, or the boxes when `boxTexts` is set
        std::vector<std::string> boxTexts;
        bool waitT;
        const char* failText; // printed after the error text when the alternative fails
    };
    std::vector<Alternative> alternatives;
    // "Venta" may stand anywhere in the text, so "Venta y Alquiler" takes the sale list, while
    // "Alquiler" must be the whole text. Any other value falls to the last list with its single
    // entry.
    if (typeTransaction.find("Venta") != std::string::npos)
        alternatives = {{"sale_category", {}, false, nullptr},
                        {"sale_category_second_form", {}, true, nullptr},
                        {"sale_category_by_position", {}, true, nullptr},
                        {"category_boxes", {"Viviendas en venta", "Inmuebles"}, true, nullptr}};
    else if (typeTransaction == "Alquiler")
        alternatives = {{"rent_category", {}, true, "no encontro el elemento 1"},
                        {"rent_category_by_position", {}, true, "no encontro el elemento 2"},
                        {"category_boxes", {"Alquileres"}, true, nullptr}};
    else
        alternatives = {{"sale_category", {}, true, "no encontro el elemento"}};

    // Each pass starts again from the first alternative, so the preferred one wins if it appears
    // late. The bound is lookupLimit for all of them together.
    auto chosen = m_ctx->repeatUntil("la categoría del inmueble", [&]() -> Result<bool> {
        for (const auto& alt : alternatives) {
            Result<void> clicked = [&]() -> Result<void> {
                // Without box texts the first element at the key is clicked as it is; with them,
                // the key finds several boxes and their text decides.
                if (alt.boxTexts.empty()) {
                    auto element = firstElement(*m_ctx, alt.key);
                    if (!element)
                        return element.error();
                    return b.scriptClick(*element);
                }
                auto boxes = m_ctx->findAll(alt.key);
                if (!boxes)
                    return boxes.error();
                // The order of the boxes on the page decides, not that of the texts: the first box
                // holding either "Viviendas en venta" or "Inmuebles" is clicked. A box whose text
                // cannot be read is passed over.
                for (const auto& box : *boxes) {
                    auto text = b.text(box);
                    if (!text)
                        continue;
                    for (const auto& wanted : alt.boxTexts)
                        if (text->find(wanted) != std::string::npos)
                            return b.scriptClick(box);
                }
                return makeError(std::string(browser::kNoSuchElement), "Ninguna casilla de categoría coincide");
            }();
            if (clicked) {
                // This pause adds to the one after the lookup: with T = 4 s an alternative that
                // waits takes 8 s before scaling, the others 4. An error here is passed on without
                // trying the next alternative, as the click has been made.
                if (alt.waitT)
                    if (auto p = m_pacer.pause(T, "T"); !p)
                        return p.error();
                return true;
            }
            // A key whose XPaths are all refused ends the lookup at once, even with alternatives
            // left, so a bad override shows up with its name instead of being hidden by a
            // fallback.
            if (isFatalBrowserError(clicked.error()) || clicked.error().code == kInvalidSelector)
                return clicked.error();
            if (alt.failText) {
                m_ctx->trace(clicked.error().message);
                m_ctx->trace(alt.failText);
            }
        }
        return false;
    });
    ListingOutcome& outcome = m_report.listings[m_current];
    if (!chosen) {
        if (isStopped(chosen.error()))
            return Ended{RunEnd::Stopped, "Categoría", chosen.error().message};
        // The dry run notes the miss and goes on, so the fields after the category are checked
        // too; a dead browser ends it all the same.
        if (m_options.dryRun && !isFatalBrowserError(chosen.error())) {
            check("Categoría", false, chosen.error().message);
        } else {
            outcome.status = ListingStatus::Failed;
            outcome.step = "Categoría";
            outcome.detail = chosen.error().message;
            outcome.evidence = saveEvidence("Categoría", chosen.error().message);
            return Ended{chosen.error().code == kBoundReached ? RunEnd::EndedEarly : RunEnd::Failed, "Categoría",
                         chosen.error().message};
        }
    } else {
        check("Categoría", true);
    }
    if (auto p = m_pacer.pause(T, "T"); !p)
        return Ended{RunEnd::Stopped, "Categoría", p.error().message};
    m_ctx->trace("OK - Categoría");
    return std::nullopt;
}

// The result has three states: an error that ends the step, an empty optional when no suggestion
// came, and the element. Callers must test both levels before they use it.
Result<std::optional<browser::Element>> Publicacion::waitForSuggestion() {
    // The second selector gets its turn after the first has used up its time, so with a
    // suggestionWait of 5 s a miss takes about 10 s.
    for (const char* key : {"location_suggestion", "location_typeahead_result"}) {
        const auto deadline = std::chrono::steady_clock::now() + m_options.suggestionWait;
        for (;;) {
            auto found = m_ctx->findAll(key);
            // Other errors count as a miss and are tried again, since the list may be redrawn
            // while the text is being handled.
            if (!found && (isFatalBrowserError(found.error()) || found.error().code == kInvalidSelector))
                return found.error();
            if (found && !found->empty())
                return std::optional<browser::Element>(found->front());
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            if (auto p = m_pacer.pause(m_options.bounds.passInterval, "sugerencia", PauseKind::Poll); !p)
                return p.error();
        }
    }
    return std::optional<browser::Element>();
}

// Opens the location field, types the place and clicks a suggestion, with a second attempt if the
// first finds none or fails in a passing way. Typing alone does not count: the step succeeds once
// a suggestion has been clicked.
std::optional<Publicacion::Ended> Publicacion::typeLocation(const std::string& location) {
    auto& b = *m_browser;
    ListingOutcome& outcome = m_report.listings[m_current];
    const milliseconds fieldLimit = m_options.bounds.fieldLimit;
    // The location is required: the listing fails before anything is published when it cannot be chosen.
    auto fail = [&](const Error& error) -> std::optional<Ended> {
        if (isStopped(error))
            return Ended{RunEnd::Stopped, "Ubicación", error.message};
        if (m_options.dryRun && !isFatalBrowserError(error)) {
            check("Ubicación", false, error.message);
            return std::nullopt;
        }
        m_ctx->trace(error.message);
        // With the browser gone the observer is not called again; the error goes straight into the
        // outcome and the end of the run.
        if (!isFatalBrowserError(error))
            actualizar();
        outcome.status = ListingStatus::Failed;
        outcome.step = "Ubicación";
        outcome.detail = error.message;
        outcome.evidence = saveEvidence("Ubicación", error.message);
        return Ended{isFatalBrowserError(error) ? RunEnd::Failed : RunEnd::EndedEarly, "Ubicación", error.message};
    };
    // Errors that a second attempt would meet again. kBoundReached belongs here because it means
    // the input did not come within fieldLimit, so another wait of the same length is spared.
    auto hopeless = [](const Error& error) {
        return isStopped(error) || isFatalBrowserError(error) || error.code == kBoundReached ||
               error.code == kInvalidSelector;
    };
    const milliseconds L = seconds(m_rng, 3, 6);
    if (auto p = m_pacer.pause(L, "L"); !p)
        return fail(p.error());

    auto field = m_ctx->waitForElement("location_field", "el campo de ubicación", fieldLimit);
    if (!field)
        return fail(field.error());
    // If the pointer click fails for a reason other than a stop or a dead browser, the field is
    // looked up afresh and clicked by script, which works even when something covers it.
    Result<void> opened = [&]() -> Result<void> {
        if (auto c = b.pointerClick(*field); !c)
            return c;
        return m_pacer.pause(L, "L");
    }();
    if (!opened) {
        if (isStopped(opened.error()) || isFatalBrowserError(opened.error()))
            return fail(opened.error());
        auto again = m_ctx->waitForElement("location_field", "el campo de ubicación", fieldLimit);
        if (!again)
            return fail(again.error());
        if (auto c = b.scriptClick(*again); !c)
            return fail(c.error());
        if (auto p = m_pacer.pause(L, "L"); !p)
            return fail(p.error());
    }

    // True means a suggestion was clicked, false that none came, and an error that a call failed.
    // The last two lead to the second attempt unless the error is hopeless.
    Result<bool> mainAttempt = [&]() -> Result<bool> {
        auto input = m_ctx->waitForElement("location_input", "el campo para escribir la ubicación", fieldLimit);
        if (!input)
            return input.error();
        if (auto k = b.sendKeys(*input, location); !k)
            return k.error();
        if (auto p = m_pacer.pause(L, "L"); !p)
            return p.error();
        auto suggestion = waitForSuggestion();
        if (!suggestion)
            return suggestion.error();
        if (!*suggestion)
            return false;
        if (auto c = b.scriptClick(**suggestion); !c)
            return c.error();
        return true;
    }();
    bool chosen = mainAttempt && *mainAttempt;
    if (!mainAttempt && hopeless(mainAttempt.error()))
        return fail(mainAttempt.error());
    if (!chosen) {
        // Typed again into the same input; what the first attempt typed stays.
        auto input = m_ctx->waitForElement("location_input", "el campo para escribir la ubicación", fieldLimit);
        if (!input)
            return fail(input.error());
        // A failed click is ignored unless the browser is gone, because the keys below are sent to
        // the element itself and report their own failure.
        if (auto c = b.scriptClick(*input); !c && isFatalBrowserError(c.error()))
            return fail(c.error());
        if (auto k = b.sendKeys(*input, location); !k)
            return fail(k.error());
        auto suggestion = waitForSuggestion();
        if (!suggestion)
            return fail(suggestion.error());
        if (*suggestion) {
            // Uses the pointer where the first attempt used a script, so a suggestion that ignores
            // one kind of click gets the other. A failure that is not fatal leaves `chosen` false
            // and is reported below.
            auto c = b.pointerClick(**suggestion);
            if (!c && isFatalBrowserError(c.error()))
                return fail(c.error());
            chosen = c.ok();
        }
        if (auto p = m_pacer.pause(L, "L"); !p)
            return fail(p.error());
    }
    // Reported with kBoundReached, so `fail` ends the run early instead of as a failure, and the
    // message names both selectors to look at.
    if (!chosen)
        return fail(makeError(std::string(kBoundReached),
                              "No se pudo elegir la ubicación «" + location +
                                  "»: no apareció ninguna sugerencia (selectores «location_suggestion» y "
                                  "«location_typeahead_result»)"));
    check("Ubicación", true);
    m_ctx->trace("OK - Ubicación");
    return std::nullopt;
}

// Creates the folder at first need and keeps it in the report, so the evidence and the report of
// one run share a folder. An empty result means there is nowhere to save, and callers then skip
// their files.
std::filesystem::path Publicacion::runFolder() {
    if (m_options.runsFolder.empty())
        return {};
    if (m_report.folder.empty()) {
        std::error_code ec;
        const auto account = m_options.runsFolder / std::to_string(m_args.id_user);
        auto folder = account / timestamp("%Y%m%d-%H%M%S");
        // The name is exact to the second, so a folder may already exist; the next one gets "-2",
        // then "-3". If the test itself fails, exists gives false and the loop ends.
        for (int n = 2; std::filesystem::exists(folder, ec); ++n)
            folder = account / (timestamp("%Y%m%d-%H%M%S") + "-" + std::to_string(n));
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            trace("No se pudo crear la carpeta de la publicación " + folder.string() + ": " + ec.message());
            return {};
        }
        // Kept only after the folder was made, so a failed creation is tried again at the next
        // call and the report does not name a folder that is not there.
        m_report.folder = folder;
    }
    return m_report.folder;
}

// Saves what the browser shows at a failure and returns the file to name in the report: the
// screenshot if it was saved, else the text, else nothing. Problems here are traced and not
// returned, so they cannot hide the error being documented.
std::filesystem::path Publicacion::saveEvidence(std::string_view step, std::string_view message) {
    const auto folder = runFolder();
    if (folder.empty() || !m_browser)
        return {};
    ++m_evidenceCount;
    // The count is padded to two digits so that files sort in the order of the failures: the third
    // at "Precio" is "03-precio", the twelfth starts with "12-".
    const std::string base = (m_evidenceCount < 10 ? "0" : "") + std::to_string(m_evidenceCount) + "-" + slug(step);
    std::string url = "(desconocida)";
    if (auto u = m_browser->currentUrl())
        url = u->substr(0, u->find_first_of("?#")); // the query may carry the site's tokens
    const std::string info =
        "Paso: " + std::string(step) + "\nURL: " + url + "\nMotivo: " + std::string(message) + "\n";
    // The text is written first because it needs less from the browser; the reason is then on disk
    // even if the screenshot fails.
    if (auto written = writeFileAtomically(folder / (base + ".txt"), info); !written) {
        trace(written.error().message);
        return {};
    }
    if (auto png = m_browser->screenshot()) {
        if (auto written = writeFileAtomically(folder / (base + ".png"), *png); written)
            return folder / (base + ".png");
        else
            trace(written.error().message);
    }
    return folder / (base + ".txt");
}

// Called from `finish`, when the end and its message are set, since lines() prints both. Without a
// runs folder it does nothing.
void Publicacion::writeReport() {
    const auto folder = runFolder();
    if (folder.empty())
        return;
    std::string text;
    for (const auto& line : m_report.lines())
        text += line + "\n";
    // The error also goes into the report, because the caller may show the lines without ever
    // seeing the trace.
    if (auto written = writeFileAtomically(folder / "informe.txt", text); !written) {
        trace(written.error().message);
        m_report.unsaved = written.error().message;
    }
}

} // namespace torvela::publishing
