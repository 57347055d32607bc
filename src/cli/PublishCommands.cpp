// The main job without the window: sign in, search with the saved preferences, publish a batch.
#include "account/AgentAccount.h"
#include "account/SignIn.h"
#include "cli/Command.h"
#include "cli/Io.h"
#include "cli/SignedInAgent.h"
#include "inventory/Retrieval.h"
#include "inventory/Search.h"
#include "publications/Published.h"
#include "publications/Quotas.h"
#include "publishing/PublishingRun.h"
#include "store/OldStores.h"
#include "store/Store.h"
#include "util/Paths.h"
#include "util/Platform.h"
#include "util/Random.h"
#include "util/Settings.h"
#include "util/Trace.h"

#include <iostream>
#include <optional>
#include <stop_token>

namespace torvela::cli {
namespace {

// What the run asks of the agent (sign in, finish a security check in Chrome) goes to the console.
class ConsoleRunObserver final : public publishing::RunObserver {
public:
    void agentNeeded(std::string_view message) override {
        if (!message.empty())
            std::cerr << ">>> " << message << "\n" << std::flush;
    }
};

// A missing key is handed on as a null Json, so parseWholeNumber judges it like a value that is
// there, and whatever it refuses ends in one error naming the key.
Result<long long> wholeField(const Json& record, const char* key) {
    if (auto n = parseWholeNumber(record.value(key, Json())))
        return *n;
    return makeError("account", std::string("El registro de la cuenta no tiene un número en ") + key);
}

} // namespace

// Signs in as the sign-in window does, and gives the agent as the window leaves it: its record
// fetched, its folders and store ready. A refused password is an error with the window's message.
Result<account::AgentAccount> signInAgent(const Settings& settings, const HttpClient& http, const std::string& email,
                                          const std::string& secret) {
    // ServiceClient is built from these addresses, so they come before the sign-in. On failure the
    // original error code is kept and only the message gains a prefix.
    auto endpoints = Endpoints::fetch(http, settings.bootstrapUrl(), EndpointConsumer::SignIn);
    if (!endpoints)
        return makeError(endpoints.error().code,
                         "No se pudieron obtener las direcciones del servicio: " + endpoints.error().message);
    auto outcome = account::signIn(ServiceClient(http, *endpoints), email, secret);
    if (!outcome)
        return outcome.error();
    // A refusal is not an error of signIn: the exchange succeeded and the verdict says no, so it
    // has to be tested apart from the outcome itself.
    if (outcome->verdict != account::SignInVerdict::Accepted)
        return makeError("refused", "Usuario y/o contraseña inválido(s), inténtelo de nuevo!!");
    auto id = wholeField(outcome->account, "id");
    if (!id)
        return id.error();
    // The sign-in's own record supplies just the id; the record that fills the AgentAccount comes
    // from this second call.
    auto start = account::loadMainWindowStart(http, settings.bootstrapUrl(), *id);
    if (!start)
        return start.error();
    // The folders come before the stores because both the move and openStore work in dbFolder. The
    // move precedes openStore so that a store brought over is already there when it is opened.
    auto folders = prepareFolders(settings);
    if (!folders)
        return folders.error();
    // Stores that earlier versions kept under the working folder or beside the program.
    (void)store::moveOldStores(store::oldStoreFolders(), folders->dbFolder);
    if (auto opened = store::openStore(folders->dbFolder, *id); !opened)
        return opened.error();
    return account::AgentAccount::fromRecord(*id, start->account, *folders);
}

// Stops at the first failure, asking for the password before reading the settings. Both callers
// turn an error from here into status 2, before a sign-in is tried.
Result<RunSetup> loadRunSetup() {
    auto secret = agentPassword();
    if (!secret)
        return secret.error();
    auto settings = Settings::load();
    if (!settings)
        return settings.error();
    auto runOptions = publishing::RunOptions::fromSettings(*settings);
    if (!runOptions)
        return runOptions.error();
    auto pauseScale = settings->pauseScale();
    if (!pauseScale)
        return pauseScale.error();
    // The settings are moved out last, after the run options and the pause scale have been read
    // from them.
    return RunSetup{std::move(*secret), std::move(*settings), std::move(*runOptions), *pauseScale};
}

namespace {

// What PUBLICAR would publish for the signed-in agent: the batch and the run's shared tables.
struct ChosenBatch {
    std::vector<Listing> batch;
    publishing::SharedTables tables;
};

// The inventory searched with the saved preferences, as the publish tab's first search, and the
// quota arithmetic of PUBLICAR, capped by `max`. Nothing after saying on the console why no run
// starts (an error, the period's limit reached, no quota left).
std::optional<ChosenBatch> chooseBatch(const Settings& settings, const HttpClient& http,
                                       const account::AgentAccount& agent, std::optional<long long> max,
                                       RandomSource& rng) {
    // Prints the error and yields the empty result, so each failed step below is a single return.
    // The status that fail returns is dropped, since publish itself returns 1 for an empty result.
    const auto failed = [](const Error& error) {
        fail(error, 1);
        return std::nullopt;
    };
    // The group id may be held as a number or as text, so it is parsed before the comparison with
    // 1 below.
    const auto group = parseWholeNumber(agent.groupId);
    if (!group)
        return failed(makeError("account", "El registro de la cuenta no tiene un número en id_grupo"));
    const Folders& folders = agent.folders;
    // Read once, so the published rows and the quota plan use the same day even if midnight passes
    // during the download.
    const std::string today = localDateToday();
    auto fill = published::loadPublishedListings(folders.dbFolder, agent.accountId, *group == 1, agent.periodFirstDay,
                                                 agent.periodLastDay, today);
    if (!fill)
        return failed(fill.error());

    // Fetched again for the Publish consumer: the addresses signInAgent used were asked for as
    // SignIn and are not kept in the agent.
    auto endpoints = Endpoints::fetch(http, settings.bootstrapUrl(), EndpointConsumer::Publish);
    if (!endpoints)
        return failed(endpoints.error());
    const ServiceClient service(http, *endpoints);
    auto inventory = downloadInventory(service, agent.groups);
    if (!inventory)
        return failed(inventory.error());
    auto tokens = service.tokens();
    if (!tokens)
        return failed(tokens.error());
    const OptionLists options = buildOptionLists(*inventory, agent.groups, *tokens);
    auto preferences = loadPreferences(store::storePath(folders.dbFolder, agent.accountId));
    if (!preferences)
        return failed(preferences.error());
    QuotaInputs quotas;
    // Both limits are drawn afresh for each run. The one period limit goes to the search as well
    // as to the quota plan, so the two cannot judge the period by different figures.
    quotas.dailyLimit = rng.uniformInt(30, 40);
    quotas.periodLimit = rng.uniformInt(600, 620);
    quotas.publishedThisPeriod = fill->publishedThisPeriod;
    SearchInputs inputs;
    // An empty row is skipped because it has no first cell to read. Text is taken with get because
    // dump would add quotes: "A1" stays A1, while the number 25 becomes the text 25 through dump.
    for (const auto& row : fill->publishedRows)
        if (!row.empty())
            inputs.publishedIds.push_back(row[0].is_string() ? row[0].get<std::string>() : row[0].dump());
    inputs.publishedThisPeriod = fill->publishedThisPeriod;
    inputs.periodLimit = quotas.periodLimit;
    inputs.periodRowCount = fill->periodRows.size();
    const SearchOutcome found = searchInventory(*inventory, options, initialPanel(*preferences, options), inputs);
    if (found.monthlyLimitNotice) {
        std::cerr << *found.monthlyLimitNotice << "\n";
        return std::nullopt;
    }
    std::vector<Listing> unpublished;
    for (auto i : found.unpublished)
        unpublished.push_back(inventory->listing(i));

    auto plan = planPublishingBatch(quotas, unpublished, folders.dbFolder, agent.accountId, today);
    if (!plan)
        return failed(plan.error());
    // A plan can succeed and still forbid the run. Its message then says why, and the empty result
    // makes publish exit with 1.
    if (!plan->startRun) {
        std::cerr << plan->quotaMessage << "\n";
        return std::nullopt;
    }
    // The cap can shorten the batch but not lengthen it: 12 planned listings with --max 5 leave
    // the first 5, and with --max 20 they stay 12.
    if (max && plan->batch.size() > static_cast<std::size_t>(*max))
        plan->batch.resize(static_cast<std::size_t>(*max));
    trace("Propiedades a subir en esta selección: " + std::to_string(plan->batch.size()));

    ChosenBatch chosen{std::move(plan->batch), {}};
    // These rows come from the search, so neither the quotas nor --max cut them as they cut the
    // batch.
    for (auto i : found.toPublishRows)
        chosen.tables.toPublishRows.push_back(inventory->resultRow(i));
    chosen.tables.publishedRows = fill->publishedRows;
    chosen.tables.publishedToday = static_cast<int>(plan->publishedToday);
    return chosen;
}

// Returns 2 for bad usage or setup, 1 when the sign-in fails, no batch is chosen or the run ends
// in any way other than Completed, and 0 for a completed run.
int publish(const std::vector<std::string>& raw) {
    const Args args(raw, {"dry-run"});
    const auto email = args.option("email");
    if (!args.error().empty() || !email || !args.positional().empty() ||
        !args.unknown({"email", "max", "dry-run"}).empty())
        return usage("publish");
    std::optional<long long> max;
    if (auto m = args.option("max")) {
        auto n = parseWholeId(*m, "--max");
        if (!n)
            return usage("publish");
        max = *n;
    }
    auto setup = loadRunSetup();
    if (!setup)
        return fail(setup.error(), 2);
    const Settings& settings = setup->settings;
    // A reference into setup, so the changes below are made in the object that is later moved into
    // the run. The dry-run flag and the lock holder come from this command, whatever fromSettings
    // gave.
    publishing::RunOptions& runOptions = setup->runOptions;
    runOptions.dryRun = args.flag("dry-run");
    runOptions.lockHolder = "torvela-cli publish";
    const HttpClient http = HttpClient::fromSettings(settings);

    auto agent = signInAgent(settings, http, *email, setup->secret);
    if (!agent)
        return fail(agent.error(), 1);
    MersenneRandom rng;
    auto chosen = chooseBatch(settings, http, *agent, max, rng);
    if (!chosen)
        return 1;

    // Ctrl+C (or SIGTERM) stops the run at its next safe point, as Detener does; a second one ends
    // the program at once, leaving any listing that may have been clicked noted as pending.
    std::stop_source interruption;
    // Lives until publish returns, and goes before the stop source does, so a signal during the
    // final report still finds that source alive.
    const platform::StopOnSignals stopOnSignals(interruption, [] {
        std::cerr << "Deteniendo en el próximo punto seguro (otro Ctrl+C termina de inmediato)\n" << std::flush;
    });
    JobObserver console; // trace lines reach the console through the trace itself
    const JobControl control(console, interruption.get_token());
    publishing::ScaledPacer pacer(setup->pauseScale, control);
    ConsoleRunObserver agentNotes;
    // The agent, batch, tables and options are moved away, so nothing after this line may read
    // them. The pacer, generator, control and observer are declared earlier and so are destroyed
    // after the run.
    publishing::PublishingRun run(std::move(*agent), std::move(chosen->batch), std::move(chosen->tables),
                                  std::move(runOptions), pacer, rng, control, agentNotes);
    const publishing::RunReport report = run.run();
    for (const auto& line : report.lines())
        std::cout << line << "\n";
    return report.end == publishing::RunEnd::Completed ? 0 : 1;
}

// The listings a run clicked but never recorded, and the agent's answer about one of them.
int pending(const std::vector<std::string>& raw) {
    const Args args(raw);
    const auto email = args.option("email");
    const auto mark = args.option("mark");
    const auto retry = args.option("retry");
    // The two options give opposite answers about a listing, so using both is refused; using
    // neither lists what is pending.
    if (!args.error().empty() || !email || !args.positional().empty() ||
        !args.unknown({"email", "mark", "retry"}).empty() || (mark && retry))
        return usage("pending");
    // Loads just the password and the settings instead of calling loadRunSetup, since no browser
    // run starts here and the run options are not needed.
    auto secret = agentPassword();
    if (!secret)
        return fail(secret.error(), 2);
    auto loadedSettings = Settings::load();
    if (!loadedSettings)
        return fail(loadedSettings.error(), 2);
    const Settings settings = std::move(loadedSettings).value();
    auto agent = signInAgent(settings, HttpClient::fromSettings(settings), *email, *secret);
    if (!agent)
        return fail(agent.error(), 1);
    const auto& dbFolder = agent->folders.dbFolder;

    if (mark || retry) {
        constexpr std::string_view holder = "torvela-cli pending";
        auto answered = mark ? publishing::markPendingPublished(dbFolder, agent->accountId, *mark, holder)
                             : publishing::retryPending(dbFolder, agent->accountId, *retry, holder);
        if (!answered)
            return fail(answered.error(), 1);
        std::cout << answered->mlsId
                  << (mark ? ": registrado como publicado el " + answered->note.date
                           : std::string(": se publicará en la próxima publicación"))
                  << "\n";
        return 0;
    }
    auto listed = publishing::pendingListings(dbFolder, agent->accountId);
    if (!listed)
        return fail(listed.error(), 1);
    // One tab-separated line per listing; with nothing pending there is no output and the status
    // is still 0.
    for (const auto& p : *listed)
        std::cout << p.mlsId << "\t" << p.note.date << "\t" << p.note.title << "\n";
    return 0;
}

const Registrar r2("pending",
                   "--email CORREO [--mark ID | --retry ID]   (contraseña como en publish)\n"
                   "  los inmuebles cuyo botón de publicar se pulsó sin que quedaran registrados (ID, fecha,\n"
                   "  título); --mark ID los registra como publicados con su fecha, --retry ID los deja para\n"
                   "  la próxima publicación",
                   &pending);

// The name must equal the string the handler passes to usage, since usage finds this text by it.
const Registrar r1("publish",
                   "--email CORREO [--max N] [--dry-run]   (contraseña en TORVELA_PASSWORD o pedida sin eco)\n"
                   "  inicia sesión, busca con las preferencias guardadas y publica el lote que permiten los cupos;\n"
                   "  --dry-run llega al formulario y llena el primer inmueble sin publicar ni registrar;\n"
                   "  Ctrl+C detiene en el próximo punto seguro, un segundo Ctrl+C termina de inmediato",
                   &publish);

} // namespace
} // namespace torvela::cli
