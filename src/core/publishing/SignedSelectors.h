#pragma once

#include "publishing/Selectors.h"
#include "service/HttpClient.h"
#include "util/Result.h"

#include <string>
#include <string_view>

namespace torvela::publishing {

// Checks that `signatureBase64` is an Ed25519 signature of exactly `content` by the key whose 32
// raw bytes `publicKeyBase64` gives. Error code "signature" when it is not, or cannot be read.
[[nodiscard]] Result<void> verifyEd25519(std::string_view content, std::string_view signatureBase64,
                                         std::string_view publicKeyBase64);

// An office's selector update: `content` (a selectors document, as selectors.json) signed by
// `signatureBase64`. Applied to `selectors` only when the signature is good and every value is
// valid; otherwise nothing changes and the error names `source`.
[[nodiscard]] Result<void> applySignedSelectors(Selectors& selectors, std::string_view content,
                                                std::string_view signatureBase64, std::string_view publicKeyBase64,
                                                std::string_view source);

// Fetches the update at `url` and its signature at `url` + ".sig" (base64) over HTTPS and applies
// it as applySignedSelectors does. Without a public key the update is refused.
[[nodiscard]] Result<void> fetchSignedSelectors(Selectors& selectors, const HttpClient& http, const std::string& url,
                                                std::string_view publicKeyBase64);

} // namespace torvela::publishing
