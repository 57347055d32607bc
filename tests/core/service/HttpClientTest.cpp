/*
 * Runs HttpClient against a local TLS server to pin down certificate trust, status and length
 * reporting, query encoding, timeouts and the permitted schemes. The fixture registers its routes
 * and starts the server before each test body, and the post route copies what it received into
 * members that the test reads once the call has returned. A transfer that fails gives an error,
 * while an HTTP status such as 404 is still a successful result.
 */
#include "service/HttpClient.h"

#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace torvela;

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = m_server.server();
        s.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hola", "text/plain"); });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no", "text/plain");
        });
        s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
            // A chunked answer carries no Content-Length, which is what the length test needs;
            // done() ends the body.
            res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
                sink.write("abc", 3);
                sink.done();
                return true;
            });
        });
        s.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                // The offset is the number of body bytes sent so far. The first call sends one
                // byte, so the answer has begun when the second call goes quiet for 2.5 seconds.
                if (offset == 0) {
                    sink.write("a", 1);
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                sink.done();
                return true;
            });
        });
        s.Get("/to-file-scheme", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/hostname");
        });
        s.Post("/post", [this](const httplib::Request& req, httplib::Response& res) {
            // The target is the raw request line part, still percent-encoded, so the test sees the
            // exact encoding and not the decoded parameters.
            m_query = req.target.substr(req.target.find('?') + 1);
            m_bodySize = req.body.size();
            res.set_content("ok", "text/plain");
        });
        m_server.start();
    }

    test::TempDir m_dir;
    // Must stay below m_dir, whose path it takes: members are built in order of declaration and
    // destroyed in reverse, so the server goes before its folder.
    test::TlsServer m_server{m_dir.path()};
    std::string m_query;
    // Starts away from zero, so that a zero afterwards proves the handler ran and saw an empty
    // body.
    size_t m_bodySize = 99;
};

TEST_F(HttpClientTest, CertificateIsCheckedAgainstTheExtraCa) {
    HttpClient trusting(m_server.caFile().string());
    auto ok = trusting.get(m_server.baseUrl() + "hello");
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "hola");
    EXPECT_EQ(ok->contentLength, 4);

    // Without the extra CA file the same server is refused, so the success above came from that
    // file.
    HttpClient plain;
    EXPECT_FALSE(plain.get(m_server.baseUrl() + "hello"));
}

// The trusted certificates are read once per process; a CA file replaced on disk is read anew,
// also by a client that has already made connections.
TEST_F(HttpClientTest, ReplacedCaFileIsTrustedInstead) {
    const auto ca = m_dir / "extra-ca.pem";
    std::filesystem::copy_file(m_server.caFile(), ca);
    HttpClient client(ca.string());
    ASSERT_TRUE(client.get(m_server.baseUrl() + "hello"));

    test::TempDir otherDir;
    test::TlsServer other(otherDir.path());
    other.server().Get("/hello",
                       [](const httplib::Request&, httplib::Response& res) { res.set_content("otro", "text/plain"); });
    other.start();
    EXPECT_FALSE(client.get(other.baseUrl() + "hello")) << "another CA is not trusted yet";

    std::filesystem::copy_file(other.caFile(), ca, std::filesystem::copy_options::overwrite_existing);
    // Moves the modification time on by a second, so that it differs from the first copy's even
    // where file times are coarse.
    std::filesystem::last_write_time(ca, std::filesystem::last_write_time(ca) + std::chrono::seconds(1));
    auto answer = client.get(other.baseUrl() + "hello");
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->body, "otro");
}

TEST_F(HttpClientTest, StatusAndContentLengthAreReported) {
    HttpClient http(m_server.caFile().string());
    auto missing = http.get(m_server.baseUrl() + "missing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    auto file = m_dir / "out.bin";
    auto chunked = http.getToFile(m_server.baseUrl() + "chunked", file);
    ASSERT_TRUE(chunked);
    // No announced length is reported as absent, not as zero.
    EXPECT_FALSE(chunked->contentLength.has_value());
    EXPECT_EQ(test::readFile(file), "abc");
}

TEST_F(HttpClientTest, PostSendsEveryParameterEncodedInTheQueryAndAnEmptyBody) {
    HttpClient http(m_server.caFile().string());
    auto r = http.post(m_server.baseUrl() + "post", {{"mail", "a+b@c.co"}, {"name", "José Núñez"}, {"x", "&=?/ "}});
    ASSERT_TRUE(r);
    // Parameters keep their order. A space becomes %20 and a plus sign %2B, so the two cannot be
    // confused, and é is encoded as its two UTF-8 bytes, C3 and A9.
    EXPECT_EQ(m_query, "mail=a%2Bb%40c.co&name=Jos%C3%A9%20N%C3%BA%C3%B1ez&x=%26%3D%3F%2F%20");
    EXPECT_EQ(m_bodySize, 0u);
}

TEST_F(HttpClientTest, StalledTransferTimesOut) {
    // The 2500 ms pause of the stall route is longer than both limits given here, so the client
    // has to give up before the server finishes.
    HttpClient http(m_server.caFile().string(), HttpOptions{std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)});
    auto r = http.get(m_server.baseUrl() + "stall");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "timeout");
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreFetchedRedirectsIncluded) {
    HttpClient http(m_server.caFile().string());
    EXPECT_FALSE(http.get("file:///etc/hostname"));
    EXPECT_FALSE(http.get("ftp://127.0.0.1/x"));
    // The first address is an allowed one, so this passes only if the scheme is checked again for
    // the redirect's target.
    EXPECT_FALSE(http.get(m_server.baseUrl() + "to-file-scheme"));
}

TEST(HttpClientNetwork, RefusedConnectionIsAnError) {
    HttpClient http;
    // Port 1 on loopback: nothing listens there.
    auto r = http.get("http://127.0.0.1:1/");
    EXPECT_FALSE(r);
}
