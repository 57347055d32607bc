/*
 * Derives an agent's own number for a listing by subtracting the agent's id from digits in id_mls.
 * The group decides which digits are read, and both paths end in minusAgent, so they fail with the
 * same error.
 */
#include "ads/PublicCode.h"

#include "ads/Rewrite.h"
#include "inventory/Listing.h"

namespace torvela {
namespace {

Result<std::string> minusAgent(std::string_view number, long long id_agente, std::string_view id_mls) {
    auto value = parseWholeNumber(Json(std::string(number)));
    long long out = 0;
    if (!value || __builtin_sub_overflow(*value, id_agente, &out))
        return makeError("listing", "El código de la propiedad «" + std::string(id_mls) + "» no es válido");
    return std::to_string(out);
}

} // namespace

Result<std::string> id_mls_publish(std::string_view id_mls, long long id_grupo, long long id_agente) {
    if (id_grupo == 2 || id_grupo == 9 || id_grupo >= 1000) {
        std::string_view prefix = id_mls.substr(0, id_mls.find('-'));
        size_t last = id_mls.rfind('-');
        // Without a dash, prefix and suffix are both the whole code. With agent 200, "AB-7-1500"
        // becomes "AB-1300": the middle part is dropped.
        std::string_view suffix = last == std::string_view::npos ? id_mls : id_mls.substr(last + 1);
        // Tested before the subtraction, which needs a number.
        if (id_grupo == 2 && suffix == "OUT")
            return std::string(prefix) + "-OUT";
        auto number = minusAgent(suffix, id_agente, id_mls);
        if (!number)
            return number.error();
        return std::string(prefix) + "-" + *number;
    }
    return minusAgent(replaceAll(id_mls, "-", ""), id_agente, id_mls);
}

} // namespace torvela
