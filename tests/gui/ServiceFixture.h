#pragma once

#include "service/Wrappings.h"

#include "TempDir.h"
#include "TlsServer.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace torvela::test {

// A small HTTPS service on loopback with exactly the records a case needs: the endpoints record
// (pointing at itself), the account directory, the announcements and the new-account call. Cases
// change the records between attempts; every request reads them afresh.
class ServiceFixture {
public:
    ServiceFixture();

    std::string baseUrl() const { return m_server.baseUrl(); }
    std::string caFile() const { return m_server.caFile().string(); }

    // Adds an account record (every field the program reads) with a bcrypt hash of `password`;
    // `overrides` replaces or removes (null) fields. Returns the record's key.
    std::string addAccount(long long id, const std::string& username, const std::string& password,
                           const std::string& name, const Json& overrides = Json::object());
    void setUsers(Json directory);
    Json users() const;
    void setAnnouncements(Json announcements);
    // Points link_base of the endpoints record elsewhere (for network failures of later calls).
    void setLinkBase(std::string url);
    // Answers every call with HTTP 500 while set.
    void setBroken(bool broken);

    int usersFetches() const;
    // The new-account calls received, each as its query parameters.
    std::vector<std::map<std::string, std::string>> inserts() const;

private:
    TempDir m_certs;
    TlsServer m_server;
    mutable std::mutex m_mutex;
    Json m_users = Json::object();
    Json m_announcements = Json::array();
    std::string m_linkBase;
    bool m_broken = false;
    int m_usersFetches = 0;
    long long m_nextId = 1000;
    std::vector<std::map<std::string, std::string>> m_inserts;
};

} // namespace torvela::test
