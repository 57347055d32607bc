/*
 * Builds one merged Inventory from a list of group ids and a list of token records. mergeGroups
 * walks the groups in order, looks up each key and calls a reader that fills the inventory through
 * its sink interface. downloadInventory supplies a reader that streams from the service,
 * loadSealedFolder one that opens files in a folder. The first error ends the merge, and the
 * groups already read are not returned.
 */
#include "inventory/Retrieval.h"

#include "sealed/DownloadStream.h"
#include "util/JsonDepth.h"
#include "util/Paths.h"
#include "util/Trace.h"

#include <atomic>
#include <optional>

namespace torvela {

Result<Json> fetchTokenList(const ServiceClient& client) {
    return client.tokens();
}

namespace {

// The token of the group's last record, or nothing when no record names the group.
std::optional<std::string> findGroupKey(const Json& tokens, const Json& groupId) {
    // Both sides are compared in their displayed form, so the JSON type of an id does not have to
    // match between the two lists.
    std::string wanted = displayValue(groupId);
    std::optional<std::string> key;
    if (!tokens.is_array())
        return key;
    for (const auto& record : tokens) {
        if (!record.is_object())
            continue;
        auto id = record.find("id_grupo");
        if (id == record.end() || displayValue(*id) != wanted)
            continue;
        auto token = record.find("token");
        // The loop runs on after a match, so a later record overwrites an earlier one. A matching
        // record without a token yields an empty key, which differs from no record at all.
        key = token == record.end() ? std::string() : displayValue(*token);
    }
    return key;
}

} // namespace

std::string groupKey(const Json& tokens, const Json& groupId) {
    // This merges "no record" and "empty token" into one result; mergeGroups needs the difference
    // and calls findGroupKey itself.
    return findGroupKey(tokens, groupId).value_or("");
}

Result<Inventory> mergeGroups(const Json& groups, const Json& tokens, const GroupReader& read, long long* failedGroup) {
    if (!groups.is_array())
        return makeError("id", "La lista de grupos del agente no es válida");
    if (!tokens.is_array())
        return makeError("json", "La lista de grupos del servicio no es válida");
    Inventory inventory;
    for (const auto& n : groups) {
        auto key = findGroupKey(tokens, n);
        std::string shown = displayValue(n);
        // Printed before the id is parsed or the file read, so the line marks the start of a
        // group, not its success.
        trace("Download - Grupo " + shown + " - OK");
        auto group = parseWholeId(shown, "grupo");
        if (!group)
            return group.error();
        // The empty key could never unseal the file: say which group lacks its record.
        if (!key) {
            // Set only for a missing record or a failed read; an id that does not parse leaves the
            // caller's variable untouched.
            if (failedGroup)
                *failedGroup = *group;
            return makeError("decrypt", "el grupo " + shown + " no tiene registro en la lista de claves de grupos");
        }
        // Must precede the read: a reader that starts over calls reset() on the sink, which has to
        // forget this group's records and keep those of earlier groups.
        inventory.beginGroup();
        if (auto r = read(*group, *key, inventory); !r) {
            if (failedGroup)
                *failedGroup = *group;
            return r.error();
        }
    }
    trace("Numero de propiedades disponibles dentro de nuestra db para sus grupos inmobiliarios disponibles: " +
          std::to_string(inventory.size()));
    return inventory;
}

Result<Inventory> downloadInventory(const ServiceClient& client, const Json& groups, const JobControl& control,
                                    long long* failedGroup) {
    control.step("Consultando las redes inmobiliarias…");
    auto tokens = client.tokens();
    if (!tokens)
        return tokens.error();
    // The sizes of all files first, for the progress of the whole download; an unknown size
    // leaves the whole without a total.
    std::uint64_t total = 0;
    if (groups.is_array()) {
        for (const auto& n : groups) {
            // A bad id is not reported here. It only makes the total unknown, and mergeGroups
            // returns the error later.
            auto group = parseWholeText(displayValue(n));
            auto url =
                group && *group >= 0 ? client.propertiesFileUrl(*group) : Result<std::string>(makeError("id", ""));
            auto head = url ? client.http().head(*url) : Result<HttpResponse>(url.error());
            if (!head || !head->contentLength || head->status < 200 || head->status >= 300) {
                // A partial sum would let the progress run past its total. With sizes 100, unknown
                // and 50, the sum reaches 100, drops to 0 and the last file is not asked for.
                total = 0;
                break;
            }
            total += static_cast<std::uint64_t>(*head->contentLength);
        }
    }
    // The size requests do not receive the stop token, so a stop made during them takes effect
    // here.
    if (auto stop = control.checkpoint(); !stop)
        return stop.error();
    std::uint64_t before = 0; // bytes of the groups already read
    std::size_t index = 0;
    return mergeGroups(
        groups, *tokens,
        [&](long long group, std::string_view key, ListingSink& sink) -> Result<void> {
            if (auto stop = control.checkpoint(); !stop)
                return stop.error();
            auto url = client.propertiesFileUrl(group);
            if (!url)
                return url.error();
            ++index;
            control.step("Descargando el inventario del grupo " + std::to_string(group) + " (" + std::to_string(index) +
                         " de " + std::to_string(groups.size()) + ")…");
            std::atomic<std::uint64_t> received = 0;
            auto stream = std::make_unique<DownloadStream>(
                client.http(), *url, control.stopToken(), [&](std::uint64_t done, std::optional<long long> size) {
                    // With 300 bytes from earlier groups and 50 of this one, the overall figure is
                    // 350. A size of 0 stands for unknown.
                    received = done;
                    control.bytes(done, size ? static_cast<std::uint64_t>(*size) : 0);
                    control.totalBytes(before + done, total);
                });
            auto source = SealedSource::fromStream(std::move(stream));
            auto r = unsealListings(source, key, sink);
            // Adds the bytes last reported, not the announced size, so the next group continues
            // from what was really received.
            before += received;
            // A stop can surface as some other stream or unsealing error, so it is renamed here. A
            // group that finished despite the stop is kept, and the next checkpoint ends the run.
            if (!r && control.stopRequested())
                return stoppedError();
            return r;
        },
        failedGroup);
}

Result<Inventory> loadSealedFolder(const std::filesystem::path& dir, const Json& groups, const Json& tokens) {
    return mergeGroups(groups, tokens, [&](long long group, std::string_view key, ListingSink& sink) -> Result<void> {
        // The name uses the parsed number, so group 12 reads properties_12.json.
        auto source = SealedSource::fromFile(dir / ("properties_" + std::to_string(group) + ".json"));
        if (!source)
            return source.error();
        return unsealListings(*source, key, sink);
    });
}

Result<Json> readTokenList(std::string_view bytes) {
    Json plain = parseJsonBounded(bytes);
    if (!plain.is_discarded() && plain.is_array())
        return plain;
    // Reached for text that is not JSON and also for valid JSON that is not an array, such as an
    // envelope object.
    auto decoded = decodeEnvelope(bytes);
    if (!decoded)
        return decoded.error();
    if (!decoded->is_array())
        return makeError("json", "La lista de grupos no es una lista JSON");
    return decoded;
}

} // namespace torvela
