/*
 * Keeps what happened to each listing of a run and turns it into the lines shown to the agent and
 * saved as informe.txt. begin() makes the outcomes, which are then addressed by position; the
 * failure methods update them, save evidence of the page and return the RunStop for the caller to
 * pass on. The run's folder is made when evidence or the report first needs it. A file that cannot
 * be written is traced and does not end the run.
 */
#include "publishing/RunReport.h"

#include "publishing/PageContext.h"
#include "util/AtomicFile.h"
#include "util/Platform.h"
#include "util/Trace.h"

#include <cctype>
#include <ctime>

namespace torvela::publishing {
namespace {

// The formats used here give 8 and 15 characters, well within the 32 bytes. strftime leaves the
// buffer unspecified when the text does not fit, so a longer format needs a larger one.
std::string timestamp(const char* format) {
    const std::tm local = platform::localTime(std::time(nullptr));
    char buf[32];
    std::strftime(buf, sizeof buf, format, &local);
    return buf;
}

// A step name as a file name: letters and digits, the rest as '-'.
std::string slug(std::string_view text) {
    // Bytes from 0x80 up are kept, so accented UTF-8 letters stay whole: "Ingreso a Facebook"
    // becomes "ingreso-a-facebook". The unsigned type matters because isalnum and tolower are
    // undefined for negative values.
    std::string out;
    for (unsigned char c : text)
        out += (std::isalnum(c) != 0) ? static_cast<char>(std::tolower(c)) : (c < 0x80 ? '-' : static_cast<char>(c));
    return out;
}

std::string evidenceNote(const std::filesystem::path& evidence) {
    return evidence.empty() ? std::string() : " (evidencia: " + evidence.string() + ")";
}

} // namespace

// Goes through the listings in batch order, then the dry run's checks, how the run ended, and
// where the report lies.
std::vector<std::string> RunReport::lines() const {
    std::vector<std::string> out;
    for (const auto& l : listings) {
        switch (l.status) {
        case ListingStatus::Published:
            out.push_back(l.mlsId + ": publicado" + (l.adLink.empty() ? std::string() : " (" + l.adLink + ")"));
            break;
        case ListingStatus::Pending: {
            std::string line =
                l.mlsId + ": pendiente de revisar en Facebook, se pulsó publicar y no quedó registrado: " + l.detail;
            if (!l.evidence.empty())
                line += " (evidencia: " + l.evidence.string() + ")";
            out.push_back(line);
            break;
        }
        case ListingStatus::Skipped:
            out.push_back(l.mlsId + ": omitido, " + l.detail);
            break;
        case ListingStatus::Checked:
            out.push_back(l.mlsId + ": revisado sin publicar");
            break;
        case ListingStatus::Failed: {
            std::string line = l.mlsId + ": falló en el paso «" + l.step + "»: " + l.detail;
            if (!l.evidence.empty())
                line += " (evidencia: " + l.evidence.string() + ")";
            out.push_back(line);
            break;
        }
        case ListingStatus::NotReached:
            out.push_back(l.mlsId + ": no publicado");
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
    // finish() builds the saved text before it can know of a write error, so this line appears
    // only when lines() is called on the returned report.
    if (!unsaved.empty())
        out.push_back("No se pudo guardar el informe: " + unsaved);
    return out;
}

RunRecord::RunRecord(std::filesystem::path runsFolder, long long accountId, bool dryRun, const JobControl& control)
    : m_runsFolder(std::move(runsFolder)), m_accountId(accountId), m_dryRun(dryRun), m_control(control) {}

// Starts a fresh report with one outcome per listing in the batch's order, so that a position
// means the same listing in both.
void RunRecord::begin(const std::vector<Listing>& batch) {
    m_report = RunReport{};
    for (const auto& listing : batch) {
        ListingOutcome outcome;
        outcome.mlsId = listing.mlsId();
        outcome.title = listing.display("Titulo");
        m_report.listings.push_back(std::move(outcome));
    }
}

// The log holds the steps of one listing and is emptied when the position changes, so a form
// filled twice shows both attempts in its evidence. Position 2 of a batch of 10 is announced as
// "Inmueble 3 de 10".
void RunRecord::stepTo(std::size_t position, std::string_view step) {
    m_step = std::string(step);
    if (position != m_stepLogPosition) {
        m_stepLog.clear();
        m_stepLogPosition = position;
    }
    m_stepLog.push_back(timestamp("%H:%M:%S") + " " + m_step);
    m_control.step("Inmueble " + std::to_string(position + 1) + " de " + std::to_string(m_report.listings.size()) +
                   ": " + m_step);
}

RunStop RunRecord::failAt(std::size_t position, std::string_view step, const Error& error, RunEnd end) {
    // A stop is not the listing's failure: its status stays as it was and no evidence is saved.
    if (isStopped(error))
        return RunStop{RunEnd::Stopped, std::string(step), error.message};
    ListingOutcome& outcome = listing(position);
    // A listing already clicked keeps its status. Marking it Failed because a later step went
    // wrong would hide that its ad is, or may be, on Facebook, so the error goes into the run's
    // message only.
    if (outcome.status == ListingStatus::Published || outcome.status == ListingStatus::Pending) {
        const auto evidence = saveEvidence(step, error.message);
        return RunStop{end, std::string(step),
                       "paso «" + std::string(step) + "» después del inmueble " + outcome.mlsId + ": " + error.message +
                           evidenceNote(evidence)};
    }
    outcome.status = ListingStatus::Failed;
    outcome.step = std::string(step);
    outcome.detail = error.message;
    outcome.evidence = saveEvidence(step, error.message);
    return RunStop{end, std::string(step),
                   "paso «" + std::string(step) + "» del inmueble " + outcome.mlsId + ": " + error.message};
}

// In a dry run an ordinary failure becomes a missing check, and the empty result lets the next
// step be tried. A stop or a fatal browser error ends the dry run as well, because no further step
// could be checked.
std::optional<RunStop> RunRecord::failStep(std::size_t position, std::string_view step, const Error& error,
                                           RunEnd end) {
    if (!isStopped(error) && !isFatalBrowserError(error)) {
        if (m_dryRun) {
            check(step, false, error.message);
            return std::nullopt;
        }
        m_control.trace(error.message);
    }
    return failAt(position, step, error, end);
}

// Used once the click may have taken effect. Unlike failAt() it does not look for a stop, since
// stopping cannot take the click back, and it overwrites the status whatever it was. The journal
// is not touched here.
RunStop RunRecord::pendingAt(std::size_t position, std::string_view step, const std::string& why, RunEnd end) {
    ListingOutcome& outcome = listing(position);
    outcome.status = ListingStatus::Pending;
    outcome.step = std::string(step);
    outcome.detail = why;
    outcome.evidence = saveEvidence(step, why);
    m_control.trace("Pendiente de revisar en Facebook: " + outcome.mlsId + " (" + why + ")");
    return RunStop{end, std::string(step),
                   "el inmueble " + outcome.mlsId + " quedó pendiente de revisar en Facebook: " + why};
}

// Does nothing outside a dry run, so callers need not test for it.
void RunRecord::check(std::string_view step, bool found, std::string_view detail) {
    if (!m_dryRun)
        return;
    std::string line = std::string(step) + (found ? ": encontrado" : ": NO encontrado");
    if (!found && !detail.empty())
        line += " (" + std::string(detail) + ")";
    m_report.checks.push_back(line);
    m_control.trace(line);
}

// Makes the folder once and remembers it in the report. An empty path means that nothing is kept
// or that it could not be created; in the latter case the next call tries again.
std::filesystem::path RunRecord::runFolder() {
    if (m_runsFolder.empty())
        return {};
    if (m_report.folder.empty()) {
        std::error_code ec;
        const auto account = m_runsFolder / std::to_string(m_accountId);
        auto folder = account / timestamp("%Y%m%d-%H%M%S");
        // Two runs of an account within the same second get separate folders: the second ends in
        // "-2", the next in "-3".
        for (int n = 2; std::filesystem::exists(folder, ec); ++n)
            folder = account / (timestamp("%Y%m%d-%H%M%S") + "-" + std::to_string(n));
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            trace("No se pudo crear la carpeta de la publicación " + folder.string() + ": " + ec.message());
            return {};
        }
        m_report.folder = folder;
    }
    return m_report.folder;
}

// Saves the page's HTML, a text with the reason and the steps, and a screenshot, all under one
// base name. Returns the screenshot's path, or the text's when there is no screenshot, or an empty
// path when even the text could not be written.
std::filesystem::path RunRecord::saveEvidence(std::string_view step, std::string_view message) {
    const auto folder = runFolder();
    if (folder.empty() || !m_browser)
        return {};
    ++m_evidenceCount;
    // The count keeps repeated steps apart and sorts the files in the order they were saved: the
    // third, at "Publicar", is "03-publicar", and the twelfth begins with "12-".
    const std::string base = (m_evidenceCount < 10 ? "0" : "") + std::to_string(m_evidenceCount) + "-" + slug(step);
    std::string url = "(desconocida)";
    if (auto u = m_browser->currentUrl())
        url = u->substr(0, u->find_first_of("?#")); // the query may carry the site's tokens
    std::string info = "Paso: " + std::string(step) + "\nURL: " + url + "\nMotivo: " + std::string(message) + "\n";
    if (!m_stepLog.empty()) {
        info += "\nPasos del inmueble:\n";
        for (const auto& line : m_stepLog)
            info += line + "\n";
    }
    // The page as the browser holds it, scripts' changes included.
    if (auto html = m_browser->executeScript("return document.documentElement.outerHTML;"); html && html->is_string())
        if (auto written = writeFileAtomically(folder / (base + ".html"), html->get<std::string>()); !written)
            trace(written.error().message);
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

// The end and the message are set first because lines() reads them. A failed write is kept in
// unsaved, so the caller still learns of it from the returned copy.
RunReport RunRecord::finish(RunEnd end, std::string message) {
    m_report.end = end;
    m_report.message = std::move(message);
    const auto folder = runFolder();
    if (!folder.empty()) {
        std::string text;
        for (const auto& line : m_report.lines())
            text += line + "\n";
        if (auto written = writeFileAtomically(folder / "informe.txt", text); !written) {
            trace(written.error().message);
            m_report.unsaved = written.error().message;
        }
    }
    return m_report;
}

} // namespace torvela::publishing
