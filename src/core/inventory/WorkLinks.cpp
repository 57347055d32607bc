/*
 * Finds a group listing from what an agent typed and builds the links to share it. findWorkLinks
 * drives the search: loadGroupListings streams the decrypted inventory one listing at a time into
 * a WorkLinkMatch, which keeps copies of its matches only. Once a listing is found,
 * fetchGroupAgents supplies the records in which its capturing agent is looked up. Failures travel
 * back as Result errors, whereas a search without a match is a successful result with found still
 * false.
 */
#include "inventory/WorkLinks.h"

#include "inventory/ListingParser.h"
#include "util/Trace.h"

#include <algorithm>

namespace torvela {
namespace {

// Opens the query string with "?", so it must come first after the address; later parameters are
// joined with "&".
std::string contactSuffix(const Json& agentId) {
    return "?id_contacto=" + displayValue(agentId);
}

std::string textOf(const Json& value) {
    return value.is_string() ? value.get<std::string>() : displayValue(value);
}

} // namespace

Result<GeneralLinks> generalLinks(const Endpoints& endpoints, const Json& agentId, const std::string& shortenerUrl) {
    auto general = endpoints.get("link_general");
    auto codigo = endpoints.get("link_codigo");
    auto captar = endpoints.get("link_captar");
    // The first address that failed, in this order, decides the error returned.
    for (const auto* r : {&general, &codigo, &captar})
        if (!*r)
            return r->error();
    const std::string suffix = contactSuffix(agentId);
    return GeneralLinks{*general + suffix, shortenerUrl, *codigo + suffix, *captar + suffix};
}

std::optional<long long> typedPublicCode(std::string_view typed) {
    return parseWholeText(typed);
}

void PublicCodeMatch::consider(const Listing& listing) {
    auto id = listing.view("id_mls");
    if (!id || !id->isString())
        return;
    std::string digits(id->string());
    // Example: "12-345" becomes 12345, which for agent 45 matches the typed code 12300.
    std::erase(digits, '-');
    auto number = parseWholeText(digits);
    if (number && *number - m_agentId == m_code)
        m_found = listing;
}

namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Without this return, blank text would make substr start at npos and throw.
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

WorkLinkMatch::WorkLinkMatch(std::string_view typed, long long agentId) : m_id(trimmed(typed)) {
    // Text that is not a whole number leaves m_code empty, so only the id can match; a number is
    // tried both ways.
    if (auto code = typedPublicCode(typed))
        m_code.emplace(*code, agentId);
}

void WorkLinkMatch::consider(const Listing& listing) {
    // An empty m_id would otherwise match a listing whose id_mls displays as empty text.
    if (!m_id.empty() && listing.display("id_mls") == m_id)
        m_byId = listing;
    if (m_code)
        m_code->consider(listing);
}

// The pointer leads into this object: it must not outlive it, and a later consider may change the
// listing behind it.
const Listing* WorkLinkMatch::found() const {
    if (m_byId)
        return &*m_byId;
    return m_code && m_code->found() ? &*m_code->found() : nullptr;
}

Result<std::size_t> loadGroupListings(const ServiceClient& client, long long groupId,
                                      const std::function<void(Listing&&)>& sink) {
    auto groups = client.groups();
    if (!groups)
        return groups.error();
    if (!groups->is_array())
        return makeError("json", "La lista de grupos no es un arreglo JSON");
    const Json* record = nullptr;
    // No break, so a later duplicate replaces an earlier record. An id that is no whole number
    // gives an empty optional, which never equals groupId.
    for (const auto& group : *groups)
        if (group.is_object() && group.contains("id") && parseWholeNumber(group.at("id")) == groupId)
            record = &group;
    if (!record)
        return makeError("no_group", "No se encontró el inventario del grupo " + std::to_string(groupId));
    auto link = record->find("link_json");
    auto token = record->find("token");
    // Types are checked here because get<std::string>() throws on any other JSON type.
    if (link == record->end() || !link->is_string() || token == record->end() || !token->is_string())
        return makeError("json", "El registro del grupo " + std::to_string(groupId) + " no tiene link_json o token");
    auto body = client.groupInventoryToken(link->get<std::string>());
    if (!body)
        return body.error();
    auto plaintext = decryptFernet(*body, token->get<std::string>());
    if (!plaintext)
        return plaintext.error();
    // The encrypted text is no longer needed, so its memory is released before parsing starts.
    body->clear();
    body->shrink_to_fit();
    ListingParser parser(sink);
    parser.feed(*plaintext);
    // The sink may already have received listings when this reports an error, so callers must
    // discard what they gathered.
    auto finished = parser.finish();
    if (!finished)
        return finished.error();
    return parser.count();
}

Result<std::vector<AgentRecord>> fetchGroupAgents(const ServiceClient& client, long long groupId) {
    auto agents = client.agents();
    if (!agents)
        return agents.error();
    if (!agents->is_array())
        return makeError("json", "La lista de agentes no es un arreglo JSON");
    std::vector<AgentRecord> out;
    for (const auto& agent : *agents) {
        if (!agent.is_object() || !agent.contains("id_grupo") || parseWholeNumber(agent.at("id_grupo")) != groupId)
            continue;
        AgentRecord r;
        r.id = agent.value("id", Json());
        // A missing name or mobile becomes empty text, while a missing id above becomes JSON null.
        r.name = textOf(agent.value("agente", Json("")));
        r.mobile = textOf(agent.value("cel_agente", Json("")));
        out.push_back(std::move(r));
    }
    return out;
}

Result<WorkLinksResult> findWorkLinks(const ServiceClient& client, const Json& groupId, const Json& agentId,
                                      std::string_view typed) {
    WorkLinksResult result;
    auto group = parseWholeNumber(groupId);
    auto agent = parseWholeNumber(agentId);
    if (!group || !agent)
        return makeError("id", "El grupo o el agente de la cuenta no es un número entero");
    // Comes after the id checks, so a bad group or agent id is an error even when the text is
    // blank.
    if (trimmed(typed).empty())
        return result;
    auto link = client.endpoints().get("link_detalle");
    if (!link)
        return link.error();

    WorkLinkMatch match(typed, *agent);
    auto count = loadGroupListings(client, *group, [&](Listing&& listing) { match.consider(listing); });
    if (!count)
        return count.error();
    trace("Numero de propiedades disponibles dentro de nuestra db para el grupo seleccionado: " +
          std::to_string(*count));
    // A match without a Property_Url is reported as not found, and the agents are not requested.
    if (!match.found() || match.found()->text("Property_Url").empty())
        return result;
    const Listing& listing = *match.found();

    auto agents = fetchGroupAgents(client, *group);
    if (!agents)
        return agents.error();
    // Ids are compared in display form. If no record matches, capturer stays empty and the search
    // still succeeds.
    const std::string capturerId = displayValue(listing.at("id_agente"));
    for (const auto& a : *agents)
        if (displayValue(a.id) == capturerId)
            result.capturer = a;

    result.found = true;
    result.detailLink = *link + contactSuffix(agentId) + "&id_mls=" + listing.mlsId();
    result.detailLinkWithoutAgent = result.detailLink + "&data=0";
    result.original = listing.text("Property_Url");
    // Depends on the group alone, so it can be true while capturer is empty.
    result.showsCapturer = *group == 6 || *group == 11;
    return result;
}

} // namespace torvela
