/*
 * Serves account, announcement and endpoint records over HTTPS from handlers that run while the
 * test thread changes those records. Each handler is wrapped so that one mutex is held and the
 * failure switch is checked before its body runs, and the setters and getters take the same mutex.
 * The new-account call adds to the directory that the users call returns, so a later fetch shows
 * the new record. Handlers are registered before the server starts, so no request can arrive ahead
 * of its route.
 */
#include "ServiceFixture.h"

#include "account/Bcrypt.h"

namespace torvela::test {

ServiceFixture::ServiceFixture() : m_server(m_certs.path()) {
    auto& s = m_server.server();
    // The lock lasts for the whole body, so a body must use the members directly: calling users()
    // or another locking method from inside would lock a non-recursive mutex twice. `body` is
    // captured by copy because the handler outlives the constructor.
    auto guarded = [this](auto body) {
        return [this, body](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            // Checked before the body, so a call answered with 500 is neither counted as a fetch
            // nor recorded as an insert.
            if (m_broken) {
                res.status = 500;
                res.set_content("fallo", "text/plain");
                return;
            }
            body(req, res);
        };
    };
    s.Get("/assets/functions/links_publicacion.php", guarded([this](const httplib::Request&, httplib::Response& res) {
              const std::string base = m_linkBase.empty() ? m_server.baseUrl() : m_linkBase;
              Json record = {{"link_base", base},
                             {"link_upload", base + "upload/"},
                             {"link_images", base + "images/"},
                             {"link_detalle", base + "detalle.php"},
                             {"link_codigo", base + "codigo.php"},
                             {"link_general", base + "general.php"},
                             {"link_captar", base + "captar.php"}};
              res.set_content(encodeEnvelope(Json::array({record})), "text/plain");
          }));
    s.Get("/assets/functions/users.php", guarded([this](const httplib::Request&, httplib::Response& res) {
              ++m_usersFetches;
              res.set_content(encodeEnvelope(m_users), "text/plain");
          }));
    s.Get("/assets/functions/anuncios.php", guarded([this](const httplib::Request&, httplib::Response& res) {
              res.set_content(encodeEnvelope(m_announcements), "text/plain");
          }));
    s.Post("/assets/functions/inserta_agente.php", guarded([this](const httplib::Request& req, httplib::Response& res) {
               std::map<std::string, std::string> params;
               // A parameter sent twice keeps the value that comes last in the iteration.
               for (const auto& [key, value] : req.params)
                   params[key] = value;
               // Recorded ahead of the duplicate check, so inserts() also holds the calls that
               // were refused.
               m_inserts.push_back(params);
               // A taken username gets the text "error", leaving the directory and the next id
               // alone. A record without a username yields null, which equals no string.
               for (const auto& [key, record] : m_users.items())
                   if (record.value("username", Json()) == params["username"]) {
                       res.set_content("error", "text/plain");
                       return;
                   }
               // The first accepted call gets 1000, the next 1001. The decimal key cannot clash
               // with the "u1" style of addAccount.
               const long long id = m_nextId++;
               m_users[std::to_string(id)] =
                   Json{{"id", id}, {"username", params["username"]}, {"password", params["password"]}};
               res.set_content(std::to_string(id), "text/plain");
           }));
    m_server.start();
}

std::string ServiceFixture::addAccount(long long id, const std::string& username, const std::string& password,
                                       const std::string& name, const Json& overrides) {
    // A low cost keeps the fixture quick; verification reads the cost from the hash.
    auto salt = bcrypt::gensalt(4);
    auto hash = bcrypt::hashpw(password, *salt);
    Json record = {{"id", id},
                   {"username", username},
                   {"password", *hash},
                   {"NombreAgente", name},
                   {"direccion", "Calle 10 # 20-30"},
                   {"cedula", "1020304050"},
                   {"cel", "3001234567"},
                   {"mail", username},
                   {"ImageUser", "avatar_" + std::to_string(id) + ".jpg"},
                   {"id_region", 5},
                   {"id_city", 101},
                   {"id_agente", id + 100},
                   {"id_grupo", 2},
                   {"id_subgrupo", 0},
                   {"grupos", Json::array({2, 9})},
                   {"Adicional", ""},
                   {"fecha_activacion", "2026-01-01"},
                   {"fecha_suspension", "2026-12-31"}};
    // Applied after the defaults, so an override can also add a field that they lack.
    for (const auto& [key, value] : overrides.items()) {
        if (value.is_null())
            record.erase(key);
        else
            record[key] = value;
    }
    std::lock_guard lock(m_mutex);
    // Numbered by the directory's size: the first account in an empty directory becomes "u1".
    // Accounts added by insert calls count too.
    std::string key = "u" + std::to_string(m_users.size() + 1);
    m_users[key] = record;
    return key;
}

// Replaces the whole directory, while the fetch count, the recorded inserts and the next id carry
// on.
void ServiceFixture::setUsers(Json directory) {
    std::lock_guard lock(m_mutex);
    m_users = std::move(directory);
}

Json ServiceFixture::users() const {
    std::lock_guard lock(m_mutex);
    return m_users;
}

void ServiceFixture::setAnnouncements(Json announcements) {
    std::lock_guard lock(m_mutex);
    m_announcements = std::move(announcements);
}

void ServiceFixture::setLinkBase(std::string url) {
    std::lock_guard lock(m_mutex);
    m_linkBase = std::move(url);
}

void ServiceFixture::setBroken(bool broken) {
    std::lock_guard lock(m_mutex);
    m_broken = broken;
}

// Runs from construction without a reset, so a case that looks at one step compares the figures
// before and after it.
int ServiceFixture::usersFetches() const {
    std::lock_guard lock(m_mutex);
    return m_usersFetches;
}

std::vector<std::map<std::string, std::string>> ServiceFixture::inserts() const {
    std::lock_guard lock(m_mutex);
    return m_inserts;
}

} // namespace torvela::test
