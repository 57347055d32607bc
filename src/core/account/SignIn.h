#pragma once

#include "service/Endpoints.h"
#include "service/HttpClient.h"
#include "service/ServiceClient.h"
#include "util/Job.h"
#include "util/Result.h"

#include <string>
#include <string_view>

namespace torvela::account {

// How a sign-in attempt ended, when the directory could be read and the stored hash checked.
enum class SignInVerdict {
    Accepted,
    UnknownAccount, // no record with that username, or the record lacks a field the sign-in needs
    WrongPassword,
};

struct SignInOutcome {
    SignInVerdict verdict = SignInVerdict::UnknownAccount;
    // The record the attempt matched (also on a wrong password); null when none matched.
    Json account;
};

// The last record of the directory whose username is exactly `email` (no trimming, no case
// folding), or nullptr.
const Json* findAccountByUsername(const Json& directory, std::string_view email);
// Whether the record carries every field that a sign-in needs.
bool hasSignInFields(const Json& record);
// bcrypt verification that tells a wrong password (false) from a stored value that is no bcrypt
// hash at all (an error).
Result<bool> verifyPassword(const std::string& password, const Json& stored);

// Checks `email` and `password` against an account directory already fetched.
Result<SignInOutcome> checkSignIn(const Json& directory, const std::string& email, const std::string& password);
// Reads the directory afresh from the service, then checks as above. Errors: the directory
// cannot be fetched or decoded, the stored hash is not a bcrypt hash, or the job was stopped.
Result<SignInOutcome> signIn(const ServiceClient& client, const std::string& email, const std::string& password,
                             const JobControl& control = {});

// The account record without its password hash, for showing it to support.
Json withoutSecrets(Json account);

// What the main window needs before it can be built: its endpoints, the account record (every field
// it hands to the tabs) and the link of the current announcement (empty without one).
struct MainWindowStart {
    Endpoints endpoints;
    Json account;
    std::string announcement;
};

// The account record whose id equals `id` (both read as whole numbers; the last match wins) with
// exactly the fields the main window reads; an error names a missing account or field.
Result<Json> mainWindowAccount(const Json& directory, long long id);
// The link of the last active announcement (activo 1 or true; the text "1" is not active), or
// empty text.
Result<std::string> currentAnnouncement(const Json& announcements);
// Fetches the endpoints record, the account directory and the announcements, in that order.
Result<MainWindowStart> loadMainWindowStart(const HttpClient& http, const std::string& bootstrapUrl, long long id,
                                            const JobControl& control = {});

} // namespace torvela::account
