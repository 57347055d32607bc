#include "inventory/PublicCode.h"

#include "inventory/Listing.h"

#include <optional>

namespace torvela {
namespace {

std::optional<std::string> minus(std::string_view number, long long id_agente) {
    auto n = parseWholeText(number);
    long long result;
    if (!n || __builtin_sub_overflow(*n, id_agente, &result))
        return std::nullopt;
    return std::to_string(result);
}

std::string_view beforeFirstDash(std::string_view id) { return id.substr(0, id.find('-')); }
std::string_view afterLastDash(std::string_view id) {
    auto dash = id.rfind('-');
    return dash == std::string_view::npos ? id : id.substr(dash + 1);
}

} // namespace

std::string alertsPublicCode(std::string_view id_mls, long long id_agente) {
    if (id_mls.find('-') != std::string_view::npos) {
        std::string_view last = afterLastDash(id_mls);
        auto code = minus(last, id_agente);
        return std::string(beforeFirstDash(id_mls)) + "-" + (code ? *code : std::string(last));
    }
    auto code = minus(id_mls, id_agente);
    return code ? *code : std::string(id_mls);
}

} // namespace torvela
