/*
 * Downloads sealed group files from a local HTTPS server and checks the merged inventory, the
 * kinds of error and the progress reports. A test first fills files and tokens, then passes the
 * fixture's client() to downloadInventory; the server's handler answers from those two members and
 * notes the path of each request. Recorder gathers the progress callbacks and can run a hook
 * during a download, which is how the stop test interrupts one.
 */
#include "inventory/Retrieval.h"

#include "sealed/DownloadStream.h"

#include "service/Endpoints.h"
#include "service/ServiceClient.h"
#include "store/Store.h"
#include "util/Trace.h"

#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stop_token>

using namespace torvela;

namespace {

// 16 characters, the size of one AES block, which is what CBC takes as its IV.
const std::string kIv = "fedcba9876543210";

// 64 hex digits give the 32 bytes of an AES-256 key, so c has to be a hex digit.
std::string key(char c) {
    return std::string(64, c);
}

// Record i gets the id name-i and the price i, so one record tells its group and its place: a
// count of 2 for S holds S-0 and S-1. A count of 0 seals an empty array.
std::string groupFile(const std::string& name, int count, const std::string& passphrase) {
    Json records = Json::array();
    for (int i = 0; i < count; ++i)
        records.push_back(Json{{"id_mls", name + "-" + std::to_string(i)}, {"grupo", name}, {"PrecioVenta", i}});
    return *sealDataFile(records.dump(), passphrase, kIv);
}

// The service's token list and group files over HTTPS on loopback.
struct Service : ::testing::Test {
    // Has to stay declared before server, which is constructed from its path.
    test::TempDir dir;
    test::TlsServer server{dir.path()};
    std::map<std::string, std::string> files; // path -> body
    Json tokens = Json::array();
    std::vector<std::string> lines;
    std::mutex mutex;
    std::vector<std::string> requested;

    void SetUp() override {
        // httplib calls this on its worker threads, so requested is written under the mutex. files
        // and tokens are read without it and must be filled before the first request. httplib also
        // routes HEAD requests to Get handlers, so those are answered and recorded here too.
        server.server().Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                requested.push_back(req.path);
            }
            if (req.path == "/assets/functions/get_tokens.php")
                return res.set_content(encodeEnvelope(tokens), "text/plain");
            auto it = files.find(req.path);
            if (it == files.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "text/plain");
        });
        server.start();
        Trace::setConsole(nullptr);
        Trace::setListener([this](std::string_view l) { lines.emplace_back(l); });
    }
    // The listener captures this fixture, and Trace outlives it, so it has to be removed before
    // the fixture is destroyed.
    void TearDown() override { Trace::setListener(nullptr); }

    // Takes the address from the running server, so it works only after SetUp has started it. The
    // server's CA file lets the client verify the test certificate.
    ServiceClient client() {
        auto endpoints = Endpoints::fromRecords(
            Json::array({Json{{"link_base", server.baseUrl()}, {"link_upload", "u"}}}), EndpointConsumer::Publish);
        return ServiceClient(HttpClient(server.caFile().string()), *endpoints);
    }
};

std::vector<std::string> ids(const Inventory& inv) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < inv.size(); ++i)
        out.emplace_back(inv.idText(i));
    return out;
}

} // namespace

TEST_F(Service, MergesTheGroupsInTheAgentsOrderWithTheLaterKey) {
    files["/admin/data/properties_7.json"] = groupFile("S", 2, key('7'));
    files["/admin/data/properties_3.json"] = groupFile("T", 1, key('3'));
    files["/admin/data/properties_4.json"] = groupFile("E", 0, key('4'));
    // Group 7 is listed twice with different keys and its file is sealed with the later one, so
    // the download works only if the last record wins. Group ids come both as numbers and as text,
    // here and in the request, and have to match either way.
    tokens = Json::parse(R"([{"id_grupo":7,"token":")" + key('0') + R"(","inmobiliaria":"Siete"},
                             {"id_grupo":"3","token":")" +
                         key('3') + R"(","inmobiliaria":"Tres"},
                             {"id_grupo":4,"token":")" +
                         key('4') + R"(","inmobiliaria":"Cuatro"},
                             {"id_grupo":"7","token":")" +
                         key('7') + R"(","inmobiliaria":"Siete"}])");
    // The order 7, 4, 3 is neither sorted nor that of the token list, so the result shows that the
    // request decides it. Group 4 is empty: it adds no listing but still logs OK, and the total is
    // 2 + 0 + 1 = 3.
    auto inventory = downloadInventory(client(), Json::array({7, 4, "3"}));
    ASSERT_TRUE(inventory) << inventory.error().message;
    EXPECT_EQ(ids(*inventory), (std::vector<std::string>{"S-0", "S-1", "T-0"}));
    EXPECT_EQ(inventory->listing(1).at("PrecioVenta"), 1);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Download - Grupo 7 - OK", "Download - Grupo 4 - OK", "Download - Grupo 3 - OK",
                                        "Numero de propiedades disponibles dentro de nuestra db para sus grupos "
                                        "inmobiliarios disponibles: 3"}));
    auto names = fetchTokenList(client());
    ASSERT_TRUE(names);
    // The list itself keeps both records of group 7.
    EXPECT_EQ(names->size(), 4u);
}

TEST_F(Service, FailuresKeepTheirKind) {
    files["/admin/data/properties_7.json"] = groupFile("S", 2, key('7'));
    files["/admin/data/properties_8.json"] = "not sealed at all";
    files["/admin/data/properties_9.json"] = groupFile("N", 1, key('9'));
    files["/admin/data/properties_5.json"] = *sealDataFile("[{\"a\":1}, 2]", key('5'), kIv);
    // Each group lacks one thing only: 8 has a usable key but a bad body, 6 has a key but no file,
    // and 9 has a file but no record here.
    tokens =
        Json::parse(R"([{"id_grupo":7,"token":")" + key('7') + R"("},{"id_grupo":8,"token":")" + key('7') +
                    R"("},{"id_grupo":5,"token":")" + key('5') + R"("},{"id_grupo":6,"token":")" + key('6') + R"("}])");
    struct Case {
        Json groups;
        const char* code;
    };
    // Where group 7 comes first it would succeed alone, so these cases also show that one bad
    // group fails the whole download instead of giving a partial inventory.
    for (const Case& c : {Case{Json::array({7, 9}), "decrypt"},   // no token record: the empty key
                          Case{Json::array({7, 8}), "decrypt"},   // a body that is not a sealed file
                          Case{Json::array({5}), "json"},         // unsealed, but not an array of records
                          Case{Json::array({6}), "status"},       // the file is missing (404)
                          Case{Json::array({"7/../x"}), "id"}}) { // not a whole number: never an address
        auto inventory = downloadInventory(client(), c.groups);
        ASSERT_FALSE(inventory) << c.groups.dump();
        EXPECT_EQ(inventory.error().code, c.code) << c.groups.dump();
    }
    // The group without a record is named, rather than an empty key's AES error.
    auto unnamed = downloadInventory(client(), Json::array({7, 9}));
    ASSERT_FALSE(unnamed);
    EXPECT_NE(unnamed.error().message.find("grupo 9"), std::string::npos) << unnamed.error().message;
    // Covers the requests of all the calls above, so the malformed id never became part of a path.
    for (const auto& path : requested)
        EXPECT_EQ(path.find(".."), std::string::npos);
    EXPECT_EQ(groupKey(tokens, 9), "");
}

// Records what a download reports.
struct Recorder : JobObserver {
    std::mutex mutex;
    std::vector<std::string> steps;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bytesSeen, totalsSeen;
    std::function<void()> onBytes;
    void step(std::string_view text) override {
        std::lock_guard lock(mutex);
        steps.emplace_back(text);
    }
    void bytes(std::uint64_t done, std::uint64_t total) override {
        {
            std::lock_guard lock(mutex);
            bytesSeen.emplace_back(done, total);
        }
        // Runs after the lock is released, so the hook may use the recorder's locked methods
        // without a deadlock.
        if (onBytes)
            onBytes();
    }
    void totalBytes(std::uint64_t done, std::uint64_t total) override {
        std::lock_guard lock(mutex);
        totalsSeen.emplace_back(done, total);
    }
};

TEST_F(Service, TheDownloadStreamsEachGroupAndReportsItsBytesAndThoseOfAll) {
    // Two groups of several megabytes each: many pieces pass between the download and the unsealing.
    files["/admin/data/properties_3.json"] = groupFile("T", 40000, key('3'));
    files["/admin/data/properties_7.json"] = groupFile("S", 25000, key('7'));
    tokens =
        Json::parse(R"([{"id_grupo":3,"token":")" + key('3') + R"("},{"id_grupo":7,"token":")" + key('7') + R"("}])");
    // Progress is counted in the bytes of the sealed text as it is sent, not in those of the
    // unsealed records.
    const std::uint64_t size3 = files["/admin/data/properties_3.json"].size();
    const std::uint64_t size7 = files["/admin/data/properties_7.json"].size();
    // Guards the test itself: with a smaller file the streaming in pieces would hardly be
    // exercised.
    ASSERT_GT(size3, 2 * DownloadStream::kPiece);

    Recorder recorder;
    std::stop_source stop;
    auto inventory = downloadInventory(client(), Json::array({3, 7}), JobControl(recorder, stop.get_token()));
    ASSERT_TRUE(inventory) << inventory.error().message;
    ASSERT_EQ(inventory->size(), 65000u);
    EXPECT_EQ(inventory->idText(0), "T-0");
    // The 40000 records of T come first, so the last one of S is at 40000 + 24999 = 64999.
    EXPECT_EQ(inventory->idText(64999), "S-24999");
    EXPECT_EQ(recorder.steps.back(), "Descargando el inventario del grupo 7 (2 de 2)…");

    // Each group's bytes grow to its size; those of all reach the sum of both, announced at once.
    ASSERT_FALSE(recorder.bytesSeen.empty());
    EXPECT_EQ(recorder.bytesSeen.back(), std::make_pair(size7, size7));
    // The count per group starts again with group 7, so the final pair of group 3 lies somewhere
    // in the middle.
    EXPECT_TRUE(std::find(recorder.bytesSeen.begin(), recorder.bytesSeen.end(), std::make_pair(size3, size3)) !=
                recorder.bytesSeen.end());
    EXPECT_EQ(recorder.totalsSeen.front().second, size3 + size7);
    EXPECT_EQ(recorder.totalsSeen.back(), std::make_pair(size3 + size7, size3 + size7));
    // Pairs compare by their first number first, so this shows that the overall count never goes
    // back, not even when the second group starts.
    EXPECT_TRUE(std::is_sorted(recorder.totalsSeen.begin(), recorder.totalsSeen.end()));
}

TEST_F(Service, AStopEndsTheDownloadWithTheStoppedError) {
    files["/admin/data/properties_3.json"] = groupFile("T", 40000, key('3'));
    files["/admin/data/properties_7.json"] = groupFile("S", 10, key('7'));
    tokens =
        Json::parse(R"([{"id_grupo":3,"token":")" + key('3') + R"("},{"id_grupo":7,"token":")" + key('7') + R"("}])");
    Recorder recorder;
    std::stop_source stop;
    // Called at each report of bytes; the first call requests the stop and later ones change
    // nothing.
    recorder.onBytes = [&] { stop.request_stop(); }; // while the first group arrives
    auto inventory = downloadInventory(client(), Json::array({3, 7}), JobControl(recorder, stop.get_token()));
    ASSERT_FALSE(inventory);
    EXPECT_TRUE(isStopped(inventory.error())) << inventory.error().code;
    // This is the fixture's mutex, not the recorder's: the server's threads write requested under
    // it.
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "/admin/data/properties_7.json"), 1)
        << "only its size was asked for; its download never started";
}

TEST_F(Service, AFailedGroupIsNamed) {
    files["/admin/data/properties_7.json"] = groupFile("S", 2, key('7'));
    files["/admin/data/properties_9.json"] = groupFile("N", 2, key('9'));
    tokens = Json::parse(R"([{"id_grupo":7,"token":")" + key('7') + R"("}])"); // none for 9: the empty key
    // -1 is not one of the groups asked for, so the 9 can only come from the call. Group 7
    // succeeds before it, which shows that the failing group is named and not just the first.
    long long failed = -1;
    auto inventory = downloadInventory(client(), Json::array({7, 9}), JobControl(), &failed);
    ASSERT_FALSE(inventory);
    EXPECT_EQ(inventory.error().code, "decrypt");
    EXPECT_EQ(failed, 9);
}
