#pragma once

#include "inventory/Listing.h"
#include "service/ServiceClient.h"
#include "util/Result.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace torvela {

// The four general links that the work-links tab hands the agent, each naming the agent as the
// contact. Errors: the endpoints lack one of the addresses.
struct GeneralLinks {
    std::string generalSearch; // link_general?id_contacto=
    std::string shortener;     // the link-shortening page (a setting)
    std::string codeSearch;    // link_codigo?id_contacto=
    std::string ownerCapture;  // link_captar?id_contacto=
};
Result<GeneralLinks> generalLinks(const Endpoints& endpoints, const Json& agentId, const std::string& shortenerUrl);

// The typed code as a whole number (blanks around, leading zeros and a sign allowed), or none.
std::optional<long long> typedPublicCode(std::string_view typed);

// Walks an inventory looking for the listing shown under `code` in this agent's ads: its id_mls
// without hyphens, read as a whole number, minus the agent's id. The last listing that matches wins.
class PublicCodeMatch {
public:
    PublicCodeMatch(long long code, long long agentId) : m_code(code), m_agentId(agentId) {}
    void consider(const Listing& listing);
    const std::optional<Listing>& found() const { return m_found; }

private:
    long long m_code;
    long long m_agentId;
    std::optional<Listing> m_found;
};

// Walks an inventory looking for the listing the agent typed: its id_mls as the tables show it
// (blanks around ignored) or its public code (PublicCodeMatch). An id match wins over a code
// match; of each kind the last listing that matches wins.
class WorkLinkMatch {
public:
    WorkLinkMatch(std::string_view typed, long long agentId);
    void consider(const Listing& listing);
    // The listing found, or null.
    const Listing* found() const;

private:
    std::string m_id;
    std::optional<PublicCodeMatch> m_code;
    std::optional<Listing> m_byId;
};

// The inventory of the agent's group for the search: all_grupos.php, the last group record whose
// id equals `groupId`, its link_json decrypted with its Fernet token. Each listing goes to
// `sink`; returns how many there were. Errors: a download or decoding failure, no group record
// (code "no_group").
Result<std::size_t> loadGroupListings(const ServiceClient& client, long long groupId,
                                      const std::function<void(Listing&&)>& sink);

// An agent of the network as get_agentes.php lists them.
struct AgentRecord {
    Json id;
    std::string name;   // full name
    std::string mobile; // mobile number
};
// The agent records whose id_grupo equals `groupId` (both as whole numbers), in order.
Result<std::vector<AgentRecord>> fetchGroupAgents(const ServiceClient& client, long long groupId);

// What a search shows.
struct WorkLinksResult {
    bool found = false;                  // false: the not-found message, the fields keep their content
    std::string detailLink;              // detail link with the agent's data
    std::string detailLinkWithoutAgent;  // detail link without it
    std::string original;                // the listing's Property_Url
    bool showsCapturer = false;          // groups 6 and 11
    std::optional<AgentRecord> capturer; // the capturing agent, when a record matched
};

inline constexpr std::string_view kNotFoundMessage = "No se han encontrado anuncios vigentes con este id_mls";

// The search of the work-links tab: the typed id_mls or code, the group's inventory, the match
// (WorkLinkMatch), the agents and the links. Blank text finds nothing (no download). Prints the
// inventory size. Errors: a download or decoding failure, the agent's group without a record.
Result<WorkLinksResult> findWorkLinks(const ServiceClient& client, const Json& groupId, const Json& agentId,
                                      std::string_view typed);

} // namespace torvela
