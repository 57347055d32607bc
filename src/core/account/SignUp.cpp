/*
 * Holds the sign-up steps: checking the form, generating a password, hashing it and sending the
 * account. Each is a separate call that shares no state, so the caller sets the order: fields must
 * be checked first, because sendNewAccount does not check them, and protectPassword must supply
 * the salt and hash it sends. The address check is a small hand-written parser that reads the text
 * from left to right.
 */
#include "account/SignUp.h"

#include "account/Bcrypt.h"

#include <openssl/rand.h>

#include <cctype>
#include <cstring>

namespace torvela::account {
namespace {

// ASCII letters, digits and the 19 symbols that atext admits.
bool isAtext(char c) {
    const auto u = static_cast<unsigned char>(c);
    // The zero byte is refused explicitly because strchr also finds the terminator of its string
    // and would accept it. Bytes from 0x80 up are refused before isalnum, whose answer for them
    // depends on the locale.
    if (u >= 0x80 || u == 0)
        return false;
    return std::isalnum(u) != 0 || std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

// Runs of atext joined by single dots, no dot at either end.
bool isDotAtom(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.')
        return false;
    char previous = '\0';
    for (char c : text) {
        if (c == '.') {
            // Two dots in a row leave an empty run between them, so "a..b" fails while "a.b"
            // passes.
            if (previous == '.')
                return false;
        } else if (!isAtext(c)) {
            return false;
        }
        previous = c;
    }
    return true;
}

bool isPrintable(unsigned char c) {
    return c >= 0x21 && c <= 0x7E;
}

// The length of the quoted string at the start of `text` (quotes included), or 0 when it is none.
size_t quotedStringLength(std::string_view text) {
    if (text.empty() || text.front() != '"')
        return 0;
    for (size_t i = 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"')
            return i + 1;
        // A backslash consumes the next character too, so an escaped quote does not end the
        // string: "a\"b" with its outer quotes gives the length 6, not 4.
        if (c == '\\') {
            if (i + 1 >= text.size())
                return 0;
            const auto escaped = static_cast<unsigned char>(text[i + 1]);
            if (!isPrintable(escaped) && escaped != ' ' && escaped != '\t')
                return 0;
            ++i;
        } else if (!isPrintable(c) && c != ' ' && c != '\t') {
            return 0;
        }
    }
    // The text ended before a closing quote.
    return 0;
}

// "[" printable ASCII but "[", "\" and "]", blanks and tabs "]".
bool isDomainLiteral(std::string_view text) {
    // The size test keeps front() and back() off an empty text and stops size() - 2 from wrapping
    // around. "[]" passes with nothing inside.
    if (text.size() < 2 || text.front() != '[' || text.back() != ']')
        return false;
    for (char ch : text.substr(1, text.size() - 2)) {
        const auto c = static_cast<unsigned char>(ch);
        if ((!isPrintable(c) && c != ' ' && c != '\t') || c == '[' || c == '\\' || c == ']')
            return false;
    }
    return true;
}

} // namespace

bool isAddrSpec(std::string_view text) {
    size_t at = 0;
    // A quoted local part may itself contain "@", so its end is found by the quote and not by
    // searching for "@". A malformed quoted string gives 0 and falls to the other branch, where
    // the quote character fails isDotAtom.
    if (const size_t quoted = quotedStringLength(text)) {
        at = quoted;
    } else {
        at = text.find('@');
        if (at == std::string_view::npos || !isDotAtom(text.substr(0, at)))
            return false;
    }
    // Matters for the quoted form: in "a"b@c the character after the closing quote is b, so the
    // address is refused. It also catches a quoted string with nothing behind it.
    if (at >= text.size() || text[at] != '@')
        return false;
    const std::string_view domain = text.substr(at + 1);
    return isDotAtom(domain) || isDomainLiteral(domain);
}

Result<std::string> generatePassword() {
    constexpr auto n = static_cast<unsigned>(kGeneratedPasswordAlphabet.size());
    // The largest multiple of 69 below 256: bytes at or above it are drawn again, so every
    // symbol stays equally likely.
    constexpr unsigned limit = 256 - 256 % n;
    std::string out;
    while (out.size() < 10) {
        unsigned char bytes[16];
        if (RAND_bytes(bytes, sizeof bytes) != 1)
            return makeError("random", "No se pudo obtener azar del sistema para la contraseña");
        // With 69 symbols the limit is 207: byte 206 gives index 68, the last symbol, while byte
        // 207 would start again at 0 and favour the first 49. Rejected bytes may leave a batch
        // short, so the outer loop draws another.
        for (unsigned char b : bytes)
            if (b < limit && out.size() < 10)
                out += kGeneratedPasswordAlphabet[b % n];
    }
    return out;
}

// Returns the salt beside the hash, although the hash contains it, because sendNewAccount passes
// both as separate parameters.
Result<ProtectedPassword> protectPassword(const std::string& password, int cost) {
    auto salt = bcrypt::gensalt(cost);
    if (!salt)
        return salt.error();
    auto hash = bcrypt::hashpw(password, *salt);
    if (!hash)
        return hash.error();
    return ProtectedPassword{std::move(salt).value(), std::move(hash).value()};
}

NewAccountChecks checkNewAccountFields(const NewAccountFields& fields) {
    // The values are positional and must follow the order in which NewAccountChecks declares its
    // members.
    return NewAccountChecks{isAddrSpec(fields.email), !fields.password.empty(), !fields.name.empty(),
                            !fields.mobile.empty()};
}

Result<NewAccountAnswer> sendNewAccount(const ServiceClient& client, const NewAccountFields& fields,
                                        const ProtectedPassword& secret, const std::string& createdAt,
                                        const std::string& generatedPassword) {
    const HttpClient::Params params = {{"username", fields.email},    {"password", secret.hash},
                                       {"salt", secret.salt},         {"created_at", createdAt},
                                       {"nombre", fields.name},       {"celular", fields.mobile},
                                       {"genPass", generatedPassword}};
    auto answer = client.registerAgent(params);
    if (!answer)
        return answer.error();
    // Only the exact text "error" means a duplicate; a request that fails is returned above as an
    // Error, so the two cases stay distinct.
    return *answer == "error" ? NewAccountAnswer::DuplicateEmail : NewAccountAnswer::Created;
}

} // namespace torvela::account
