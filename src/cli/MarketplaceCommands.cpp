// The agent's ads on Marketplace: reconcile them with the store, and act on them.
#include "cli/Command.h"
#include "cli/Io.h"
#include "cli/SignedInAgent.h"
#include "publishing/MarketplaceWork.h"
#include "publishing/PublishingRun.h"
#include "util/Platform.h"
#include "util/Random.h"
#include "util/Settings.h"

#include <iostream>
#include <stop_token>

namespace torvela::cli {
namespace {

using publishing::ActionOutcome;

// What the session asks of the agent (sign in, finish a check in Chrome) goes to the console.
class ConsoleObserver final : public publishing::RunObserver {
public:
    // An empty message prints nothing, so the ">>>" marker never stands alone. Using stderr keeps
    // these notes out of the tab-separated results.
    void agentNeeded(std::string_view message) override {
        if (!message.empty())
            std::cerr << ">>> " << message << "\n" << std::flush;
    }
};

// The whole command line is checked before loadRunSetup, so a mistyped verb or a wrong count fails
// before the password is asked for. Status 2 means bad usage or setup, 1 a failed sign-in,
// session, check or action, and 0 full success.
int marketplace(const std::vector<std::string>& raw) {
    const Args args(raw);
    const auto email = args.option("email");
    const auto& positional = args.positional();
    if (!args.error().empty() || !email || positional.empty() || !args.unknown({"email"}).empty())
        return usage("marketplace");
    const std::string& verb = positional[0];
    std::vector<publishing::ActionRequest> requests;
    if (verb == "status" || verb == "check") {
        if (positional.size() != 1)
            return usage("marketplace");
    } else if (verb == "price") {
        // Takes exactly an ID and a price, so "price A1 95000" makes one request. The price stays
        // text and is not parsed here.
        if (positional.size() != 3)
            return usage("marketplace");
        requests.push_back({positional[1], publishing::AdAction::ChangePrice, positional[2]});
    } else if (verb == "renew" || verb == "sold" || verb == "delete") {
        if (positional.size() < 2)
            return usage("marketplace");
        // The condition above admits just three verbs, so the last arm can only be delete. A verb
        // added to that condition needs its own arm here, or it would delete the ads.
        const auto action = verb == "renew" ? publishing::AdAction::Renew
                            : verb == "sold" ? publishing::AdAction::MarkSold
                                             : publishing::AdAction::Delete;
        // Index 0 is the verb, so the IDs start at 1: "sold A1 B2" gives two requests in that
        // order, each with an empty third field.
        for (std::size_t i = 1; i < positional.size(); ++i)
            requests.push_back({positional[i], action, {}});
    } else {
        return usage("marketplace");
    }

    auto setup = loadRunSetup();
    if (!setup)
        return fail(setup.error(), 2);
    const Settings& settings = setup->settings;
    auto agent = signInAgent(settings, HttpClient::fromSettings(settings), *email, setup->secret);
    if (!agent)
        return fail(agent.error(), 1);

    publishing::MarketplaceOptions options = publishing::MarketplaceOptions::from(setup->runOptions);
    options.lockHolder = "torvela-cli marketplace";
    // Ctrl+C stops between ads; an action whose click has begun runs to its confirmation.
    std::stop_source interruption;
    // Declared after the stop source and so destroyed before it: this object never outlives the
    // source it was given.
    const platform::StopOnSignals stopOnSignals(interruption, [] {
        std::cerr << "Deteniendo en el próximo punto seguro (otro Ctrl+C termina de inmediato)\n" << std::flush;
    });
    JobObserver console;
    const JobControl control(console, interruption.get_token());
    publishing::ScaledPacer pacer(setup->pauseScale, control);
    MersenneRandom rng;
    ConsoleObserver agentNotes;
    publishing::MarketplaceSession session(agent->folders.dbFolder, agent->accountId, std::move(options), pacer, rng,
                                           control, agentNotes);
    if (verb == "status") {
        auto ads = session.reconcile();
        if (!ads)
            return fail(ads.error(), 1);
        // An ad without a listing ID prints "-", so the first of the six tab-separated columns is
        // never blank.
        for (const auto& ad : *ads)
            std::cout << (ad.mlsId.empty() ? std::string("-") : ad.mlsId) << "\t" << ad.adId << "\t"
                      << publishing::storedState(ad.state) << "\t" << ad.title << "\t" << ad.price << "\t" << ad.link
                      << "\n";
        return 0;
    }
    if (verb == "check") {
        auto lines = session.check();
        if (!lines)
            return fail(lines.error(), 1);
        bool missing = false;
        for (const auto& line : *lines) {
            std::cout << line << "\n";
            // The exit status depends on this wording in the report lines: if the phrase changed
            // there and not here, a missing selector would no longer give status 1. The loop goes
            // on after a match so that the whole report is printed.
            missing = missing || line.find("NO encontrado") != std::string::npos;
        }
        return missing ? 1 : 0;
    }
    auto outcomes = session.act(requests);
    if (!outcomes)
        return fail(outcomes.error(), 1);
    // Fewer outcomes than requests can come back, so the counts are compared first: with three
    // requests and two outcomes, allDone starts false even if both outcomes are Done.
    bool allDone = outcomes->size() == requests.size();
    for (const auto& o : *outcomes) {
        std::string line = o.mlsId + ": ";
        switch (o.status) {
        case ActionOutcome::Status::Done:
            line += "hecho (" + o.message + ")";
            break;
        // Pending is reported apart from a failure because the agent has to look at the ad, but it
        // still leads to status 1.
        case ActionOutcome::Status::Pending:
            line += "pendiente de revisar en Marketplace: " + o.message;
            break;
        case ActionOutcome::Status::NotOffered:
            line += "no disponible: " + o.message;
            break;
        case ActionOutcome::Status::Failed:
            line += "no se hizo: " + o.message;
            break;
        }
        if (!o.evidence.empty())
            line += " (evidencia: " + o.evidence.string() + ")";
        std::cout << line << "\n";
        allDone = allDone && o.status == ActionOutcome::Status::Done;
    }
    // Outcomes are taken to match the requests from the front, so with two outcomes for three
    // requests only requests[2] is reported as stopped.
    for (std::size_t i = outcomes->size(); i < requests.size(); ++i)
        std::cout << requests[i].mlsId << ": no se hizo: detenido\n";
    return allDone ? 0 : 1;
}

const Registrar r("marketplace",
                  "status|renew|sold|delete|price|check … --email CORREO   (contraseña como en publish)\n"
                  "  status: revisa la página de sus publicaciones y lista ID, número de anuncio, estado, título,\n"
                  "          precio y enlace (actualiza el estado en la base de datos local)\n"
                  "  renew|sold|delete ID_MLS…: renueva (cuando Facebook lo ofrece), marca vendido o elimina\n"
                  "  price ID_MLS PRECIO: cambia el precio del anuncio\n"
                  "  check: prueba cada selector sin cambiar nada (encontrado, por una alternativa o NO encontrado)",
                  &marketplace);

} // namespace
} // namespace torvela::cli
