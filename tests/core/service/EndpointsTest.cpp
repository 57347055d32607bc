/*
 * Checks how endpoint records from the service become a table of addresses for one consumer, and
 * how ServiceClient works from that table. Three tests hand JSON arrays straight to
 * Endpoints::fromRecords; the last serves an encoded envelope over local TLS, fetches it and
 * drives a client with the result. A record that lacks a needed key is refused at once, while an
 * empty array is accepted and fails only when an address is first used.
 */
#include "service/Endpoints.h"
#include "service/ServiceClient.h"

#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

using namespace torvela;

namespace {
// Puts the tag into all seven links, so that a test can tell from an address which record it came
// from.
Json record(const std::string& tag) {
    return Json{{"link_base", "https://" + tag + "/"},          {"link_upload", "https://" + tag + "/up/"},
                {"link_images", "https://" + tag + "/img/"},    {"link_detalle", "https://" + tag + "/d"},
                {"link_codigo", "https://" + tag + "/c"},       {"link_general", "https://" + tag + "/g"},
                {"link_captar", "https://" + tag + "/k"}};
}
} // namespace

TEST(Endpoints, LastRecordWinsForEveryConsumer) {
    Json records = Json::array({record("first"), record("second")});
    for (auto consumer : {EndpointConsumer::SignIn, EndpointConsumer::MainWindow, EndpointConsumer::Profile,
                          EndpointConsumer::Publish, EndpointConsumer::PublishingRun, EndpointConsumer::WorkLinks,
                          EndpointConsumer::SignUp}) {
        auto e = Endpoints::fromRecords(records, consumer);
        ASSERT_TRUE(e);
        for (const auto& key : endpointKeys(consumer))
            EXPECT_NE(e->get(key)->find("second"), std::string::npos) << key;
        // Equal sizes show that keys outside the consumer's own list are not carried along.
        EXPECT_EQ(e->values().size(), endpointKeys(consumer).size());
    }
}

TEST(Endpoints, MissingKeyFailsOnlyTheConsumersThatReadIt) {
    Json r = record("x");
    // WorkLinks reads this key and SignIn does not, so the same record must fail for one and pass
    // for the other.
    r.erase("link_detalle");
    Json records = Json::array({r});
    EXPECT_TRUE(Endpoints::fromRecords(records, EndpointConsumer::SignIn));
    EXPECT_FALSE(Endpoints::fromRecords(records, EndpointConsumer::WorkLinks));
}

TEST(Endpoints, EmptyArrayLeavesNoAddressesAndTheFirstCallFails) {
    auto e = Endpoints::fromRecords(Json::array(), EndpointConsumer::SignIn);
    ASSERT_TRUE(e);
    ServiceClient client(HttpClient(), *e);
    auto users = client.users();
    ASSERT_FALSE(users);
    EXPECT_NE(users.error().message.find("link_base"), std::string::npos);
}

TEST(Endpoints, FetchedOverHttpsAndTheCatalogueAppendsRelativePaths) {
    test::TempDir dir;
    test::TlsServer server(dir.path());
    std::string seenPath;
    server.server().Get("/assets/functions/links_publicacion.php", [&](const httplib::Request&, httplib::Response& res) {
        // The last record has just the three keys that SignIn needs. The port is read when the
        // request arrives, not when the route is registered.
        Json recs = Json::array({record("ignored"), Json{{"link_base", "https://127.0.0.1:" + std::to_string(server.port()) + "/"},
                                                         {"link_upload", "u/"},
                                                         {"link_images", "i/"}}});
        res.set_content(encodeEnvelope(recs), "text/plain");
    });
    server.server().Get("/assets/functions/users.php", [&](const httplib::Request& req, httplib::Response& res) {
        seenPath = req.path;
        res.set_content(encodeEnvelope(Json{{"5", {{"username", "a@b.co"}}}}), "text/plain");
    });
    server.start();
    HttpClient http(server.caFile().string());
    auto e = Endpoints::fetch(http, server.baseUrl() + "assets/functions/links_publicacion.php", EndpointConsumer::SignIn);
    ASSERT_TRUE(e) << e.error().message;
    // A relative value is kept as it came, not resolved against link_base.
    EXPECT_EQ(*e->get("link_upload"), "u/");
    ServiceClient client(http, *e);
    auto users = client.users();
    ASSERT_TRUE(users) << users.error().message;
    EXPECT_EQ((*users)["5"]["username"], "a@b.co");
    // The photo address is the images prefix plus the path, so "i/" and "a/b.jpg" give "i/a/b.jpg"
    // with no base in front.
    EXPECT_EQ(*client.photoUrl("a/b.jpg"), "i/a/b.jpg");
}
