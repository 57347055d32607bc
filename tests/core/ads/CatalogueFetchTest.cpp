/*
 * Fetches the feature catalogue from a local TLS server and checks unsealing, refetching and the
 * two error codes. The fixture serves a passphrase and a sealed file from its own members, so a
 * test changes what the next fetch sees by calling seal() or assigning m_passphrase.
 */
#include "ads/FeatureCatalogue.h"
#include "service/ServiceClient.h"
#include "service/Wrappings.h"

#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace torvela;

namespace {
// seal() uses this constant, while the server hands out m_passphrase, which a test can make differ
// from it.
const std::string kPassphrase = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
}

class CatalogueFetch : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = m_server.server();
        // The handlers capture the fixture and read its members at request time, so changes made
        // after the server has started still take effect.
        s.Get("/admin/data/phrase_caracteristicas.env", [this](const httplib::Request&, httplib::Response& res) {
            ++m_passphraseFetches;
            res.set_content(m_passphrase, "text/plain");
        });
        s.Get("/admin/data/caracteristicas.json", [this](const httplib::Request&, httplib::Response& res) {
            // Nothing sealed yet means the file does not exist; MissingFileIsAFetchError relies on
            // this by never calling seal().
            if (m_sealed.empty()) {
                res.status = 404;
                return;
            }
            res.set_content(m_sealed, "application/octet-stream");
        });
        m_server.start();
        Json records = Json::array({{{"link_base", m_server.baseUrl()},
                                     {"link_upload", m_server.baseUrl() + "up/"},
                                     {"link_images", m_server.baseUrl() + "img/"}}});
        auto endpoints = Endpoints::fromRecords(records, EndpointConsumer::PublishingRun);
        ASSERT_TRUE(endpoints);
        // Built here because it needs the running server's address and certificate file, which is
        // why the member is optional.
        m_service.emplace(HttpClient(m_server.caFile().string()), *endpoints);
    }

    // The service seals ASCII JSON, every other character escaped.
    void seal(const Json& catalogue) {
        auto sealed = sealDataFile(catalogue.dump(-1, ' ', true), kPassphrase, std::string(16, 'i'));
        // On failure this leaves seal() alone, and the calling test continues with the previous
        // m_sealed.
        ASSERT_TRUE(sealed);
        m_sealed = *sealed;
    }

    // Declared before m_server, whose initializer takes its path; the directory is also destroyed
    // after the server for that reason.
    test::TempDir m_dir;
    test::TlsServer m_server{m_dir.path()};
    std::optional<ServiceClient> m_service;
    std::string m_passphrase = kPassphrase;
    std::string m_sealed;
    // Atomic because the handler increments it on a server thread while the test reads it.
    std::atomic<int> m_passphraseFetches{0};
};

TEST_F(CatalogueFetch, FetchedAnewAndUnsealedEveryTime) {
    seal(Json::array({{{"id", "1"}, {"Nombre", "Piscina"}}, {{"id", "2"}, {"Nombre", "Depósito"}}}));
    auto first = fetchFeatureCatalogue(*m_service);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ(first->at(1).name, "Depósito");

    seal(Json::array({{{"id", "9"}, {"Nombre", "Ascensor"}}}));
    auto second = fetchFeatureCatalogue(*m_service);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ(second->at(0).name, "Ascensor");
    // Two fetches of the catalogue must cause two of the passphrase, which shows that it is not
    // kept between calls.
    EXPECT_EQ(m_passphraseFetches.load(), 2);
}

TEST_F(CatalogueFetch, UnsealingFailureHasItsOwnCode) {
    seal(Json::array({{{"id", "1"}, {"Nombre", "Piscina"}}}));
    m_passphrase = kPassphrase + "\n"; // a passphrase file with a final line break is not a key
    auto r = fetchFeatureCatalogue(*m_service);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kUnsealErrorCode);
}

TEST_F(CatalogueFetch, MissingFileIsAFetchError) {
    auto r = fetchFeatureCatalogue(*m_service);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "catalogue");
}
