// The publish table over a large inventory: a search through the panel refilling the table, a
// heading sort, and scrolling, timed on the real model and view (offscreen). A benchmark, not a
// test: it prints medians.
//
//   inventory_bench generate --out DIR --listings 300000
//   tables_bench DIR [--repeat 11]
#include "gui/Tables.h"
#include "inventory/ResultTable.h"
#include "inventory/Retrieval.h"
#include "inventory/Search.h"
#include "store/Store.h"

#include <QApplication>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

using namespace torvela;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double millis(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

std::vector<double> timeIt(int repeat, const std::function<void()>& prepare, const std::function<void()>& work) {
    std::vector<double> out;
    for (int i = 0; i < repeat; ++i) {
        if (prepare)
            prepare();
        const auto a = Clock::now();
        work();
        out.push_back(millis(a, Clock::now()));
    }
    return out;
}

void report(const std::string& name, std::size_t rows, const std::vector<double>& times) {
    std::printf("%-46s rows=%-7zu median=%7.1f ms  min=%7.1f  max=%7.1f\n", name.c_str(), rows, median(times),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
    std::fflush(stdout);
}

std::string arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
    for (int i = 0; i + 1 < argc; ++i)
        if (argv[i] == "--" + name)
            return argv[i + 1];
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "uso: tables_bench DIR [--repeat N]\n";
        return 2;
    }
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string dir = argv[1];
    const int repeat = std::stoi(arg(argc, argv, "repeat", "11"));

    std::ifstream f(dir + "/tokens.json", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    auto tokens = readTokenList(ss.str());
    if (!tokens)
        return std::cerr << tokens.error().message << "\n", 1;
    Json groups = Json::array();
    for (const auto& t : *tokens)
        groups.push_back(t["id_grupo"]);
    auto loaded = loadSealedFolder(dir, groups, *tokens);
    if (!loaded)
        return std::cerr << loaded.error().message << "\n", 1;
    auto inventory = std::make_shared<const Inventory>(std::move(loaded).value());
    const OptionLists options = buildOptionLists(*inventory, groups, *tokens);
    std::printf("listings=%zu\n", inventory->size());
    // The id order that heading sorts break ties by: the publish tab works it out on its loading
    // worker, once per inventory.
    const auto ranked = Clock::now();
    (void)inventory->idRanks();
    report("id order (once, while the inventory loads)", inventory->size(), {millis(ranked, Clock::now())});

    // The preferences are saved at every search, as the tab does.
    const auto storeDir = std::filesystem::temp_directory_path() / "torvela-tables-bench";
    std::filesystem::create_directories(storeDir);
    (void)store::openStore(storeDir, 1);
    const auto store = store::storePath(storeDir, 1);

    ListingTableModel model;
    DataTable table(&model, nullptr);
    table.resize(715, 440);
    table.show();
    app.processEvents();

    SearchInputs inputs;
    inputs.periodLimit = 610;
    // A search through the panel: the core's search, the refill sorted by "VALOR VENTA", and the
    // view showing its first rows.
    auto refill = [&](const SearchPanel& panel) {
        return [&, panel] {
            auto outcome = searchInventory(*inventory, options, panel, inputs, store);
            model.setRows(inventory, outcome.toPublishRows);
            table.repaint();
        };
    };
    struct Case {
        const char* name;
        SearchPanel panel;
    };
    SearchPanel all;
    SearchPanel bogota;
    bogota.department = "Bogota Distrito Capital";
    SearchPanel filters;
    filters.propertyType = "Apartamento";
    filters.transactionType = "Venta";
    filters.department = "Antioquia";
    filters.minPrice = "100000000";
    filters.maxPrice = "600000000";
    SearchPanel keyword;
    keyword.keyword = "terraza";
    for (const Case& c : {Case{"refill: no filter", all}, Case{"refill: department", bogota},
                          Case{"refill: type, transaction, department, price", filters},
                          Case{"refill: keyword (5% of listings)", keyword}}) {
        auto times = timeIt(repeat, {}, refill(c.panel));
        report(c.name, static_cast<std::size_t>(model.rowCount()), times);
    }

    // A heading click on 100,000 rows.
    std::vector<std::uint32_t> first(std::min<std::size_t>(100000, inventory->size()));
    for (std::uint32_t i = 0; i < first.size(); ++i)
        first[i] = i;
    for (int column : {5, 8, 0, 3}) {
        auto times = timeIt(
            repeat, [&] { model.setRows(inventory, first); },
            [&] {
                model.sortByHeading(column);
                table.repaint();
            });
        report("heading sort: " + model.columns()[static_cast<std::size_t>(column)].caption.toStdString(), first.size(),
               times);
    }

    // Scrolling: one page down and its repaint, over the whole result.
    model.setRows(inventory, first);
    QScrollBar* bar = table.verticalScrollBar();
    std::vector<double> frames;
    for (int i = 0; i < 300; ++i) {
        const auto a = Clock::now();
        bar->setValue(bar->value() + bar->pageStep() * 37);
        table.repaint();
        frames.push_back(millis(a, Clock::now()));
    }
    report("scroll: jump and repaint", first.size(), frames);
    std::filesystem::remove_all(storeDir);
    return 0;
}
