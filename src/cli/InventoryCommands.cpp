// Subcommands over the inventory and the local store: store, search, published, alerts, public-code.
#include "cli/Command.h"
#include "cli/Io.h"

#include "inventory/Inventory.h"
#include "inventory/ListingParser.h"
#include "inventory/PublicCode.h"
#include "inventory/Retrieval.h"
#include "inventory/Search.h"
#include "publications/Alerts.h"
#include "publications/Published.h"
#include "store/Store.h"
#include "util/Paths.h"

#include <iostream>
#include <sstream>

namespace torvela::cli {
namespace {

// Unknown options or a missing value: the usage line.
bool badArgs(const Args& args, const std::set<std::string>& known) {
    // Prints every problem it finds before answering, so one run shows all of them. Callers place
    // it behind || after their positional test, so a wrong number of positionals skips these
    // messages and leaves just the usage line.
    auto unknown = args.unknown(known);
    for (const auto& u : unknown)
        std::cerr << "opción desconocida: --" << u << "\n";
    if (!args.error().empty())
        std::cerr << args.error() << "\n";
    return !unknown.empty() || !args.error().empty();
}

Result<long long> requiredId(const Args& args, const std::string& name, std::string_view what) {
    auto value = args.option(name);
    if (!value)
        return makeError("usage", "falta --" + name);
    return parseWholeId(*value, what);
}

// An agent id may be any whole number; it only enters arithmetic.
Result<long long> wholeOption(const Args& args, const std::string& name) {
    auto value = args.option(name);
    if (!value)
        return makeError("usage", "falta --" + name);
    auto n = parseWholeText(*value);
    if (!n)
        return makeError("id", "--" + name + " debe ser un número entero");
    return *n;
}

// A JSON array of Listing records, read as the download reads an unsealed file.
Result<Inventory> inventoryFromFile(const std::string& path) {
    auto text = readFile(path);
    if (!text)
        return text.error();
    Inventory inventory;
    // The parser hands over one listing at a time and the callback, which holds inventory by
    // reference, moves it in, so inventory has to outlive the parser's work.
    ListingParser parser([&](Listing&& l) { inventory.add(std::move(l)); });
    parser.feed(*text);
    // finish() has the last word on the text. When it fails, the listings already added are
    // dropped with the local inventory instead of being returned as a partial result.
    if (auto r = parser.finish(); !r)
        return r.error();
    return inventory;
}

Result<Json> tokenListFromFile(const std::string& path) {
    auto bytes = readFile(path);
    if (!bytes)
        return bytes.error();
    return readTokenList(*bytes);
}

// "7,3" as the agent's group list.
Json groupList(const std::string& text) {
    // Items stay text and are not trimmed: "7,3" gives ["7","3"], "7,,3" gives the same, and "7,
    // 3" keeps the space in " 3".
    Json out = Json::array();
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.push_back(item);
    return out;
}

// Every group of the token list, in its order, each once.
Json groupsOfTokens(const Json& tokens) {
    Json out = Json::array();
    for (const auto& record : tokens) {
        if (!record.is_object() || !record.contains("id_grupo"))
            continue;
        const Json& id = record["id_grupo"];
        bool seen = false;
        // Ids are compared by display text and not by JSON type, and the first form met is the one
        // kept. Records with 7, 3, 7 give 7, 3.
        for (const auto& g : out)
            seen = seen || displayValue(g) == displayValue(id);
        if (!seen)
            out.push_back(id);
    }
    return out;
}

void printRows(const std::vector<TableRow>& rows) {
    for (const auto& row : rows)
        std::cout << Json(row).dump() << "\n";
}

int store(const std::vector<std::string>& raw) {
    Args args(raw);
    if (args.positional().size() != 2 || badArgs(args, {}))
        return usage("store");
    auto account = parseWholeId(args.positional()[1], "cuenta");
    if (!account)
        return fail(account.error(), 2);
    auto rows = store::openStore(args.positional()[0], *account);
    if (!rows)
        return fail(rows.error(), 1);
    for (const auto& row : *rows)
        std::cout << row.toJson().dump() << "\n";
    return 0;
}

int search(const std::vector<std::string>& raw) {
    Args args(raw);
    // Equal has_value() results mean both sources or neither, and both cases are refused: exactly
    // one of --inventory and --sealed must be given. --sealed also needs --tokens, while --tokens
    // beside --inventory is allowed and then serves only the groups and network pairs.
    if (!args.positional().empty() ||
        badArgs(args, {"inventory", "sealed", "tokens", "groups", "published", "id", "type", "transaction",
                       "department", "city", "keyword", "network", "min", "max", "inventory-kind"}) ||
        args.option("inventory").has_value() == args.option("sealed").has_value() ||
        (args.option("sealed") && !args.option("tokens")))
        return usage("search");

    Json tokens = Json::array();
    if (auto file = args.option("tokens")) {
        auto t = tokenListFromFile(*file);
        if (!t)
            return fail(t.error(), 1);
        tokens = std::move(t).value();
    }
    // An explicit --groups wins over the groups found in the token list. With neither option the
    // list is empty.
    Json groups = args.option("groups") ? groupList(*args.option("groups")) : groupsOfTokens(tokens);

    // Result needs something to start from; both branches below overwrite this error, so it never
    // reaches the user.
    Result<Inventory> inventory = makeError("usage", "");
    if (auto file = args.option("inventory"))
        inventory = inventoryFromFile(*file);
    else
        inventory = loadSealedFolder(*args.option("sealed"), groups, tokens);
    if (!inventory) {
        if (inventory.error().code == "decrypt") {
            std::cerr << "Cannot decrypt datas...\n" << inventory.error().message << "\n";
            return 1;
        }
        return fail(inventory.error(), 1);
    }

    SearchInputs inputs;
    if (auto file = args.option("published")) {
        auto text = readFile(*file);
        if (!text)
            return fail(text.error(), 1);
        std::stringstream lines(*text);
        std::string line;
        while (std::getline(lines, line)) {
            // The carriage return goes first and the empty test second: "123\r" becomes "123", and
            // a line holding just "\r" becomes empty and is skipped.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                inputs.publishedIds.push_back(line);
        }
    }
    // Every field is passed on as text, prices included. An option left out takes the default
    // given here, which for keyword is one space and not an empty string.
    SearchPanel panel;
    panel.id = args.option("id", "");
    panel.propertyType = args.option("type", "");
    panel.transactionType = args.option("transaction", "");
    panel.department = args.option("department", "");
    panel.city = args.option("city", "");
    panel.keyword = args.option("keyword", " ");
    panel.network = args.option("network", "");
    panel.minPrice = args.option("min", "0");
    panel.maxPrice = args.option("max", "0");
    panel.inventoryKind = args.option("inventory-kind", "");
    // Matching is exact, so "propio" is refused; leaving the option out sets no kind.
    if (!panel.inventoryKind.empty() && panel.inventoryKind != "PROPIO" && panel.inventoryKind != "EXTERNO")
        return usage("search");

    OptionLists options;
    options.networkPairs = networkPairs(groups, tokens);
    SearchOutcome outcome = searchInventory(*inventory, options, panel, inputs);
    if (!outcome.completed) {
        std::cerr << "error: " << outcome.stopMessage << "\n";
        return 1;
    }
    // toPublishRows holds row numbers, not listings, so it is meaningful only with the inventory
    // that was searched, unchanged since.
    for (std::uint32_t i : outcome.toPublishRows)
        std::cout << inventory->resultRow(i).toJson().dump() << "\n";
    return 0;
}

int published(const std::vector<std::string>& raw) {
    Args args(raw);
    // The folder and both dates are dereferenced below without another test. --account and --group
    // are left to the helpers, which name the missing option.
    if (!args.positional().empty() || badArgs(args, {"db-folder", "account", "group", "from", "to", "csv"}) ||
        !args.option("db-folder") || !args.option("from") || !args.option("to"))
        return usage("published");
    auto account = requiredId(args, "account", "cuenta");
    if (!account)
        return fail(account.error(), 2);
    auto group = wholeOption(args, "group");
    if (!group)
        return fail(group.error(), 2);
    // A period end that is not a date would count nothing and still read as success.
    for (const char* end : {"from", "to"})
        if (!published::isCalendarDate(*args.option(end)))
            return fail(makeError("usage", std::string("--") + end + " no es una fecha válida (AAAA-MM-DD): «" +
                                               *args.option(end) + "»"),
                        2);
    // The group matters here only as a yes or no: 1 passes true, any other number false. Today's
    // date is handed in separately from the --from and --to period.
    auto fill = published::loadPublishedListings(*args.option("db-folder"), *account, *group == 1, *args.option("from"),
                                                 *args.option("to"), localDateToday());
    if (!fill)
        return fail(fill.error(), 1);
    printRows(fill->publishedRows);
    std::cout << "hoy=" << fill->publishedToday << " total=" << fill->publishedTodayText
              << " periodo=" << fill->publishedThisPeriod << "\n";
    if (auto csv = args.option("csv")) {
        // Rows and totals are already printed when the export runs, so a failed write changes the
        // status to 1 but not what stdout has shown.
        if (auto r = exportCsv(*csv, fill->publishedRows); !r)
            return fail(r.error(), 1);
    }
    return 0;
}

int alerts(const std::vector<std::string>& raw) {
    Args args(raw);
    // The mode has to be exactly 1 or 2. A missing one reads as empty and is refused here, so the
    // choice below can treat anything but 1 as 2.
    if (!args.positional().empty() ||
        badArgs(args, {"db-folder", "account", "inventory", "agent-id", "group", "mode"}) ||
        !args.option("db-folder") || !args.option("inventory") ||
        (args.option("mode", "") != "1" && args.option("mode", "") != "2"))
        return usage("alerts");
    auto account = requiredId(args, "account", "cuenta");
    if (!account)
        return fail(account.error(), 2);
    auto agent = wholeOption(args, "agent-id");
    if (!agent)
        return fail(agent.error(), 2);
    auto group = wholeOption(args, "group");
    if (!group)
        return fail(group.error(), 2);
    auto inventory = inventoryFromFile(*args.option("inventory"));
    if (!inventory)
        return fail(inventory.error(), 1);
    std::filesystem::path folder = *args.option("db-folder");
    if (auto opened = store::openStore(folder, *account); !opened) // as sign-in does before the tab exists
        return fail(opened.error(), 1);
    auto mode = args.option("mode", "") == "1" ? alerts::Mode::SoldOrWithdrawn : alerts::Mode::PriceChanges;
    // One unreadable price skips its row with a note, rather than hiding every other alert.
    std::vector<std::string> skipped;
    auto result = alerts::fill(mode, store::storePath(folder, *account), *inventory, *group == 1, *agent, &skipped);
    if (!result)
        return fail(result.error(), 1);
    // Notes go to stderr and leave the status at 0, so stdout holds just the alert rows.
    for (const auto& note : skipped)
        std::cerr << "aviso: " << note << "\n";
    printRows(result->rows);
    return 0;
}

int publicCode(const std::vector<std::string>& raw) {
    // Declared as a flag, --alerts takes no value, so in "--alerts 123" the 123 remains the
    // positional id. It must still be listed for badArgs, since unknown() covers flags too.
    Args args(raw, {"alerts"});
    // Equal sides mean both --alerts and --group or neither; exactly one is required.
    if (args.positional().size() != 1 || badArgs(args, {"agent-id", "group", "alerts"}) ||
        args.flag("alerts") == args.option("group").has_value())
        return usage("public-code");
    auto agent = wholeOption(args, "agent-id");
    if (!agent)
        return fail(agent.error(), 2);
    const std::string& id = args.positional()[0];
    // This form needs no group and has no error to report, so it returns before --group is read.
    if (args.flag("alerts")) {
        std::cout << alertsPublicCode(id, *agent) << "\n";
        return 0;
    }
    auto group = wholeOption(args, "group");
    if (!group)
        return fail(group.error(), 2);
    auto code = adPublicCode(id, *group, *agent);
    if (!code)
        return fail(code.error(), 1);
    std::cout << *code << "\n";
    return 0;
}

// These objects are not used by name; constructing them at program start hands over name, usage
// text and handler. The first argument has to match the name passed to usage().
const Registrar r1("store", "DB_FOLDER ACCOUNT_ID", &store);
const Registrar r2("search",
                   "(--inventory FILE | --sealed DIR --tokens FILE) [--groups 7,3] [--published FILE] [--id S] "
                   "[--type S] [--transaction S] [--department S] [--city S] [--keyword S] [--network NAME] "
                   "[--min S] [--max S] [--inventory-kind PROPIO|EXTERNO]",
                   &search);
const Registrar r3("published", "--db-folder DIR --account ID --group G --from YYYY-MM-DD --to YYYY-MM-DD [--csv OUT]",
                   &published);
const Registrar r4("alerts", "--db-folder DIR --account ID --inventory FILE --agent-id N --group G --mode 1|2",
                   &alerts);
const Registrar r5("public-code", "ID_MLS --agent-id N (--group G | --alerts)", &publicCode);

} // namespace
} // namespace torvela::cli
