/*
 * Updates the page selectors from a downloaded document, but only after its Ed25519 signature has
 * been checked against the configured public key. The download step fetches the document and its
 * signature and passes both on; the signature is verified before the document is parsed, and the
 * new values are built on a copy. A failure at any stage leaves the caller's selectors as they
 * were.
 */
#include "publishing/SignedSelectors.h"

#include "util/Base64.h"

#include <openssl/evp.h>

#include <memory>

namespace torvela::publishing {
namespace {

// Lets keys and signatures carry surrounding white space, such as the line break at the end of a
// signature file. Text of white space alone becomes empty.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

// Only the key and the signature are trimmed. The content is checked byte for byte, so even an
// added final line break makes the signature fail.
Result<void> verifyEd25519(std::string_view content, std::string_view signatureBase64,
                           std::string_view publicKeyBase64) {
    auto key = base64::decode(trimmed(publicKeyBase64));
    // Ed25519 public keys are 32 raw bytes and signatures 64. Checking the decoded sizes tells a
    // wrongly pasted value apart from a signature that does not match.
    if (!key || key->size() != 32)
        return makeError("signature", "La clave pública (selectors_public_key) no es una clave Ed25519 en base64");
    auto signature = base64::decode(trimmed(signatureBase64));
    if (!signature || signature->size() != 64)
        return makeError("signature", "La firma no es una firma Ed25519 en base64");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                                    key->size()),
        &EVP_PKEY_free);
    if (!pkey)
        return makeError("signature", "La clave pública (selectors_public_key) no es una clave Ed25519 válida");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument must stay null: Ed25519 does its own hashing, and OpenSSL refuses a
    // separate digest for it.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return makeError("signature", "No se pudo comprobar la firma");
    // Ed25519 is verified in one call over the whole content, as OpenSSL offers no piecewise
    // update for it.
    const int verified =
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                         reinterpret_cast<const unsigned char*>(content.data()), content.size());
    // OpenSSL gives 1 for a match, 0 for a mismatch and possibly a negative value for other
    // errors. Testing for non-zero would accept those errors as a valid signature.
    if (verified != 1)
        return makeError("signature", "La firma no corresponde al contenido ni a la clave pública configurada");
    return {};
}

Result<void> applySignedSelectors(Selectors& selectors, std::string_view content, std::string_view signatureBase64,
                                  std::string_view publicKeyBase64, std::string_view source) {
    // A missing key gets its own message, since the remedy is in the configuration rather than in
    // the update.
    if (trimmed(publicKeyBase64).empty())
        return makeError("signature", "Se rechaza la actualización de selectores de " + std::string(source) +
                                          ": falta la clave pública (selectors_public_key) para comprobar su firma");
    if (auto good = verifyEd25519(content, signatureBase64, publicKeyBase64); !good)
        return makeError("signature", "Se rechaza la actualización de selectores de " + std::string(source) +
                                          ": firma inválida. " + good.error().message);
    // The update is applied to a copy, so a document that fails partway cannot leave old and new
    // selectors mixed. The caller's object is replaced only after the whole document was accepted.
    Selectors updated = selectors;
    if (auto applied = updated.apply(content, source); !applied)
        return makeError("selectors",
                         "Se rechaza la actualización de selectores de " + std::string(source) + ": " +
                             applied.error().message);
    selectors = std::move(updated);
    return {};
}

Result<void> fetchSignedSelectors(Selectors& selectors, const HttpClient& http, const std::string& url,
                                  std::string_view publicKeyBase64) {
    auto fetchText = [&](const std::string& address) -> Result<std::string> {
        auto answer = http.get(address);
        if (!answer)
            return answer.error();
        // Only status 200 counts, so the body of an error page is never taken for a document or a
        // signature.
        if (answer->status != 200)
            return makeError("http", "respuesta HTTP " + std::to_string(answer->status));
        return answer->body;
    };
    auto content = fetchText(url);
    if (!content)
        return makeError("selectors_url", "No se pudo descargar la actualización de selectores de " + url + ": " +
                                              content.error().message);
    // The suffix belongs to the path, before any query or fragment: "s.json?v=2" gives
    // "s.json.sig?v=2", while plain "s.json" gives "s.json.sig".
    const auto query = url.find_first_of("?#");
    const std::string signatureUrl =
        query == std::string::npos ? url + ".sig" : url.substr(0, query) + ".sig" + url.substr(query);
    auto signature = fetchText(signatureUrl);
    if (!signature)
        return makeError("signature", "Se rechaza la actualización de selectores de " + url +
                                          ": no se pudo descargar su firma " + signatureUrl + ": " +
                                          signature.error().message);
    // The document is passed on exactly as received, since the signature covers those bytes. If it
    // was replaced between the two downloads, the pair does not match and the update is refused.
    return applySignedSelectors(selectors, *content, *signature, publicKeyBase64, url);
}

} // namespace torvela::publishing
