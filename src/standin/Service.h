#pragma once

#include "service/Wrappings.h"
#include "standin/DataFolder.h"
#include "standin/Faults.h"
#include "standin/ServiceData.h"

#include <httplib.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace torvela::standin {

struct ServiceOptions {
    std::filesystem::path dataDir;
    std::uint64_t seed = 1;
    std::string baseUrl; // ends with a slash
    std::string demoPassword;
    std::string today; // YYYY-MM-DD
    bool verbose = false;
};

// The stand-in's answers to every call of the service's catalogue. What arrives by POST is kept in
// the data folder (one JSON line per call) and applied to the account directory, so that a new
// account can sign in and a profile change shows in the directory.
class Service {
public:
    using Params = std::vector<std::pair<std::string, std::string>>;

    explicit Service(ServiceOptions options);

    // Builds the account directory and applies the POSTs kept from earlier runs.
    Result<void> load();
    void install(httplib::Server& server);

    FaultSwitches& faults() { return m_faults; }
    Json accounts() const;

    // The parameters of a request's query string, in the order they came, decoded.
    static Params queryParams(const std::string& target);

    // Requests of this process being answered: begun (routing started) and their answer not yet
    // written. A stop waits for these, and not for kept-alive connections that sit idle.
    static int requestsUnderWay();

private:
    struct Answer {
        int status;
        std::string body;
    };

    void sendEnvelope(const httplib::Request& req, httplib::Response& res, const Json& value) const;
    void sendFile(httplib::Response& res, const std::filesystem::path& file, const char* contentType) const;
    void sendPage(httplib::Response& res, const std::string& title, const std::string& body) const;

    void photo(const httplib::Request& req, httplib::Response& res) const;
    void control(const httplib::Request& req, httplib::Response& res);

    // The POSTs, shared by the live calls and the replay at start; the caller holds m_mutex.
    Answer updateProfile(const Params& params);
    Answer insertAccount(const Params& params);
    void keep(const std::filesystem::path& file, const std::string& endpoint, const Params& params,
              std::size_t bodySize, const Answer& answer);

    Json tokenListFor(std::string_view path) const;
    Json groupRecordsFor(std::string_view path) const;

    ServiceOptions m_options;
    DataLayout m_layout;
    Addresses m_at;
    FaultSwitches m_faults;
    mutable std::mutex m_mutex;
    Json m_accounts; // array of account records, in the directory's order
    long long m_nextSeq = 1;
};

} // namespace torvela::standin
