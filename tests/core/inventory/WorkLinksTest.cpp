/*
 * Checks how a typed id or public code leads to a listing and its links. The code is the digits of
 * the id_mls without its hyphen, minus the number of the agent who searches: 1-25 for agent 25
 * gives 125 - 25 = 100. PublicCodeMatch and WorkLinkMatch are tried on plain records, while
 * findWorkLinks runs against a local HTTPS server that serves the groups, the agents and an
 * encrypted inventory. The last test covers the general links, which need no search.
 */
#include "inventory/WorkLinks.h"

#include "service/Endpoints.h"
#include "service/ServiceClient.h"
#include "util/Base64.h"
#include "util/Trace.h"

#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

using namespace torvela;

namespace {

// A Fernet key is 32 bytes in URL-safe base64. The groups carry this one as their token, and the
// server encrypts with it unless a test changes inventoryKey.
const std::string kFernetKey = base64::encodeUrlSafe(std::string(32, 'k'));

Json listing(const std::string& id, const std::string& url, Json agent) {
    return Json{{"id_mls", id}, {"Property_Url", url}, {"id_agente", std::move(agent)}, {"Titulo", "Casa"}};
}

// all_grupos.php, get_agentes.php and one group's Fernet inventory over HTTPS on loopback.
struct WorkLinksService : ::testing::Test {
    // The directory must be declared before the server, because members are initialised in this
    // order and the server is built from dir.path().
    test::TempDir dir;
    test::TlsServer server{dir.path()};
    Json groups = Json::array();
    Json agents = Json::array();
    Json inventory = Json::array();
    std::string inventoryKey = kFernetKey;
    std::vector<std::string> lines;

    void SetUp() override {
        // The handler captures the fixture and reads its members on each request, so a test can
        // replace the inventory, the groups or the key after SetUp and the next call sees the
        // change.
        server.server().Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.path == "/all_grupos.php")
                return res.set_content(encodeEnvelope(groups), "text/plain");
            if (req.path == "/get_agentes.php")
                return res.set_content(encodeEnvelope(agents), "text/plain");
            // Time and initialisation vector are fixed, so the encrypted text depends only on the
            // inventory and the key.
            if (req.path == "/inventario_6.txt")
                return res.set_content(*fernetEncrypt(inventory.dump(), inventoryKey, 1609459200, std::string(16, 'v')),
                                       "text/plain");
            res.status = 404;
        });
        server.start();
        // Group 6 is listed twice. The first record links to a path that answers 404, so a search
        // succeeds only by using the second one, whose id is a text.
        groups = Json::array(
            {Json{{"id", 6}, {"link_json", server.baseUrl() + "missing.txt"}, {"token", kFernetKey}},
             Json{{"id", "6"}, {"link_json", server.baseUrl() + "inventario_6.txt"}, {"token", kFernetKey}}});
        // Id 62 occurs in group 6 as text and in group 9 as a number. Looking it up by id alone,
        // or by exact Json type, could return "Otro grupo" instead of Iván.
        agents = Json::array({Json{{"id", 61}, {"id_grupo", 6}, {"agente", "Andrea"}, {"cel_agente", "311"}},
                              Json{{"id", "62"}, {"id_grupo", 6}, {"agente", "Iván"}, {"cel_agente", "314"}},
                              Json{{"id", 62}, {"id_grupo", 9}, {"agente", "Otro grupo"}, {"cel_agente", "999"}}});
        Trace::setConsole(nullptr);
        Trace::setListener([this](std::string_view l) { lines.emplace_back(l); });
    }
    // The listener captures this fixture, which is destroyed after the test, so it has to be
    // removed first.
    void TearDown() override { Trace::setListener(nullptr); }

    // Builds a new client for each call, trusting the server's own certificate authority file,
    // with every endpoint under the server's address.
    ServiceClient client() {
        const std::string base = server.baseUrl();
        auto endpoints = Endpoints::fromRecords(Json::array({Json{{"link_base", base},
                                                                  {"link_upload", base + "u/"},
                                                                  {"link_detalle", base + "detalle.php"},
                                                                  {"link_codigo", base + "codigo.php"},
                                                                  {"link_general", base + "busqueda.php"},
                                                                  {"link_captar", base + "captar.php"}}}),
                                                EndpointConsumer::WorkLinks);
        return ServiceClient(HttpClient(server.caFile().string()), *endpoints);
    }
};

} // namespace

// The id_mls shown for `typed` by agent `agent` over `records`, or "" for none.
std::string shown(const std::vector<Json>& records, const std::string& typed, long long agent) {
    auto code = typedPublicCode(typed);
    if (!code)
        return "";
    PublicCodeMatch match(*code, agent);
    for (const auto& r : records)
        match.consider(*Listing::fromJson(r));
    return match.found() ? match.found()->mlsId() : "";
}

TEST(PublicCodeMatch, ReadsTheCodeAsAWholeNumber) {
    // QT-125 stands after 1-25 and would win for code 100 if its letters were dropped; it has no
    // code because the rest of its id is not a number.
    const std::vector<Json> records = {listing("1-25", "https://a/1", 25), listing("QT-125", "https://a/2", 25),
                                       listing("2-0", "https://a/3", 25), listing("7", "https://a/4", 25)};
    struct Case {
        const char* typed;
        long long agent;
        const char* expected;
    };
    // The agent subtracted is the one who searches, not the listing's own: for agent 31 the id
    // 1-25 has the code 125 - 31 = 94. Codes may be negative: 2-0 gives 20 - 25 = -5, and 7 gives
    // 7 - 25 = -18.
    for (const Case& c : {Case{"100", 25, "1-25"}, Case{"0100", 25, "1-25"}, Case{" 100 ", 25, "1-25"},
                          Case{"94", 31, "1-25"}, Case{"-5", 25, "2-0"}, Case{"-18", 25, "7"}, Case{"101", 25, ""},
                          Case{"10O", 25, ""}, Case{"", 25, ""}, Case{"1e2", 25, ""}, Case{"100.0", 25, ""}})
        EXPECT_EQ(shown(records, c.typed, c.agent), c.expected) << c.typed << " / agent " << c.agent;
}

TEST(PublicCodeMatch, TheLaterOfTwoListingsWithTheSameCodeWins) {
    // Both 1-25 and 12-5 reduce to 125 and so share the code 100. Swapping the records swaps the
    // answer, so the order of the inventory decides.
    EXPECT_EQ(shown({listing("1-25", "https://a/1", 25), listing("12-5", "https://a/2", 25)}, "100", 25), "12-5");
    EXPECT_EQ(shown({listing("12-5", "https://a/2", 25), listing("1-25", "https://a/1", 25)}, "100", 25), "1-25");
}

TEST_F(WorkLinksService, FindsTheListingBehindTheAgentsCodeWithItsCapturingAgent) {
    inventory = Json::array({listing("6-100", "https://habitat.example/a", 61),
                             listing("6-25", "https://habitat.example/b", 62), listing("6-26", "", 61)});
    // 0600 is read as 600, which is 625 - 25, the code of 6-25. The agent's id is given here as
    // text and further down as a number.
    auto found = findWorkLinks(client(), 6, Json("25"), "0600");
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(found->found);
    const std::string base = server.baseUrl();
    // The contact in the link is the agent who searches, 25, whereas the capturer below comes from
    // the listing's own id_agente, 62.
    EXPECT_EQ(found->detailLink, base + "detalle.php?id_contacto=25&id_mls=6-25");
    EXPECT_EQ(found->detailLinkWithoutAgent, base + "detalle.php?id_contacto=25&id_mls=6-25&data=0");
    EXPECT_EQ(found->original, "https://habitat.example/b");
    EXPECT_TRUE(found->showsCapturer);
    ASSERT_TRUE(found->capturer);
    EXPECT_EQ(found->capturer->name, "Iván"); // id "62" as text equals the listing's 62
    EXPECT_EQ(found->capturer->mobile, "314");
    EXPECT_EQ(lines.back(), "Numero de propiedades disponibles dentro de nuestra db para el grupo seleccionado: 3");

    // The last match has no page: nothing found, even though nothing else matches either.
    auto empty = findWorkLinks(client(), 6, 25, "601");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->found);
    // Neither an id nor a code: nothing found. Blank text: nothing downloaded either.
    auto typo = findWorkLinks(client(), 6, 25, "6OO");
    ASSERT_TRUE(typo);
    EXPECT_FALSE(typo->found);
    // Emptying the trace first makes the final check meaningful: a search that read the inventory
    // would have left its count line here.
    lines.clear();
    auto blank = findWorkLinks(client(), 6, 25, "  ");
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->found);
    EXPECT_TRUE(lines.empty());
}

// The id the tables show finds its listing as the code does; an id wins over another listing's code.
TEST(WorkLinkMatch, FindsByTheIdShownOrByTheCode) {
    // 32 stands after 7 and has the code 32 - 25 = 7. Typing 7 must still give the listing with
    // that id, although a later one matches by code.
    const std::vector<Json> records = {listing("1-100000", "https://a/1", 25), listing("7", "https://a/2", 25),
                                       listing("1-25", "https://a/3", 25), listing("32", "https://a/4", 25)};
    struct Case {
        const char* typed;
        const char* expected;
    };
    // 1099975 is 1100000 - 25, the code of 1-100000. "1-99" is neither an id in the list nor a
    // whole number, so it finds nothing.
    for (const Case& c : {Case{"1-100000", "1-100000"}, Case{" 1-100000 ", "1-100000"}, Case{"1099975", "1-100000"},
                          Case{"100", "1-25"}, Case{"7", "7"}, Case{"1-99", ""}, Case{"", ""}}) {
        WorkLinkMatch match(c.typed, 25);
        for (const auto& r : records)
            match.consider(*Listing::fromJson(r));
        EXPECT_EQ(match.found() ? match.found()->mlsId() : "", c.expected) << c.typed;
    }
}

TEST_F(WorkLinksService, OtherGroupsHaveNoCapturingAgentAndFailuresAreErrors) {
    inventory = Json::array({listing("3-125", "https://x/3", 25)});
    // Group 3 reuses the same inventory path, so only the group number differs from the group 6
    // search, which does show a capturer.
    groups.push_back(Json{{"id", 3}, {"link_json", server.baseUrl() + "inventario_6.txt"}, {"token", kFernetKey}});
    auto found = findWorkLinks(client(), 3, 25, "3100");
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_TRUE(found->found);
    EXPECT_FALSE(found->showsCapturer);

    auto noGroup = findWorkLinks(client(), 4, 25, "3100");
    ASSERT_FALSE(noGroup);
    EXPECT_EQ(noGroup.error().code, "no_group");
    // From here the server encrypts with a key other than the token in the group's record, so
    // decryption fails and the call must return an error, not an empty result.
    inventoryKey = base64::encodeUrlSafe(std::string(32, 'w'));
    auto wrongKey = findWorkLinks(client(), 3, 25, "3100");
    EXPECT_FALSE(wrongKey);
}

TEST(GeneralLinks, CarryTheAgentAsContact) {
    auto endpoints = Endpoints::fromRecords(Json::array({Json{{"link_base", "https://s/"},
                                                              {"link_upload", "https://s/u/"},
                                                              {"link_detalle", "https://s/d"},
                                                              {"link_codigo", "https://s/c"},
                                                              {"link_general", "https://s/g"},
                                                              {"link_captar", "https://s/k"}}}),
                                            EndpointConsumer::WorkLinks);
    ASSERT_TRUE(endpoints);
    // The agent is added as id_contacto to the search, code and capture links. The shortener
    // address is passed through unchanged.
    auto links = generalLinks(*endpoints, 25, "https://acortar.example/");
    ASSERT_TRUE(links);
    EXPECT_EQ(links->generalSearch, "https://s/g?id_contacto=25");
    EXPECT_EQ(links->shortener, "https://acortar.example/");
    EXPECT_EQ(links->codeSearch, "https://s/c?id_contacto=25");
    EXPECT_EQ(links->ownerCapture, "https://s/k?id_contacto=25");
}
