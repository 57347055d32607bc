/*
 * Carries out one Marketplace pass for an account: it brings the store in line with the ads on the
 * selling page, applies requested actions to them, or probes the page selectors. A pass opens with
 * begin(), which takes the account's lock, starts Chrome, signs in and settles leftover notes, and
 * it finishes with end(). The journal on disk links sessions: an action is noted around its click
 * and stays noted while its outcome is unknown. Settling old notes and confirming fresh clicks
 * both decide through effectSeen(), so they share one idea of proof.
 */
#include "publishing/MarketplaceWork.h"

#include "publishing/Ledger.h"
#include "publishing/PublishingRun.h"
#include "publishing/RunReport.h"
#include "publishing/SellFormWalk.h"
#include "store/Store.h"
#include "util/AtomicFile.h"
#include "util/Json.h"
#include "util/JsonDepth.h"
#include "util/Paths.h"
#include "util/Trace.h"

#include <fstream>
#include <iterator>

namespace torvela::publishing {
namespace {

using namespace std::chrono_literals;

// The limit is 4,194,304 bytes. A file of exactly that size is still read, since noted() refuses
// only larger ones.
constexpr std::uintmax_t kMaxJournalBytes = 4 * 1024 * 1024;

// Reduces a price to its ASCII digits so that signs, spaces and separators do not matter in a
// comparison: "$1,250,000" and "1 250 000" both give "1250000". Text without digits gives an empty
// string, which callers must test for.
std::string digits(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9')
            out += c;
    return out;
}

// The state to record once the page shows the action's effect (or that the ad is gone), or none
// while it does not.
std::optional<AdState> effectSeen(const ActionNote& note, const std::optional<AdSeen>& ad) {
    // Absence settles every action, even a price change, since no ad is left to act on. Callers
    // must therefore pass an empty ad only after a successful read; a failed read passed this way
    // would be recorded as Gone.
    if (!ad)
        return AdState::Gone;
    switch (note.action) {
    // An ad that is still listed has not been deleted, so absence, handled above, is the proof of
    // a delete.
    case AdAction::Delete:
        return std::nullopt;
    case AdAction::MarkSold:
        return ad->state == AdState::Sold ? std::optional(AdState::Sold) : std::nullopt;
    // Leaving Renewable is the proof here, and whatever state the ad now shows is the one to
    // record.
    case AdAction::Renew:
        return ad->state == AdState::Renewable ? std::nullopt : std::optional(ad->state);
    case AdAction::ChangePrice:
        // Without the emptiness test, a note and an ad that both lack digits would compare as ""
        // == "" and pass as a confirmed price.
        return digits(ad->price) == digits(note.price) && !digits(note.price).empty() ? std::optional(ad->state)
                                                                                        : std::nullopt;
    }
    return std::nullopt;
}

// Without a newline, find() gives npos and substr() returns the whole text.
std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

} // namespace

// These words are stored in the journal file, so changing one makes notes already on disk
// unreadable: noted() would fail on them, and begin() with it.
std::string_view actionName(AdAction action) {
    switch (action) {
    case AdAction::Renew:
        return "renovar";
    case AdAction::MarkSold:
        return "vendido";
    case AdAction::Delete:
        return "eliminar";
    case AdAction::ChangePrice:
        return "precio";
    }
    return "vendido";
}

// Inverts actionName() by trying each action, which keeps the spellings in one place. A new action
// must also join this list, or its notes could be written but not read back.
std::optional<AdAction> actionNamed(std::string_view name) {
    for (AdAction a : {AdAction::Renew, AdAction::MarkSold, AdAction::Delete, AdAction::ChangePrice})
        if (actionName(a) == name)
            return a;
    return std::nullopt;
}

ActionJournal::ActionJournal(std::filesystem::path file) : m_file(std::move(file)) {}

std::filesystem::path ActionJournal::fileFor(const std::filesystem::path& dbFolder, long long accountId) {
    return dbFolder / (std::to_string(accountId) + ".acciones_marketplace.json");
}

Result<std::map<std::string, ActionNote>> ActionJournal::noted() const {
    std::map<std::string, ActionNote> notes;
    std::error_code ec;
    // No file means that nothing is pending, which is the normal case for an account without
    // earlier actions.
    if (!std::filesystem::exists(m_file, ec))
        return notes;
    // The size is checked before reading so that an oversized file is never loaded into memory.
    const auto size = std::filesystem::file_size(m_file, ec);
    if (ec || size > kMaxJournalBytes)
        return makeError("journal", "No se pudo leer el registro de acciones de Marketplace " + m_file.string() +
                                        (ec ? ": " + ec.message() : std::string(": demasiado grande")));
    std::ifstream in(m_file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return makeError("journal", "No se pudo leer " + m_file.string());
    const Json doc = parseJsonBounded(text);
    // The top level must be an object keyed by listing id; valid JSON of another shape, such as an
    // array, is refused as damaged too.
    if (doc.is_discarded() || !doc.is_object())
        return makeError("journal", "El registro de acciones de Marketplace " + m_file.string() + " está dañado");
    for (const auto& [id, n] : doc.items()) {
        if (!n.is_object())
            return makeError("journal", "El registro de acciones de Marketplace " + m_file.string() + " está dañado");
        // A missing "accion" reads as empty text, which names no action. One bad note fails the
        // whole read, because note() and clear() rewrite the file from this map and a skipped
        // entry would be lost.
        auto action = actionNamed(n.value("accion", std::string()));
        if (!action)
            return makeError("journal", "Acción desconocida en " + m_file.string() + " para " + id);
        notes[id] = ActionNote{*action, n.value("id_marketplace", std::string()), n.value("precio", std::string()),
                               n.value("fecha", std::string())};
    }
    return notes;
}

// Reads the whole journal, replaces or adds this listing's entry and writes everything back. If
// the read fails the file is left untouched, so other listings' notes are not overwritten. A
// second note for the same listing replaces the first.
Result<void> ActionJournal::note(std::string_view mlsId, const ActionNote& note) {
    auto notes = noted();
    if (!notes)
        return notes.error();
    (*notes)[std::string(mlsId)] = note;
    Json doc = Json::object();
    for (const auto& [id, n] : *notes)
        doc[id] = {{"accion", actionName(n.action)}, {"id_marketplace", n.adId}, {"precio", n.price}, {"fecha", n.date}};
    return writeFileAtomically(m_file, doc.dump(1));
}

Result<void> ActionJournal::clear(std::string_view mlsId) {
    auto notes = noted();
    if (!notes)
        return notes.error();
    // Clearing a listing without a note succeeds and writes nothing. actOne() relies on this when
    // a click fails before its note was made.
    if (notes->erase(std::string(mlsId)) == 0)
        return {};
    Json doc = Json::object();
    for (const auto& [id, n] : *notes)
        doc[id] = {{"accion", actionName(n.action)}, {"id_marketplace", n.adId}, {"precio", n.price}, {"fecha", n.date}};
    return writeFileAtomically(m_file, doc.dump(1));
}

// Everything comes from the run except the evidence folder, which is set to the Marketplace
// default.
MarketplaceOptions MarketplaceOptions::from(const RunOptions& run) {
    MarketplaceOptions o;
    o.browser = run.browser;
    o.facebookHost = run.facebookHost;
    o.selectors = run.selectors;
    o.bounds = run.bounds;
    o.lockHolder = run.lockHolder;
    o.evidenceFolder = defaultEvidenceFolder();
    return o;
}

std::filesystem::path MarketplaceOptions::defaultEvidenceFolder() {
    return dataFolder() / "marketplace";
}

// The initialisers depend on member order: the journal path needs m_dbFolder and m_accountId, and
// the evidence record needs m_options, so those must stay declared earlier. The pacer, random
// source, control and observer are held by reference and must outlive the session.
MarketplaceSession::MarketplaceSession(std::filesystem::path dbFolder, long long accountId,
                                       MarketplaceOptions options, Pacer& pacer, RandomSource& rng,
                                       const JobControl& control, RunObserver& observer)
    : m_dbFolder(std::move(dbFolder)), m_accountId(accountId), m_options(std::move(options)), m_pacer(pacer),
      m_rng(rng), m_control(control), m_observer(observer),
      m_journal(ActionJournal::fileFor(m_dbFolder, m_accountId)),
      m_evidence(std::make_unique<RunRecord>(m_options.evidenceFolder, accountId, false, control)) {}

// Covers a session dropped without its pass reaching end(); after a finished pass it finds nothing
// left to close. It is defined here because destroying m_evidence needs the full RunRecord type,
// which the header only declares.
MarketplaceSession::~MarketplaceSession() {
    end();
}

std::filesystem::path MarketplaceSession::evidence(std::string_view step, std::string_view message) {
    return m_evidence->saveEvidence(step, message);
}

// On failure this leaves whatever it had already acquired in place, so each pass calls end() when
// it returns an error.
Result<void> MarketplaceSession::begin() {
    // The lock comes first because the journal and the account's Chrome profile are used under it.
    auto lock = AccountLock::acquire(m_dbFolder, m_accountId, m_options.lockHolder);
    if (!lock)
        return lock.error();
    m_lock = std::move(*lock);
    // What an earlier session left noted must be readable before anything is clicked.
    if (auto notes = m_journal.noted(); !notes)
        return notes.error();
    m_control.step("Abriendo Chrome");
    // The account's own Chrome profile, as its publishing runs use: a kept Facebook sign-in is reused.
    auto started = browser::Browser::start(browser::forAccount(m_options.browser, m_accountId), m_control.stopToken());
    if (!started)
        return started.error();
    m_browser = std::move(*started);
    m_browser->setStopToken(m_control.stopToken());
    m_evidence->setBrowser(m_browser.get());
    // The page context is built on the browser and the selling page on the context, so they are
    // created in this order and end() releases them in reverse.
    m_page = std::make_unique<PageContext>(PageContext{*m_browser, m_options.selectors, m_pacer, m_rng, m_control,
                                                       m_observer, m_options.bounds, m_options.facebookHost});
    m_selling = std::make_unique<SellingPage>(*m_page, m_options.facebookHost);
    // Each step runs only if the one before succeeded, so the first error of the three reaches the
    // single branch below.
    auto signedIn = openLoginPage(*m_page, m_options.facebookHost);
    if (signedIn)
        signedIn = waitForSignedIn(*m_page);
    if (signedIn)
        signedIn = m_selling->open();
    if (!signedIn) {
        // A requested stop is not a fault of the page, so it keeps no evidence.
        if (!isStopped(signedIn.error())) {
            const auto kept = evidence("Marketplace", signedIn.error().message);
            // The error code is kept while the message gains the evidence path, so callers can
            // still branch on the code.
            if (!kept.empty())
                return makeError(signedIn.error().code,
                                 signedIn.error().message + " (evidencia: " + kept.string() + ")");
        }
        return signedIn.error();
    }
    auto ads = m_selling->read();
    if (!ads)
        return ads.error();
    return settleNoted(*ads);
}

// Releases in reverse order of creation, with the lock last so that no other holder of it can
// start while this Chrome is still open. Calling it again, or after a begin() that failed halfway,
// is harmless because each member may be empty.
void MarketplaceSession::end() {
    if (m_browser) {
        (void)m_browser->closeWindow();
        m_browser->quit();
    }
    m_selling.reset();
    m_page.reset();
    m_browser.reset();
    m_lock.reset();
}

// Needs the full list of ads from a successful read, since a noted ad that is not in it counts as
// gone. The loop runs over a map already read into memory, so clear() can rewrite the file
// meanwhile.
Result<void> MarketplaceSession::settleNoted(const std::vector<AdSeen>& ads) {
    auto notes = m_journal.noted();
    if (!notes)
        return notes.error();
    const auto storeFile = store::storePath(m_dbFolder, m_accountId);
    for (const auto& [mlsId, note] : *notes) {
        std::optional<AdSeen> ad;
        for (const auto& a : ads)
            if (a.adId == note.adId)
                ad = a;
        const auto seen = effectSeen(note, ad);
        if (seen) {
            // The store is written before the note is cleared, so an interruption between the two
            // only repeats the same write next time. A listing that no longer has a row is
            // accepted, or its note would block every later session.
            if (auto set = store::setAdState(storeFile, mlsId, storedState(*seen)); !set && set.error().code != "not_found")
                return set.error(); // the note stays: the next session records it
            // A price change whose ad has vanished proves nothing about the price, so only the
            // Gone state is stored.
            if (note.action == AdAction::ChangePrice && *seen != AdState::Gone)
                if (auto priced = store::setPublishedPrice(storeFile, mlsId, note.price);
                    !priced && priced.error().code != "not_found")
                    return priced.error();
            trace("Acción «" + std::string(actionName(note.action)) + "» del inmueble " + mlsId +
                  " confirmada en Marketplace (quedó pendiente en una sesión anterior)");
        } else {
            trace("Acción «" + std::string(actionName(note.action)) + "» del inmueble " + mlsId +
                  " no llegó a Marketplace en una sesión anterior: no se hizo");
        }
        // The note goes in both cases. An action that did not reach Marketplace is not retried
        // here; it has to be requested again.
        if (auto cleared = m_journal.clear(mlsId); !cleared)
            return cleared.error();
    }
    return {};
}

// Combines two sources, the page's ads and the store's rows, joined on the ad id. Each recorded
// row is updated in the store as it is visited, so a later error or stop leaves the earlier
// updates in place.
Result<std::vector<ReconciledAd>> MarketplaceSession::reconcile() {
    if (auto begun = begin(); !begun) {
        end();
        return begun.error();
    }
    m_control.step("Revisando Marketplace");
    auto ads = m_selling->read();
    if (!ads) {
        evidence("Revisar Marketplace", ads.error().message);
        end();
        return ads.error();
    }
    const auto storeFile = store::storePath(m_dbFolder, m_accountId);
    auto rows = store::selectAllPublications(storeFile);
    if (!rows) {
        end();
        return rows.error();
    }
    std::vector<ReconciledAd> out;
    // Runs parallel to the ads by index and marks those claimed by a row; the rest are reported at
    // the end with an empty mlsId.
    std::vector<bool> matched(ads->size(), false);
    for (const auto& row : *rows) {
        if (m_control.stopRequested())
            break;
        if (row.adId.empty())
            continue;
        // Starts as Gone, and only an ad with the same id replaces that. A row whose ad is not on
        // the page thus ends with no title or price.
        ReconciledAd r{row.mlsId, row.adId, {}, {}, AdState::Gone, adAddress(m_options.facebookHost, row.adId)};
        for (std::size_t i = 0; i < ads->size(); ++i)
            if ((*ads)[i].adId == row.adId) {
                matched[i] = true;
                r.title = (*ads)[i].title;
                r.price = (*ads)[i].price;
                r.state = (*ads)[i].state;
            }
        if (auto set = store::setAdState(storeFile, row.mlsId, storedState(r.state)); !set) {
            end();
            return set.error();
        }
        out.push_back(std::move(r));
    }
    for (std::size_t i = 0; i < ads->size(); ++i)
        if (!matched[i]) {
            const AdSeen& a = (*ads)[i];
            out.push_back(ReconciledAd{{}, a.adId, a.title, a.price, a.state, adAddress(m_options.facebookHost, a.adId)});
        }
    end();
    // A stopped pass returns an error instead of its list, because ads belonging to rows not yet
    // visited would appear in it as unrecorded.
    if (m_control.stopRequested())
        return stoppedError();
    return out;
}

// The result may be shorter than the request list: with three requests and a stop after the first,
// it holds one outcome, and the other two were not attempted.
Result<std::vector<ActionOutcome>> MarketplaceSession::act(const std::vector<ActionRequest>& requests) {
    if (auto begun = begin(); !begun) {
        end();
        return begun.error();
    }
    std::vector<ActionOutcome> out;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (m_control.stopRequested())
            break;
        m_control.count(i, requests.size());
        // Waits a random 3 to 6 seconds before every ad except the first. A wait that fails ends
        // the pass but keeps the outcomes gathered so far.
        if (i > 0)
            if (auto p = m_page->pause(std::chrono::milliseconds(m_rng.uniformInt(3000, 6000)), "between ads"); !p)
                break;
        out.push_back(actOne(requests[i]));
        const ActionOutcome& last = out.back();
        // Only a failed or pending action raises doubt about the browser, so only then is it asked
        // for its address to see whether it still answers. The text "stopped" is the exact message
        // that actOne() gives for a stop during a click.
        if (last.status != ActionOutcome::Status::Done && last.status != ActionOutcome::Status::NotOffered &&
            (last.message == "stopped" || !m_browser || !m_browser->currentUrl()))
            break; // the browser is gone, or the session was stopped
    }
    end();
    return out;
}

Result<std::vector<std::string>> MarketplaceSession::check() {
    if (auto begun = begin(); !begun) {
        end();
        return begun.error();
    }
    m_control.step("Probando los selectores de Marketplace");
    PageContext& page = *m_page;
    std::vector<std::string> notes;
    // Separates a missing element from a dead browser: the first gives false and lets the probing
    // go on, the second is returned as an error and ends it.
    auto look = [&](std::string_view key, const std::vector<std::string>& xpaths) -> Result<bool> {
        auto found = page.findFirstOf(key, xpaths);
        if (!found && isFatalBrowserError(found.error()))
            return found.error();
        return found && !found->empty();
    };
    // Turns a selector's alternatives into paths inside one ad's row, so that a match in another
    // ad does not count.
    auto within = [&](const std::string& row, std::string_view key) {
        std::vector<std::string> out;
        for (const auto& relative : page.selectors.alternatives(key))
            out.push_back(withinRow(row, relative));
        return out;
    };
    // Wrapped in a lambda so that its many early returns meet in one place below, where evidence
    // is kept and the browser closed.
    Result<void> looked = [&]() -> Result<void> {
        for (const char* key : {"selling_ad_rows", "sell_button"})
            if (auto r = look(key, page.selectors.alternatives(key)); !r)
                return r.error();
        auto ads = m_selling->read();
        if (!ads)
            return ads.error();
        // The remaining selectors need an ad to look at, so an empty page ends the probe as a
        // success with a line saying what was not tried.
        if (ads->empty()) {
            notes.push_back("sin anuncios en Marketplace: los selectores de un anuncio no se pudieron probar");
            return {};
        }
        const std::string adId = ads->front().adId;
        std::string row;
        // Tries each row pattern with the sample ad's id and keeps the first that matches. If none
        // does, row holds the last one tried and the lookups below simply find nothing.
        for (const auto& pattern : page.selectors.alternatives("selling_ad_row")) {
            row = rowOf(pattern, adId);
            auto found = look("selling_ad_row", {row});
            if (!found)
                return found.error();
            if (*found)
                break;
        }
        for (const char* key : {"selling_ad_link", "selling_ad_price", "selling_ad_state"})
            if (auto r = look(key, within(row, key)); !r)
                return r.error();
        // The entries are looked up after clicking the menu button, so without a menu they are
        // skipped.
        auto menu = page.findFirstOf("ad_menu_button", within(row, "ad_menu_button"));
        if (menu && !menu->empty()) {
            (void)page.browser.click(menu->front());
            for (const char* key : {"ad_renew", "ad_mark_sold"})
                if (auto r = look(key, within(row, key)); !r)
                    return r.error();
            auto remove = page.findFirstOf("ad_delete", within(row, "ad_delete"));
            if (remove && !remove->empty()) {
                (void)page.browser.click(remove->front()); // only asks "¿Lo vendiste?"
                if (auto r = look("ad_delete_confirm", within(row, "ad_delete_confirm")); !r)
                    return r.error();
            }
        }
        // Trailing slashes are removed so that the joined address does not get a double slash
        // before "marketplace".
        std::string host = m_options.facebookHost;
        while (!host.empty() && host.back() == '/')
            host.pop_back();
        if (auto r = page.browser.navigate(host + "/marketplace/item/" + adId + "/edit/"); !r)
            return r;
        for (const char* key : {"edit_price_input", "edit_update_button"}) {
            // The edit form may appear some time after navigation, so each field is looked for
            // repeatedly up to fieldLimit. Reaching that limit is not an error of the probe; the
            // next field is still tried.
            auto found = page.repeatUntil(
                std::string("selector «") + key + "»",
                [&]() -> Result<bool> { return look(key, page.selectors.alternatives(key)); }, page.bounds.fieldLimit);
            if (!found && found.error().code != kBoundReached)
                return found.error();
        }
        return {};
    }();
    // The report must be taken before end(), which destroys the page context that page refers to.
    std::vector<std::string> out = page.selectorReport();
    out.insert(out.end(), notes.begin(), notes.end());
    if (!looked) {
        evidence("Probar selectores", looked.error().message);
        end();
        return looked.error();
    }
    end();
    return out;
}

// Moves from cheap refusals to the click: check the store row and price, look at the ad's current
// state, return early if nothing needs doing, then note, click and wait for the effect. It needs a
// session already opened by begin(), and it reports problems in the outcome instead of returning
// an error.
ActionOutcome MarketplaceSession::actOne(const ActionRequest& request) {
    ActionOutcome outcome{request.mlsId, request.action, ActionOutcome::Status::Failed, {}, {}};
    const std::string what = std::string(actionName(request.action));
    m_control.step("Marketplace: " + what + " " + request.mlsId);
    // Fills the shared outcome and returns a copy. Despite its name it also ends pending and not
    // offered actions, which is why the status is passed in.
    auto fail = [&](ActionOutcome::Status status, std::string message, bool keepEvidence) {
        outcome.status = status;
        outcome.message = std::move(message);
        if (keepEvidence)
            outcome.evidence = evidence("Marketplace " + what, outcome.message);
        trace(request.mlsId + ": " + outcome.message);
        return outcome;
    };
    const auto storeFile = store::storePath(m_dbFolder, m_accountId);
    auto rows = store::selectAllPublications(storeFile);
    if (!rows)
        return fail(ActionOutcome::Status::Failed, rows.error().message, false);
    // Points into rows, which therefore has to live until the function returns.
    const store::Publication* row = nullptr;
    for (const auto& r : *rows)
        if (r.mlsId == request.mlsId)
            row = &r;
    if (!row)
        return fail(ActionOutcome::Status::Failed, "no está registrado como publicado", false);
    if (row->adId.empty())
        return fail(ActionOutcome::Status::Failed, "no se conoce su anuncio en Marketplace (publicado sin número)",
                    false);
    // effectSeen() can never confirm a price without digits, so such a request is refused before
    // anything is clicked.
    if (request.action == AdAction::ChangePrice && digits(request.price).empty())
        return fail(ActionOutcome::Status::Failed, "precio inválido: " + request.price, false);
    const ActionNote note{request.action, row->adId, request.price, localDateToday()};

    // Writes the state first and the price second. Unlike in settleNoted(), a missing row is an
    // error here, since the row was found a moment ago.
    auto record = [&](AdState state) -> Result<void> {
        if (auto set = store::setAdState(storeFile, request.mlsId, storedState(state)); !set)
            return set.error();
        if (request.action == AdAction::ChangePrice && state != AdState::Gone)
            if (auto priced = store::setPublishedPrice(storeFile, request.mlsId, request.price); !priced)
                return priced.error();
        return {};
    };

    if (auto opened = m_selling->open(); !opened)
        return fail(ActionOutcome::Status::Failed, opened.error().message, !isStopped(opened.error()));
    // The result has three cases: an error, a successful look without the ad, and the ad itself.
    // Only the second may be recorded as Gone.
    auto current = m_selling->find(row->adId);
    if (!current)
        return fail(ActionOutcome::Status::Failed, current.error().message, true);
    if (!*current) {
        // Nothing to do on Marketplace: the ad is gone (for a delete, that is its effect).
        if (auto r = record(AdState::Gone); !r)
            return fail(ActionOutcome::Status::Failed, r.error().message, false);
        if (request.action == AdAction::Delete) {
            outcome.status = ActionOutcome::Status::Done;
            outcome.message = "ya no estaba en Marketplace";
            return outcome;
        }
        return fail(ActionOutcome::Status::Failed, "su anuncio ya no está en Marketplace", false);
    }
    // The state just seen is still saved, as it may be newer than the stored one. A failure to
    // save it is ignored because the answer to the request stays the same.
    if (request.action == AdAction::Renew && (*current)->state != AdState::Renewable) {
        (void)record((*current)->state);
        return fail(ActionOutcome::Status::NotOffered,
                    "Facebook todavía no ofrece renovarlo (" + std::string(stateLabel((*current)->state)) + ")", false);
    }
    // Avoids a needless click: asking for "1200" on an ad that shows "$1,200" is done at once.
    // Renew and delete are left out because at this point the ad is renewable or still listed, so
    // their effect cannot have happened.
    if (request.action != AdAction::Renew && request.action != AdAction::Delete)
        if (auto already = effectSeen(note, *current)) {
            if (auto r = record(*already); !r)
                return fail(ActionOutcome::Status::Failed, r.error().message, false);
            outcome.status = ActionOutcome::Status::Done;
            outcome.message = "Marketplace ya lo mostraba así";
            return outcome;
        }

    // Handed to the selling page to be run before the effect click. It captures local variables by
    // reference, so it must not be kept beyond this call.
    const SellingPage::BeforeEffect noteIt = [&] { return m_journal.note(request.mlsId, note); };
    Result<void> clicked;
    switch (request.action) {
    case AdAction::Renew:
        clicked = m_selling->renew(row->adId, noteIt);
        break;
    case AdAction::MarkSold:
        clicked = m_selling->markSold(row->adId, noteIt);
        break;
    case AdAction::Delete:
        clicked = m_selling->remove(row->adId, noteIt);
        break;
    case AdAction::ChangePrice:
        clicked = m_selling->changePrice(row->adId, request.price, noteIt);
        break;
    }
    if (!clicked) {
        const Error& error = clicked.error();
        // The click may have landed, so the note is kept on purpose and the next begin() compares
        // it with the page.
        if (error.code == "unconfirmed")
            return fail(ActionOutcome::Status::Pending,
                        firstLine(error.message) + ": queda pendiente y se revisa en la próxima sesión", true);
        // Before the effect click, or proved not clicked: nothing reached Marketplace.
        (void)m_journal.clear(request.mlsId);
        if (error.code == "not_offered")
            return fail(ActionOutcome::Status::NotOffered, error.message, false);
        if (isStopped(error))
            return fail(ActionOutcome::Status::Failed, "stopped", false);
        return fail(ActionOutcome::Status::Failed, firstLine(error.message), true);
    }

    // Marketplace confirms by showing the effect on the selling page.
    browser::Browser::StopShield shield(*m_browser);
    // Measured on the steady clock, so a change of the system time neither shortens nor extends
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + m_options.bounds.lookupLimit;
    // The deadline is tested after a look at the page, so at least one look happens even with a
    // limit of zero.
    for (;;) {
        auto reopened = m_selling->open();
        // A failed reopen is carried on as if the search had failed, so both errors take the same
        // path below and neither is mistaken for a missing ad.
        auto seen = reopened ? m_selling->find(row->adId) : Result<std::optional<AdSeen>>(reopened.error());
        if (seen)
            if (auto state = effectSeen(note, *seen)) {
                // Pending rather than Failed, because the change is real: the note remains and the
                // next session writes the store again.
                if (auto r = record(*state); !r)
                    return fail(ActionOutcome::Status::Pending,
                                "Marketplace lo confirmó pero no se pudo registrar (" + r.error().code +
                                    "): " + r.error().message,
                                false);
                if (auto cleared = m_journal.clear(request.mlsId); !cleared)
                    trace(cleared.error().message); // the next session finds it done and clears it
                outcome.status = ActionOutcome::Status::Done;
                outcome.message = std::string(stateLabel(*state));
                trace("Marketplace: " + what + " " + request.mlsId + " - OK");
                return outcome;
            }
        // Other errors, such as a page that did not load, are retried until the deadline; a
        // browser that no longer answers cannot recover within this loop.
        if (!seen && isFatalBrowserError(seen.error()))
            return fail(ActionOutcome::Status::Pending, "el navegador dejó de responder antes de confirmar", false);
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(ActionOutcome::Status::Pending,
                        "Marketplace no mostró el cambio a tiempo: queda pendiente y se revisa en la próxima sesión",
                        true);
        // ScaledPacer leaves Poll waits unscaled, so the chosen pace does not change how many
        // looks fit before the deadline.
        if (auto p = m_pacer.pause(m_options.bounds.passInterval, "confirm", PauseKind::Poll); !p)
            (void)p; // the shield keeps the confirmation going
    }
}

} // namespace torvela::publishing
