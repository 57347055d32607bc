/*
 * Runs an HTTPS server on a background thread for the lifetime of the object. The constructor
 * prepares the certificates and the server, start() binds and launches the thread, and the
 * destructor stops the server before joining.
 */
#include "TlsServer.h"

#include "standin/Certificates.h"

#include <chrono>
#include <stdexcept>

namespace torvela::test {

TlsServer::TlsServer(const std::filesystem::path& certDir) {
    auto files = standin::ensureCertificates(certDir);
    if (!files)
        throw std::runtime_error(files.error().message);
    m_caFile = files->caCert;
    m_server = std::make_unique<httplib::SSLServer>(files->serverCert.c_str(), files->serverKey.c_str());
    // Clients keep connections alive; closing after each answer lets stop() return at once.
    m_server->set_keep_alive_max_count(1);
}

TlsServer::~TlsServer() {
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

void TlsServer::start() {
    // Binding comes before the thread starts, so the port is known when start() returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Waits for the accept loop, so that a stop() right afterwards meets a running server.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

} // namespace torvela::test
