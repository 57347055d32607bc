// The program's own cost of publishing one listing: a run with pause_scale 0 in headless Chromium
// against the stand-in's pages (compose, photos, every form step, record, walk back to the form),
// timed listing by listing, with the peak memory of this process (Chrome's own not included).
//
//   publish_bench [LISTINGS]   (default 10; needs chromium and chromedriver on PATH)
#include "StandinProcess.h"
#include "TempDir.h"
#include "publishing/PublishingRun.h"
#include "store/Store.h"
#include "util/Trace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

using namespace torvela;
using Clock = std::chrono::steady_clock;

// The same object is given to the run twice, once inside the JobControl and once directly, so both
// kinds of callback land in one place. Its time points mark the borders between listings, and the
// differences between neighbours are the durations.
class Timings : public JobObserver, public publishing::RunObserver {
public:
    void listing(std::size_t, std::size_t, std::string_view) override { starts.push_back(Clock::now()); }
    // Time spent in each step, summed over the run.
    void step(std::string_view text) override {
        const auto now = Clock::now();
        // A step's time is booked when the next one begins, so the first call has nothing to book
        // and the time of the last step is not added.
        if (!m_step.empty())
            perStep[m_step] += std::chrono::duration<double>(now - m_since).count();
        // Drops everything up to the first ": ", so that a step announced with a changing prefix
        // adds up under one name: "3/10: Fotos" and "4/10: Fotos" both count as "Fotos".
        const auto colon = text.find(": ");
        m_step = std::string(colon == std::string_view::npos ? text : text.substr(colon + 2));
        m_since = now;
    }
    void traceLine(std::string_view line) override {
        // This line closes the last listing. Without it ten listings would give ten time points
        // and only nine durations.
        if (line == "Bye")
            starts.push_back(Clock::now());
    }
    std::vector<Clock::time_point> starts;
    std::map<std::string, double> perStep;

private:
    std::string m_step;
    Clock::time_point m_since;
};

// Peak resident memory in kilobytes, or -1 when it cannot be read, which the integer division in
// main turns into a printed 0.
long long peakKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6));
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 10;
    Trace::setConsole(nullptr);
    test::StandinProcess standin({"--listings", "200", "--fault", "fb_autologin&delay_ms=100"});
    auto inventory = Listing::parseArray(test::readFile(standin.dataDir() / "inventory.json"));
    if (!inventory) {
        std::cerr << inventory.error().message << "\n";
        return 1;
    }
    // Listings of every group but the first of each (whose photo set holds a 404 on purpose).
    std::vector<Listing> batch;
    publishing::SharedTables tables;
    // Starts at 1 because each listing is compared with the one before it, which relies on the
    // listings of a group standing together. Groups 7, 7, 7, 3, 3 give the indexes 1, 2 and 4.
    // Listings without a Property_Url are left out, so the batch can end up shorter than asked.
    for (std::size_t i = 1; i < inventory->size() && batch.size() < count; ++i)
        if ((*inventory)[i].text("Property_Url") != "" &&
            (*inventory)[i].display("id_grupo") == (*inventory)[i - 1].display("id_grupo")) {
            batch.push_back((*inventory)[i]);
            // Every listing in the batch needs its row in the table, so the two are filled
            // together.
            tables.toPublishRows.push_back(ListingRow::fromListing((*inventory)[i]));
        }
    tables.toPublishRows.push_back(ListingRow::fromListing(inventory->back())); // so every listing walks back

    test::TempDir dir;
    std::filesystem::create_directories(dir / "db");
    std::filesystem::create_directories(dir / "fotos");
    if (!store::openStore(dir / "db", 1))
        return 1;
    account::AgentAccount agent;
    agent.folders.saveFolder = dir / "fotos";
    agent.folders.dbFolder = dir / "db";
    agent.agentId = 7;
    // Must be the number the store was opened with above.
    agent.accountId = 1;
    agent.name = "Agente";
    publishing::RunOptions options;
    options.bootstrapUrl = standin.bootstrapUrl();
    const Json& s = standin.settings();
    // The arguments are split at white space, so none of them may contain a space. The space in
    // front of --headless keeps it apart from the last argument of the settings.
    std::istringstream words(s.at("chrome_args").get<std::string>() +
                             " --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking "
                             "--disable-component-update --disable-sync --disable-dev-shm-usage");
    for (std::string w; words >> w;)
        options.browser.chromeArgs.push_back(w);
    options.browser.chromeBinary = "chromium";
    options.facebookHost = s.at("facebook_host").get<std::string>();
    options.caBundle = s.at("ca_bundle").get<std::string>();
    options.bounds.passInterval = std::chrono::milliseconds(20); // suggestion polls: not the program's cost

    Timings timings;
    const JobControl control(timings, {});
    publishing::ScaledPacer pacer(0.0, control);
    // A fixed seed, so each run of the benchmark starts from the same random sequence.
    MersenneRandom rng(5);
    // Taken before the run is even constructed, so all the preparation counts towards the "start
    // to first listing" figure.
    const auto started = Clock::now();
    publishing::PublishingRun run(agent, batch, tables, options, pacer, rng, control, timings);
    const auto report = run.run();
    // An incomplete run prints no timings, since its figures would not compare with those of a
    // full one.
    if (report.end != publishing::RunEnd::Completed) {
        std::cerr << "La publicación no terminó: " << report.message << "\n";
        return 1;
    }
    std::vector<double> perListing;
    for (std::size_t i = 1; i < timings.starts.size(); ++i)
        perListing.push_back(std::chrono::duration<double>(timings.starts[i] - timings.starts[i - 1]).count());
    std::vector<double> sorted = perListing;
    std::sort(sorted.begin(), sorted.end());
    // Guards against an empty list, which happens when fewer than two time points were recorded.
    const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    std::printf("listings %zu  start to first listing %.2f s  per listing: median %.2f s  min %.2f s  max %.2f s\n",
                batch.size(), std::chrono::duration<double>(timings.starts.front() - started).count(), median,
                sorted.empty() ? 0 : sorted.front(), sorted.empty() ? 0 : sorted.back());
    std::printf("peak resident memory of this process: %lld MB\n", peakKb() / 1024);
    std::printf("mean per listing and step:");
    // Divides by the number of listings and not by how often the step ran, so a step that occurs
    // twice per listing shows the sum of both.
    for (const auto& [step, seconds] : timings.perStep)
        std::printf("  %s %.2f s;", step.c_str(), seconds / static_cast<double>(batch.size()));
    std::printf("\n");
    return 0;
}
