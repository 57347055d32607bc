// torvela-standin: a local stand-in for the Torvela web service on loopback.
#include "standin/Certificates.h"
#include "standin/DataFolder.h"
#include "standin/Demo.h"
#include "standin/Faults.h"
#include "standin/MobilePages.h"
#include "standin/Service.h"
#include "util/Paths.h"
#include "util/Platform.h"

#include <httplib.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>

namespace {

using namespace torvela;
using namespace torvela::standin;

constexpr const char* kUsage =
    "uso:\n"
    "  torvela-standin serve --data DIR [--port N] [--seed S] [--listings N] [--demo-password P]\n"
    "                        [--fault FALLO]... [--regenerate] [--verbose]\n"
    "  torvela-standin generate --data DIR [--seed S] [--listings N] [--base-url URL]\n"
    "  torvela-standin demo [--data DIR] [--port N] [--program TORVELA] [las opciones de serve]\n"
    "  torvela-standin certs DIR\n"
    "  torvela-standin --version\n"
    "demo: el servicio (datos por omisión en ~/.local/share/torvela/standin) y Torvela configurado para él.\n"
    "FALLO: NOMBRE[&path=TEXTO][&group=N][&delay_ms=MS], NOMBRE = slow | error500 | broken_envelope |\n"
    "      wrong_token | missing_photo | fb_missing | fb_late | fb_second_form | fb_autologin |\n"
    "      fb_publish_disabled | fb_checkpoint (las fb_ con &element=ELEMENTO[&count=N])\n"
    "La contraseña de la cuenta de demostración también se toma de TORVELA_STANDIN_DEMO_PASSWORD.\n";

constexpr const char* kDefaultDemoPassword = "demo1234";

struct Options {
    std::string command;
    std::filesystem::path data;
    int port = 8443;
    std::uint64_t seed = 1;
    std::size_t listings = 2000;
    std::string baseUrl;
    std::string demoPassword;
    std::filesystem::path program; // demo: the desktop program; empty: found beside this one
    std::vector<Fault> faults;
    bool regenerate = false;
    bool verbose = false;
};

int usage(const std::string& message = {}) {
    if (!message.empty())
        std::cerr << message << "\n";
    std::cerr << kUsage;
    return 2;
}

std::optional<unsigned long long> wholeArg(const std::string& text) {
    auto n = parseWholeId(text, "argumento");
    if (!n)
        return std::nullopt;
    return static_cast<unsigned long long>(*n);
}

// Returns an exit status when the arguments are wrong.
std::optional<int> parse(int argc, char** argv, Options& o) {
    if (argc < 2)
        return usage();
    o.command = argv[1];
    if (const char* env = std::getenv("TORVELA_STANDIN_DEMO_PASSWORD"); env && *env)
        o.demoPassword = env;
    else
        o.demoPassword = kDefaultDemoPassword;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--regenerate") {
            o.regenerate = true;
            continue;
        }
        if (arg == "--verbose") {
            o.verbose = true;
            continue;
        }
        auto v = value();
        if (!v)
            return usage("Falta el valor de " + arg);
        if (arg == "--data") {
            o.data = *v;
        } else if (arg == "--port") {
            auto n = wholeArg(*v);
            if (!n || *n > 65535)
                return usage("Puerto no válido: " + *v);
            o.port = static_cast<int>(*n);
        } else if (arg == "--seed") {
            auto n = wholeArg(*v);
            if (!n)
                return usage("Semilla no válida: " + *v);
            o.seed = *n;
        } else if (arg == "--listings") {
            auto n = wholeArg(*v);
            if (!n || *n > 5000000)
                return usage("Cantidad de inmuebles no válida: " + *v);
            o.listings = static_cast<std::size_t>(*n);
        } else if (arg == "--base-url") {
            o.baseUrl = *v;
            if (!o.baseUrl.ends_with("/"))
                o.baseUrl += "/";
        } else if (arg == "--demo-password") {
            o.demoPassword = *v;
        } else if (arg == "--program" && o.command == "demo") {
            o.program = *v;
        } else if (arg == "--fault") {
            auto fault = parseFault(*v);
            if (!fault)
                return usage(fault.error().message);
            o.faults.push_back(*fault);
        } else {
            return usage("Opción desconocida: " + arg);
        }
    }
    if (o.data.empty() && o.command == "demo")
        o.data = dataFolder() / "standin"; // the demo's data is the user's, wherever it starts from
    if (o.data.empty())
        return usage("Falta --data DIR");
    std::error_code ec;
    o.data = std::filesystem::absolute(o.data, ec);
    return std::nullopt;
}

void reportGeneration(const DataSummary& s, std::uint64_t seed) {
    if (s.reused)
        std::cerr << "Datos existentes reutilizados (" << s.listings << " inmuebles, semilla " << seed << ")\n";
    else
        std::cerr << "Generados " << s.listings << " inmuebles (semilla " << seed << ") en " << s.seconds << " s\n";
}

int generate(const Options& o) {
    DataOptions data{o.seed, o.listings, o.baseUrl.empty() ? "https://127.0.0.1:8443/" : o.baseUrl};
    auto summary = prepareData(o.data, data, true);
    if (!summary) {
        std::cerr << summary.error().message << "\n";
        return 1;
    }
    reportGeneration(*summary, o.seed);
    Json out = Json::object();
    out["data"] = o.data.string();
    out["listings"] = summary->listings;
    out["seconds"] = summary->seconds;
    out["inventory_bytes"] = summary->inventoryBytes;
    Json groups = Json::object();
    for (const auto& [id, n] : summary->perGroup)
        groups[std::to_string(id)] = n;
    out["groups"] = std::move(groups);
    std::cout << out.dump() << std::endl;
    return 0;
}

// Serves until SIGINT or SIGTERM; with `alongside`, only while it runs: it is called with the first
// line's object once the service listens, and its result is the exit status.
int serve(const Options& o, const std::function<int(const Json& ready)>& alongside = {}) {
    // One thread takes SIGINT and SIGTERM: before the service listens they end the process at once
    // (a long generation leaves no manifest, so the next start makes the data again); afterwards
    // they stop the server. Every thread started from here on inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::atomic<httplib::SSLServer*> live{nullptr};
    std::atomic<bool> stopping{false};
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        stopping = true;
        endDemoProgram(); // the demo's desktop program goes with the service
        httplib::SSLServer* server = live.load();
        if (!server)
            std::_Exit(0);
        server->stop();
        // The server's own end waits out every kept-alive connection (a second each), which a
        // client that keeps its connections, as ours do, holds open. End once the requests under
        // way are answered instead; if the server ends first, so does the process.
        while (Service::requestsUnderWay() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::_Exit(0);
    });
    waiter.detach();

    auto certs = ensureCertificates(o.data);
    if (!certs) {
        std::cerr << certs.error().message << "\n";
        return 1;
    }
    httplib::SSLServer server(certs->serverCert.c_str(), certs->serverKey.c_str());
    if (!server.is_valid()) {
        std::cerr << "No se pudo iniciar TLS con los certificados de " << o.data << "\n";
        return 1;
    }
    // httplib's default is SO_REUSEPORT, with which a second stand-in on the same port would
    // silently share its connections with the first; refuse the port instead.
    // TCP_NODELAY, as web servers set it and accepted connections inherit it: without it, the
    // answer on a reused connection waits 40 ms for the client's delayed acknowledgement.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    int port = o.port;
    if (port == 0)
        port = server.bind_to_any_port("127.0.0.1");
    else if (!server.bind_to_port("127.0.0.1", port))
        port = -1;
    if (port <= 0) {
        std::cerr << "No se pudo abrir el puerto " << o.port << " en 127.0.0.1\n";
        return 1;
    }
    const std::string baseUrl = "https://127.0.0.1:" + std::to_string(port) + "/";

    auto summary = prepareData(o.data, DataOptions{o.seed, o.listings, baseUrl}, o.regenerate);
    if (!summary) {
        std::cerr << summary.error().message << "\n";
        return 1;
    }
    reportGeneration(*summary, o.seed);

    Service service(ServiceOptions{o.data, o.seed, baseUrl, o.demoPassword, localDateToday(), o.verbose});
    if (auto loaded = service.load(); !loaded) {
        std::cerr << loaded.error().message << "\n";
        return 1;
    }
    for (const auto& fault : o.faults)
        service.faults().add(fault);
    service.install(server);
    MobilePages mobilePages(DataLayout{o.data}, service.faults());
    mobilePages.install(server);
    auto pin = publicKeyPin(certs->serverCert);
    if (!pin) {
        std::cerr << pin.error().message << "\n";
        return 1;
    }

    live = &server;
    std::thread listener([&server] { server.listen_after_bind(); });
    while (!server.is_running() && !stopping)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (stopping) {
        listener.join();
        return 0;
    }

    Json ready = Json::object();
    ready["base_url"] = baseUrl;
    ready["ca"] = certs->caCert.string();
    ready["demo_email"] = kDemoEmail;
    ready["demo_password"] = o.demoPassword;
    ready["data"] = o.data.string();
    // What a client sets to use this stand-in. Chrome trusts its pages through the server key's pin
    // alone; certificate errors of any other key still stop it.
    ready["settings"] = {{"service_base_url", baseUrl},
                         {"ca_bundle", certs->caCert.string()},
                         {"facebook_host", baseUrl.substr(0, baseUrl.size() - 1)},
                         {"chrome_args", "--ignore-certificate-errors-spki-list=" + *pin}};
    std::cout << ready.dump() << std::endl;
    std::cout << "Servicio de prueba de Torvela en " << baseUrl << "\n"
              << "Cuenta de demostración: " << kDemoEmail << " / " << o.demoPassword << "\n"
              << "Certificado de la CA: " << certs->caCert.string() << "\n"
              << "Datos: " << o.data.string() << " (" << summary->listings << " inmuebles)\n"
              << "Ctrl+C para terminar." << std::endl;

    if (!alongside) {
        listener.join(); // until a signal stops the server
        return 0;
    }
    const int status = alongside(ready);
    server.stop();
    listener.join();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "torvela-standin " << TORVELA_VERSION << "\n";
        return 0;
    }
    if (argc >= 3 && std::string(argv[1]) == "certs") {
        auto files = ensureCertificates(argv[2]);
        if (!files) {
            std::cerr << files.error().message << "\n";
            return 1;
        }
        std::cout << files->caCert.string() << "\n";
        return 0;
    }
    Options options;
    if (auto status = parse(argc, argv, options))
        return *status;
    if (options.command == "generate")
        return generate(options);
    if (options.command == "serve")
        return serve(options);
    if (options.command == "demo") {
        // The user's data folder, owner-only as the desktop program makes it.
        if (auto made = platform::createPrivateFolders(options.data); !made) {
            std::cerr << made.error().message << "\n";
            return 1;
        }
        return serve(options, [&options](const Json& ready) { return runDemo(ready, options.program); });
    }
    return usage("Orden desconocida: " + options.command);
}
