#include "inventory/PublicCode.h"

#include "inventory/Listing.h"

#include <algorithm>
#include <optional>

namespace torvela {
namespace {

// The whole number `number` minus the agent's id; nothing when it is not a whole number or the
// difference does not fit.
std::optional<std::string> minusAgent(std::string_view number, long long id_agente) {
    auto n = parseWholeText(number);
    long long result;
    if (!n || __builtin_sub_overflow(*n, id_agente, &result))
        return std::nullopt;
    return std::to_string(result);
}

std::string_view beforeFirstDash(std::string_view id) {
    return id.substr(0, id.find('-'));
}
std::string_view afterLastDash(std::string_view id) {
    auto dash = id.rfind('-');
    return dash == std::string_view::npos ? id : id.substr(dash + 1);
}

Error invalidCode(std::string_view id_mls) {
    return makeError("listing", "El código de la propiedad «" + std::string(id_mls) + "» no es válido");
}

} // namespace

Result<std::string> id_mls_publish(std::string_view id_mls, long long id_grupo, long long id_agente) {
    if (id_grupo == 2 || id_grupo == 9 || id_grupo >= 1000) {
        std::string_view suffix = afterLastDash(id_mls);
        if (id_grupo == 2 && suffix == "OUT")
            return std::string(beforeFirstDash(id_mls)) + "-OUT";
        auto number = minusAgent(suffix, id_agente);
        if (!number)
            return invalidCode(id_mls);
        return std::string(beforeFirstDash(id_mls)) + "-" + *number;
    }
    std::string digits(id_mls);
    std::erase(digits, '-');
    auto number = minusAgent(digits, id_agente);
    if (!number)
        return invalidCode(id_mls);
    return *number;
}

std::string alertsPublicCode(std::string_view id_mls, long long id_agente) {
    if (id_mls.find('-') != std::string_view::npos) {
        std::string_view last = afterLastDash(id_mls);
        auto code = minusAgent(last, id_agente);
        return std::string(beforeFirstDash(id_mls)) + "-" + (code ? *code : std::string(last));
    }
    auto code = minusAgent(id_mls, id_agente);
    return code ? *code : std::string(id_mls);
}

} // namespace torvela
