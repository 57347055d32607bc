/*
 * Builds the address of each service call, sends one HTTP request and turns the answer into a
 * body, a decoded JSON value or an error. The fixed paths go through address(), which takes their
 * base from m_endpoints; the GET calls then pass through getBody(), which checks the status, and
 * getEnvelope() adds the decoding. An error from an inner step is handed up unchanged. Nothing is
 * kept between calls, so they need no order.
 */
#include "service/ServiceClient.h"
#include "util/JsonDepth.h"

namespace torvela {

ServiceClient::ServiceClient(HttpClient http, Endpoints endpoints)
    : m_http(std::move(http)), m_endpoints(std::move(endpoints)) {}

// Joins the two texts exactly as they are and adds no slash, so the configured base has to end
// where `relative` begins. A base ending in "/app/" with "all_grupos.php" gives
// "/app/all_grupos.php".
Result<std::string> ServiceClient::address(std::string_view key, std::string_view relative) const {
    auto base = m_endpoints.get(key);
    if (!base)
        return base.error();
    return *base + std::string(relative);
}

Result<std::string> ServiceClient::getBody(const std::string& url) const {
    auto response = m_http.get(url);
    if (!response)
        return response.error();
    // HttpClient reports a 404 or a 500 as a successful transfer, so this test is what keeps an
    // error page from being decoded or unsealed as data.
    if (response->status < 200 || response->status >= 300)
        return makeError("status", "El servicio respondió con el estado " + std::to_string(response->status));
    // The response is local and ends here, so its body is moved out; a large inventory is not
    // copied.
    return std::move(response->body);
}

Result<Json> ServiceClient::getEnvelope(std::string_view relative) const {
    auto url = address("link_base", relative);
    if (!url)
        return url.error();
    auto body = getBody(*url);
    if (!body)
        return body.error();
    return decodeEnvelope(*body);
}

Result<std::string> ServiceClient::getRaw(std::string_view relative) const {
    auto url = address("link_base", relative);
    if (!url)
        return url.error();
    return getBody(*url);
}

Result<Json> ServiceClient::users() const {
    return getEnvelope("assets/functions/users.php");
}
Result<Json> ServiceClient::announcements() const {
    return getEnvelope("assets/functions/anuncios.php");
}
Result<Json> ServiceClient::tokens() const {
    return getEnvelope("assets/functions/get_tokens.php");
}
Result<Json> ServiceClient::agents() const {
    return getEnvelope("get_agentes.php");
}
Result<Json> ServiceClient::groups() const {
    return getEnvelope("all_grupos.php");
}

// A negative id is refused before any address is built; zero passes. Group 7 reads
// admin/data/properties_7.json, the same path that propertiesFileUrl() gives.
Result<std::string> ServiceClient::propertiesFile(long long group) const {
    if (group < 0)
        return makeError("id", "Identificador de grupo no válido");
    return getRaw("admin/data/properties_" + std::to_string(group) + ".json");
}

Result<std::string> ServiceClient::propertiesFileUrl(long long group) const {
    if (group < 0)
        return makeError("id", "Identificador de grupo no válido");
    return address("link_base", "admin/data/properties_" + std::to_string(group) + ".json");
}

Result<std::string> ServiceClient::featurePassphrase() const {
    return getRaw("admin/data/phrase_caracteristicas.env");
}
Result<std::string> ServiceClient::featureCatalogueFile() const {
    return getRaw("admin/data/caracteristicas.json");
}

Result<Json> ServiceClient::departments() const {
    auto body = getRaw("division_politica_colombia.json");
    if (!body)
        return body.error();
    Json value = parseJsonBounded(*body);
    // The bounded parser reports bad text through a discarded value, which has to be tested before
    // the value is used as the catalogue.
    if (value.is_discarded())
        return makeError("json", "El catálogo de departamentos no es JSON válido");
    return value;
}

// `linkJson` is already a whole URL, so it skips address(), but the status check of getBody()
// still applies.
Result<std::string> ServiceClient::groupInventoryToken(const std::string& linkJson) const {
    return getBody(linkJson);
}

Result<void> ServiceClient::updateProfile(const HttpClient::Params& params) const {
    auto url = address("link_base", "assets/functions/actualiza_usuario.php");
    if (!url)
        return url.error();
    auto response = m_http.post(*url, params);
    if (!response)
        return response.error();
    // Only 200 counts as success here; registerAgent() accepts any status from 200 to 299, so a
    // 204 fails this call and would pass that one.
    if (response->status != 200)
        return makeError("status", "El servicio respondió con el estado " + std::to_string(response->status));
    return {};
}

Result<std::string> ServiceClient::registerAgent(const HttpClient::Params& params) const {
    auto url = address("link_base", "assets/functions/inserta_agente.php");
    if (!url)
        return url.error();
    auto response = m_http.post(*url, params);
    if (!response)
        return response.error();
    if (response->status < 200 || response->status >= 300)
        return makeError("status", "El servicio respondió con el estado " + std::to_string(response->status));
    // A 2xx status alone does not mean the account exists: the body can be the text "error", which
    // the caller has to tell from an id.
    return std::move(response->body);
}

Result<std::string> ServiceClient::photoUrl(const std::string& relativePath) const {
    return address("link_images", relativePath);
}
Result<std::string> ServiceClient::pictureUrl(const std::string& imageUser) const {
    return address("link_upload", imageUser);
}
Result<std::string> ServiceClient::passwordRecoveryUrl() const {
    return address("link_base", "admin/auth-password.php");
}

} // namespace torvela
