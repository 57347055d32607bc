/*
 * Loads a JSON object of overrides as key and text pairs, leaving the judgement of each entry to
 * the caller's check. The path, the content, the JSON and then each entry are tested in turn, and
 * the first failure ends the load, so no partial list comes back.
 */
#include "util/OverrideFile.h"

#include "util/JsonDepth.h"

#include <fstream>
#include <sstream>

namespace torvela {
namespace {

// Marks an unknown key between unknownKey() and the loader, which swaps it for the caller's `code`
// before the error leaves.
constexpr std::string_view kUnknownKey = "unknown_key";

} // namespace

Error refusedValue(std::string message) { return makeError("value", std::move(message)); }

Error unknownKey() { return makeError(std::string(kUnknownKey), {}); }

Result<std::vector<std::pair<std::string, std::string>>>
readOverrideFile(const std::filesystem::path& file, std::string_view code, std::string_view kind,
                 const OverrideCheck& check) {
    std::vector<std::pair<std::string, std::string>> out;
    if (file.empty())
        return out;
    const std::string named = "El archivo de " + std::string(kind) + " " + file.string();
    std::error_code ec;
    // A path that does not exist gives false and leaves ec clear; ec is set when its status cannot
    // be determined.
    const bool present = std::filesystem::exists(file, ec);
    if (ec) // a file that may be there but cannot be looked at is not taken as absent
        return makeError(std::string(code), "No se pudo leer el archivo de " + std::string(kind) + " " +
                                                file.string() + ": " + ec.message());
    if (!present)
        return out;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (in.is_open())
        text << in.rdbuf();
    if (!in.is_open() || in.bad())
        return makeError(std::string(code), "No se pudo leer el archivo de " + std::string(kind) + " " + file.string());
    const Json doc = parseJsonBounded(text.str());
    // An empty file ends here too, since empty text is not valid JSON.
    if (doc.is_discarded())
        return makeError(std::string(code), named + " no es JSON válido");
    if (!doc.is_object())
        return makeError(std::string(code), named + " debe ser un objeto JSON ({\"clave\": valor, …})");
    for (const auto& [key, value] : doc.items()) {
        auto kept = check(key, value);
        if (!kept) {
            if (kept.error().code == kUnknownKey)
                return makeError(std::string(code), named + " tiene una clave desconocida: '" + key + "'");
            // The check's message follows the quoted key directly, so it must read as the rest of
            // that sentence.
            return makeError(std::string(code), "En el archivo de " + std::string(kind) + " " + file.string() + ", '" +
                                                    key + "' " + kept.error().message);
        }
        out.emplace_back(key, std::move(kept).value());
    }
    return out;
}

} // namespace torvela
