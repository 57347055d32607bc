#pragma once

#include "util/Json.h"
#include "util/Result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvela {

// Service envelope: base64 of an ASCII JSON text.
Result<Json> decodeEnvelope(std::string_view body);
// The service's side, for the stand-in and tests: JSON with every non-ASCII character escaped.
std::string encodeEnvelope(const Json& value);

// Sealed data file: base64 of {"iv": b64, "data": b64 of AES-CBC ciphertext}; the key is the
// passphrase read as hexadecimal digits (32, 48 or 64 digits for AES-128/192/256). Returns the
// ASCII plaintext without trailing whitespace. Pad bytes are not verified, only counted.
Result<std::string> unsealDataFile(std::string_view data, std::string_view passphrase);
// The pad count (the plaintext's last byte) must be 1 to 16 and no more than the plaintext;
// anything else means a wrong key or a cut file. Gives the error text, or nothing when valid.
std::optional<std::string> sealedPadError(std::size_t pad, std::size_t plaintextSize);
// The service's side: seals `plaintext` under the passphrase with the given 16-byte IV.
Result<std::string> sealDataFile(std::string_view plaintext, std::string_view passphrase, std::string_view iv);

// Fernet token (version 0x80, timestamp, IV, AES-128-CBC, HMAC-SHA256), no time-to-live.
Result<std::string> decryptFernet(std::string_view token, std::string_view key);
// The service's side: a token for `plaintext` at `timestamp` with the given 16-byte IV.
Result<std::string> fernetEncrypt(std::string_view plaintext, std::string_view key, std::uint64_t timestamp,
                                  std::string_view iv);

// Cryptographically random bytes from OpenSSL.
std::string randomBytes(std::size_t count);

} // namespace torvela
