/*
 * Starts the service as a child process, learns its address and credentials from one line of JSON
 * on its stdout, and ends it again. Each constructor settles the program and data folder and then
 * calls start(), which fills the remaining members from that line. The control call and the
 * settings helper rely on those members, so they work only after a successful start. stop() serves
 * both the destructor and the failure paths of start().
 */
#include "StandinProcess.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace torvela::test {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(120);

} // namespace

// The service gets a subfolder of the temporary folder. The destructor's body stops the process
// before the member that owns the folder is destroyed, so nothing is being written while it is
// removed.
StandinProcess::StandinProcess(std::vector<std::string> extraArgs)
    : m_ownDir(std::make_unique<TempDir>()), m_program(TORVELA_STANDIN_PATH) {
    m_dataDir = m_ownDir->path() / "standin";
    start(extraArgs);
}

StandinProcess::StandinProcess(std::filesystem::path dataDir, std::vector<std::string> extraArgs)
    : m_program(TORVELA_STANDIN_PATH), m_dataDir(std::move(dataDir)) {
    start(extraArgs);
}

StandinProcess::StandinProcess(std::filesystem::path program, std::filesystem::path dataDir,
                               std::vector<std::string> extraArgs)
    : m_program(std::move(program)), m_dataDir(std::move(dataDir)) {
    start(extraArgs);
}

StandinProcess::~StandinProcess() {
    stop();
}

void StandinProcess::start(const std::vector<std::string>& extraArgs) {
    // Port 0 lets the system choose a free port; the actual one comes back in base_url.
    std::vector<std::string> args = {m_program.string(), "serve", "--data", m_dataDir.string(), "--port", "0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec leaves the child only its stdout copy, so end of file arrives when the service
    // ends. Stderr is not redirected and goes where the test's own goes.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    m_stdout = pipeFds[0];
    if (rc != 0) {
        // Marks that there is no child, so that stop() will not signal or wait for anything.
        m_pid = -1;
        throw std::runtime_error("cannot start " + m_program.string());
    }

    // The first line announces the service; anything else before it is a failure to start.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // A read may bring only part of the line, so pieces are gathered until a newline appears,
    // under one deadline for all of them.
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{m_stdout, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            // An exception from a constructor means the destructor will not run, so the child has
            // to be stopped here before throwing.
            stop();
            throw std::runtime_error("the stand-in did not announce itself in time");
        }
        char buf[4096];
        const ssize_t n = ::read(m_stdout, buf, sizeof buf);
        if (n <= 0) {
            stop();
            throw std::runtime_error("the stand-in ended before listening (see its error output)");
        }
        line.append(buf, static_cast<size_t>(n));
    }
    // Drops the newline and whatever was read after it.
    line.resize(line.find('\n'));
    // With exceptions turned off, a line that is not JSON gives a discarded value, so it can be
    // reported below with its text.
    const auto ready = nlohmann::json::parse(line, nullptr, false);
    if (ready.is_discarded() || !ready.is_object() || !ready.contains("base_url")) {
        stop();
        throw std::runtime_error("unexpected first line from the stand-in: " + line);
    }
    m_baseUrl = ready["base_url"].get<std::string>();
    m_caFile = ready["ca"].get<std::string>();
    m_demoEmail = ready["demo_email"].get<std::string>();
    m_demoPassword = ready["demo_password"].get<std::string>();
    // The folder as the service reports it replaces the one passed on the command line.
    m_dataDir = ready["data"].get<std::string>();
    // Without this object m_settings stays empty, and configureHeadlessRun() will then throw on
    // its first lookup.
    if (ready.contains("settings") && ready["settings"].is_object())
        m_settings = Json(ready["settings"]);
}

void StandinProcess::control(const HttpClient::Params& params) const {
    // A plain httplib client trusting only the stand-in's CA: quicker than a full client per call.
    httplib::SSLClient cli("127.0.0.1", std::stoi(m_baseUrl.substr(m_baseUrl.rfind(':') + 1)));
    cli.set_ca_cert_path(m_caFile.c_str());
    cli.enable_server_certificate_verification(true);
    auto response = cli.Post(HttpClient::withQuery("/__control", params).c_str());
    // No response at all means a connection or TLS error; a refusal by the service arrives as a
    // status other than 200.
    if (!response)
        throw std::runtime_error("control call failed: " + httplib::to_string(response.error()));
    if (response->status != 200)
        throw std::runtime_error("control call refused: " + response->body);
}

void StandinProcess::stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        bool ended = false;
        // Polls up to 500 times at 10 ms, about five seconds, before turning to SIGKILL. The wait
        // after SIGKILL may block, as that signal cannot be ignored.
        for (int i = 0; i < 500 && !ended; ++i) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
                ended = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        // Resetting the pid and, below, the descriptor makes a second call do nothing, and keeps a
        // reused number from being signalled or closed.
        m_pid = -1;
    }
    if (m_stdout >= 0) {
        ::close(m_stdout);
        m_stdout = -1;
    }
}

void StandinProcess::configureHeadlessRun(Settings& settings, std::string_view pauseScale) const {
    // at() throws when the service did not announce one of these keys, so a run cannot begin half
    // configured.
    for (const char* key : {"service_base_url", "ca_bundle", "facebook_host"})
        settings.set(key, m_settings.at(key).get<std::string>());
    settings.set("chrome_binary", "chromium");
    // The leading space separates these flags from the ones the service supplied.
    settings.set("chrome_args", m_settings.at("chrome_args").get<std::string>() +
                                    " --headless --no-sandbox --disable-gpu --no-first-run "
                                    "--disable-background-networking --disable-component-update "
                                    "--disable-sync --disable-dev-shm-usage");
    settings.set("pause_scale", std::string(pauseScale));
    // Tests of one process after another share account ids and often the user's data folder: each
    // run in a fresh profile, as before profiles were kept per account.
    settings.set("chrome_profile_dir", "fresh");
}

} // namespace torvela::test
