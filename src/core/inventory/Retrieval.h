#pragma once

#include "inventory/Inventory.h"
#include "service/ServiceClient.h"
#include "util/Job.h"
#include "util/Result.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace torvela {

// The token list: the array of group token records (id_grupo, token, inmobiliaria).
Result<Json> fetchTokenList(const ServiceClient& client);

// Reads one group's sealed inventory with its key into the sink.
using GroupReader = std::function<Result<void>(long long group, std::string_view key, ListingSink& sink)>;

// The group's key: the token of the last record whose id_grupo, as text, equals the group id as
// text; the empty text when none does (which cannot unseal anything).
std::string groupKey(const Json& tokens, const Json& groupId);

// Merges the inventories of `groups` in their order, printing "Download - Grupo {n} - OK" before
// each and the count at the end. A group id that is not a whole number is an error. Errors keep
// their code: "decrypt" (a file that cannot be unsealed, or a group without a token record: the
// caller ends the program), "json", "io", "status", "id"… `failedGroup`, when given, receives the
// group whose file failed.
Result<Inventory> mergeGroups(const Json& groups, const Json& tokens, const GroupReader& read,
                              long long* failedGroup = nullptr);

// The download: fetches the token list, then each group's file from the service, each unsealed
// and parsed while it arrives (never held whole). Reports the group as its step, the group's
// bytes and those of all groups (their sizes asked for first); a stop ends it with the stopped
// error between or within groups.
Result<Inventory> downloadInventory(const ServiceClient& client, const Json& groups, const JobControl& control = {},
                                    long long* failedGroup = nullptr);

// The same work from files on disk: DIR/properties_{n}.json.
Result<Inventory> loadSealedFolder(const std::filesystem::path& dir, const Json& groups, const Json& tokens);

// A token list from a file: a JSON array, plain or as a service envelope.
Result<Json> readTokenList(std::string_view fileBytes);

} // namespace torvela
