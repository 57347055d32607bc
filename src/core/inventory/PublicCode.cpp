/*
 * Derives the number an agent shows for a listing by cutting the id at its dashes and passing the
 * numeric part through one checked subtraction. The two public functions share these helpers but
 * treat failure differently: the ad code returns an error, while the alerts code falls back to the
 * original text.
 */
#include "inventory/PublicCode.h"

#include "inventory/Listing.h"

#include <algorithm>
#include <optional>

namespace torvela {
namespace {

// The whole number `number` minus the agent's id; nothing when it is not a whole number or the
// difference does not fit.
std::optional<std::string> minusAgent(std::string_view number, long long agentId) {
    auto n = parseWholeText(number);
    long long result;
    // The builtin reports overflow instead of wrapping, so an extreme number gives nothing rather
    // than a wrong code.
    if (!n || __builtin_sub_overflow(*n, agentId, &result))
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

Error invalidCode(std::string_view mlsId) {
    return makeError("listing", "El código de la propiedad «" + std::string(mlsId) + "» no es válido");
}

} // namespace

Result<std::string> adPublicCode(std::string_view mlsId, long long groupId, long long agentId) {
    if (groupId == 2 || groupId == 9 || groupId >= 1000) {
        std::string_view suffix = afterLastDash(mlsId);
        // Tested before the subtraction, since OUT is not a number and would end in the error
        // below.
        if (groupId == 2 && suffix == "OUT")
            return std::string(beforeFirstDash(mlsId)) + "-OUT";
        auto number = minusAgent(suffix, agentId);
        if (!number)
            return invalidCode(mlsId);
        // Middle parts are dropped: A-7-345 with agent 45 gives A-300.
        return std::string(beforeFirstDash(mlsId)) + "-" + *number;
    }
    // Here the dashes only join: 12-345 with agent 45 becomes 12345, then 12300.
    std::string digits(mlsId);
    std::erase(digits, '-');
    auto number = minusAgent(digits, agentId);
    if (!number)
        return invalidCode(mlsId);
    return *number;
}

std::string alertsPublicCode(std::string_view mlsId, long long agentId) {
    if (mlsId.find('-') != std::string_view::npos) {
        std::string_view last = afterLastDash(mlsId);
        auto code = minusAgent(last, agentId);
        return std::string(beforeFirstDash(mlsId)) + "-" + (code ? *code : std::string(last));
    }
    auto code = minusAgent(mlsId, agentId);
    return code ? *code : std::string(mlsId);
}

} // namespace torvela
