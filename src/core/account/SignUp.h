#pragma once

#include "account/PasswordCosts.h"
#include "service/ServiceClient.h"
#include "util/Job.h"
#include "util/Result.h"

#include <string>
#include <string_view>

namespace torvela::account {

// Whole-text match of an RFC 5322 addr-spec without comments or folding whitespace: a dot-atom or
// quoted-string local part, "@", and a dot-atom or domain-literal domain. ASCII only, no length
// limits. Linear in the length of the text.
bool isAddrSpec(std::string_view text);

// The 69 symbols of a generated password.
inline constexpr std::string_view kGeneratedPasswordAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@$%*()";
// Ten symbols, each drawn uniformly and independently from the alphabet with OpenSSL's generator.
Result<std::string> generatePassword();

struct ProtectedPassword {
    std::string salt; // version, cost and 22 salt characters
    std::string hash; // the salt followed by 31 hash characters
};
// A fresh salt of the given cost and the hash of `password` (UTF-8) under it.
Result<ProtectedPassword> protectPassword(const std::string& password, int cost = kNewAccountCost);

// The four fields of the sign-up form, as typed.
struct NewAccountFields {
    std::string email;
    std::string password;
    std::string name;
    std::string mobile;
};

// Which fields pass their check: the e-mail is an addr-spec, the others are not empty (blanks count).
struct NewAccountChecks {
    bool email = false;
    bool password = false;
    bool name = false;
    bool mobile = false;
    bool allPass() const { return email && password && name && mobile; }
};
NewAccountChecks checkNewAccountFields(const NewAccountFields& fields);

enum class NewAccountAnswer { Created, DuplicateEmail };

// Sends the new account (inserta_agente.php): the service answers "error" when the e-mail is already
// registered; any other answer is the new account's id.
Result<NewAccountAnswer> sendNewAccount(const ServiceClient& client, const NewAccountFields& fields,
                                        const ProtectedPassword& secret, const std::string& createdAt,
                                        const std::string& generatedPassword);

} // namespace torvela::account
