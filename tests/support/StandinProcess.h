#pragma once

#include "TempDir.h"
#include "service/HttpClient.h"
#include "service/Wrappings.h"
#include "util/Settings.h"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace torvela::test {

// The built stand-in service, started as `torvela-standin serve --data DIR --port 0 [extra args]`
// on a free port. The constructor returns once the service listens (it reads the service's first
// output line); the destructor stops it. Failures to start throw std::runtime_error.
class StandinProcess {
public:
    // Data in a fresh temporary folder, removed afterwards.
    explicit StandinProcess(std::vector<std::string> extraArgs = {});
    // Data in `dataDir`, which is kept (a second process can reuse it).
    StandinProcess(std::filesystem::path dataDir, std::vector<std::string> extraArgs);
    // `program` instead of the built stand-in (an installed one), data in `dataDir`, which is kept.
    StandinProcess(std::filesystem::path program, std::filesystem::path dataDir, std::vector<std::string> extraArgs);
    ~StandinProcess();
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    const std::string& baseUrl() const { return m_baseUrl; }
    std::string bootstrapUrl() const { return m_baseUrl + "assets/functions/links_publicacion.php"; }
    const std::filesystem::path& caFile() const { return m_caFile; }
    const std::string& demoEmail() const { return m_demoEmail; }
    const std::string& demoPassword() const { return m_demoPassword; }
    const std::filesystem::path& dataDir() const { return m_dataDir; }
    pid_t pid() const { return m_pid; }
    // The `settings` object of the first line: setting keys and values that use this stand-in.
    const Json& settings() const { return m_settings; }
    // Sets `settings` for a publishing run against this stand-in in headless Chromium (the
    // service, its CA, its pages, Chrome's pin and flags, a fresh profile) at `pauseScale`.
    void configureHeadlessRun(Settings& settings, std::string_view pauseScale) const;
    // An HTTP client that trusts the stand-in's CA.
    HttpClient client() const { return HttpClient(m_caFile.string()); }

    // The control call: {{"fault", "slow"}, {"path", "users.php"}} switches a fault on,
    // {{"clear", "1"}} switches every fault off. Throws when the stand-in refuses.
    void control(const HttpClient::Params& params) const;

    // Stops the service (SIGTERM, then SIGKILL after a grace period). Idempotent.
    void stop();

private:
    void start(const std::vector<std::string>& extraArgs);

    std::unique_ptr<TempDir> m_ownDir;
    std::filesystem::path m_program;
    std::filesystem::path m_dataDir;
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_baseUrl;
    std::filesystem::path m_caFile;
    std::string m_demoEmail;
    std::string m_demoPassword;
    Json m_settings = Json::object();
};

} // namespace torvela::test
