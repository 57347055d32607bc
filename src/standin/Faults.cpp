/*
 * Turns fault requests into checked records and keeps the active ones in a list guarded by one
 * mutex. Text goes through parseFault, which only splits it, into faultFromParams, which does the
 * checking and also takes pairs split elsewhere. The add method stores what it is given without
 * checking, so a Fault should come from those functions. Lookups search in insertion order and
 * hand back copies, so nobody holds a reference into the list once the lock is released.
 */
#include "standin/Faults.h"

#include "util/Paths.h"

#include <algorithm>

namespace torvela::standin {

// Fields that do not matter for the switch are left out. A wrong_token switch shows its group even
// at 0, and a used-up page switch still shows its count, since -1 is not 0.
Json Fault::toJson() const {
    Json j = Json::object();
    j["fault"] = name;
    if (!path.empty())
        j["path"] = path;
    if (name == "wrong_token")
        j["group"] = group;
    if (name == "slow" || name == "fb_late" || name == "fb_autologin" || name == "fb_slow_publish")
        j["delay_ms"] = delayMs;
    if (!element.empty())
        j["element"] = element;
    if (count != 0)
        j["count"] = count;
    return j;
}

const std::vector<std::string>& faultNames() {
    static const std::vector<std::string> names = {"slow", "error500", "broken_envelope", "wrong_token",
                                                   "missing_photo", "trickle_photo", "huge_photo", "page_photo",
                                                   "fb_missing", "fb_late", "fb_second_form", "fb_autologin",
                                                   "fb_publish_disabled", "fb_checkpoint",
                                                   "fb_slow_publish"};
    return names;
}

// Pairs may come in any order and a repeated key overwrites the earlier value, so the name and its
// element are checked only after the loop.
Result<Fault> faultFromParams(const std::vector<std::pair<std::string, std::string>>& params) {
    Fault fault;
    for (const auto& [key, value] : params) {
        if (key == "fault") {
            fault.name = value;
        } else if (key == "path") {
            fault.path = value;
        } else if (key == "group") {
            auto n = parseWholeId(value, "grupo");
            if (!n)
                return n.error();
            fault.group = *n;
        } else if (key == "delay_ms") {
            auto n = parseWholeId(value, "delay_ms");
            // The upper limit is tested before the cast, which keeps the value within an int.
            if (!n || *n > 600000)
                return makeError("fault", "delay_ms debe ser un número entero de milisegundos (hasta 600000)");
            fault.delayMs = static_cast<int>(*n);
        } else if (key == "element") {
            fault.element = value;
        } else if (key == "count") {
            auto n = parseWholeId(value, "count");
            if (!n || *n > 100000)
                return makeError("fault", "count debe ser un número entero");
            fault.count = static_cast<int>(*n);
        } else {
            return makeError("fault", "Parámetro desconocido: " + key);
        }
    }
    const auto& names = faultNames();
    if (std::find(names.begin(), names.end(), fault.name) == names.end())
        return makeError("fault", "Falla desconocida: '" + fault.name + "'");
    // takeForElement compares elements for equality, so without a name these switches would match
    // no named element.
    const bool needsElement = fault.name == "fb_missing" || fault.name == "fb_late" ||
                              fault.name == "fb_second_form" || fault.name == "fb_checkpoint";
    if (needsElement && fault.element.empty())
        return makeError("fault", "La falla " + fault.name + " necesita element=NOMBRE");
    return fault;
}

// "slow&path=/a&delay_ms=500" becomes the pairs fault=slow, path=/a and delay_ms=500. Values are
// taken as written, with no percent decoding. Empty text yields no pairs and is refused for its
// empty name.
Result<Fault> parseFault(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> params;
    bool first = true;
    while (!text.empty()) {
        const size_t amp = text.find('&');
        const std::string_view part = text.substr(0, amp);
        if (first) {
            params.emplace_back("fault", std::string(part));
            first = false;
        } else {
            const size_t eq = part.find('=');
            // Without '=' the whole part is the key and the value is empty.
            params.emplace_back(std::string(part.substr(0, eq)),
                                eq == std::string_view::npos ? std::string() : std::string(part.substr(eq + 1)));
        }
        if (amp == std::string_view::npos)
            break;
        text.remove_prefix(amp + 1);
    }
    return faultFromParams(params);
}

void FaultSwitches::add(Fault fault) {
    std::lock_guard lock(m_mutex);
    m_faults.push_back(std::move(fault));
}

void FaultSwitches::clear() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

Json FaultSwitches::toJson() const {
    std::lock_guard lock(m_mutex);
    Json list = Json::array();
    for (const auto& f : m_faults)
        list.push_back(f.toJson());
    return list;
}

// The count plays no part here, so these switches apply until clear is called.
std::optional<Fault> FaultSwitches::match(std::string_view name, std::string_view path) const {
    std::lock_guard lock(m_mutex);
    for (const auto& f : m_faults)
        if (f.name == name && (f.path.empty() || path.find(f.path) != std::string_view::npos))
            return f;
    return std::nullopt;
}

std::optional<Fault> FaultSwitches::takeForElement(std::string_view name, std::string_view element) {
    std::lock_guard lock(m_mutex);
    for (auto& f : m_faults) {
        if (f.name != name || f.element != element || f.count < 0)
            continue;
        Fault taken = f;
        // A used-up switch must not rest at 0, which means unlimited. With count 2, the first call
        // leaves 1 and the second leaves -1.
        if (f.count > 0 && --f.count == 0)
            f.count = -1;
        return taken;
    }
    return std::nullopt;
}

} // namespace torvela::standin
