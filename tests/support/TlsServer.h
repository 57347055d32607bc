#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace torvela::test {

// An HTTPS server on 127.0.0.1 at a free port, with a certificate from a private CA made for
// the test. Register handlers on server() before start().
class TlsServer {
public:
    explicit TlsServer(const std::filesystem::path& certDir);
    ~TlsServer();

    httplib::SSLServer& server() { return *m_server; }
    void start();
    int port() const { return m_port; }
    std::string baseUrl() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/"; }
    const std::filesystem::path& caFile() const { return m_caFile; }

private:
    std::unique_ptr<httplib::SSLServer> m_server;
    std::filesystem::path m_caFile;
    std::thread m_thread;
    int m_port = 0;
};

} // namespace torvela::test
