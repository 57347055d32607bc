/*
 * Converts between plain content and the three wrappings used by the service: base64 envelopes,
 * sealed files and Fernet tokens. Each reader peels its layers from the outside in and stops at
 * the first one that fails; each writer builds the same layers from the inside out. Sealed files
 * and tokens share cbc(), which leaves padding to its callers because the two formats check it
 * differently. No state is held between calls.
 */
#include "service/Wrappings.h"

#include "util/Base64.h"
#include "util/Hex.h"
#include "util/JsonDepth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

namespace torvela {
namespace {

// Gives cipher and sealed-file errors the code "decrypt". decryptFernet() replaces such an error
// with its own, while fernetEncrypt() hands one from cbc() on as it is.
Error fail(std::string message) {
    return makeError("decrypt", std::move(message));
}

// The loop reads unsigned bytes because plain char may be signed: 0xC3 would then be negative and
// pass the test against 127.
bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c > 127)
            return false;
    return true;
}

// The length is in bytes and alone picks the AES variant. Another length gives a null cipher,
// which cbc() turns into an error.
const EVP_CIPHER* cbcFor(size_t keyLength) {
    switch (keyLength) {
    case 16:
        return EVP_aes_128_cbc();
    case 24:
        return EVP_aes_192_cbc();
    case 32:
        return EVP_aes_256_cbc();
    default:
        return nullptr;
    }
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Raw CBC without OpenSSL's own padding handling; callers pad or unpad themselves.
Result<std::string> cbc(bool encrypt, std::string_view key, std::string_view iv, std::string_view input) {
    const EVP_CIPHER* cipher = cbcFor(key.size());
    if (!cipher)
        return fail("longitud de clave AES no válida (" + std::to_string(key.size()) + " bytes)");
    // OpenSSL receives the key and IV as bare pointers without lengths, so both sizes must be
    // checked before it reads from them.
    if (iv.size() != 16)
        return fail("el IV debe tener 16 bytes, tiene " + std::to_string(iv.size()));
    if (input.size() % 16 != 0)
        return fail("el texto cifrado no es un número entero de bloques de 16 bytes");
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, v, encrypt ? 1 : 0) != 1)
        return fail("no se pudo iniciar AES");
    // With OpenSSL's padding on, decryption would verify and strip the pad bytes itself. Sealed
    // files need only their count, so the whole last block must come back. This has to follow the
    // init and precede the first update.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // One spare block beyond the input, the most OpenSSL may ask for in an update; the final
    // resize cuts the text to the bytes really written.
    std::string out(input.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1)
        return fail("fallo de AES");
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

// Adds 1 to 16 bytes, each holding the number added: 5 bytes of text get 11 bytes of value 11.
// Text that already fills its blocks gets 16 more, so the reader can rely on the last byte being a
// count.
std::string pkcs7Pad(std::string_view plaintext) {
    size_t n = 16 - plaintext.size() % 16;
    std::string padded(plaintext);
    padded.append(n, static_cast<char>(n));
    return padded;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), mac, &len);
    return std::string(reinterpret_cast<char*>(mac), len);
}

// The decoded 32 bytes are two keys: the first 16 sign and the last 16 encrypt. Both token
// functions split them at that point.
Result<std::string> fernetKey(std::string_view key) {
    auto raw = base64::decodeUrlSafe(key);
    if (!raw || raw->size() != 32)
        return makeError("fernet", "La clave Fernet debe ser base64 URL-safe de 32 bytes");
    return raw;
}

} // namespace

// A count equal to the whole text is valid and leaves nothing: 16 of 16 passes, while 17 of 32
// fails. The second limit keeps the caller's subtraction from going below zero.
std::optional<std::string> sealedPadError(std::size_t pad, std::size_t plaintextSize) {
    if (pad >= 1 && pad <= 16 && pad <= plaintextSize)
        return std::nullopt;
    return "el relleno del texto descifrado no es válido (" + std::to_string(pad) +
           " bytes); ¿clave equivocada o archivo incompleto?";
}

Result<Json> decodeEnvelope(std::string_view body) {
    auto inner = base64::decode(body);
    if (!inner)
        return makeError("envelope", "Respuesta del servicio no válida: " + inner.error().message);
    // Checked before parsing, since JSON itself would accept UTF-8 text that the envelope does not
    // allow.
    if (!isAscii(*inner))
        return makeError("envelope", "Respuesta del servicio no válida: contiene bytes que no son ASCII");
    Json value = parseJsonBounded(*inner);
    if (value.is_discarded())
        return makeError("envelope", "Respuesta del servicio no válida: el contenido no es JSON");
    return value;
}

std::string encodeEnvelope(const Json& value) {
    return base64::encode(value.dump(-1, ' ', true));
}

Result<std::string> unsealDataFile(std::string_view data, std::string_view passphrase) {
    auto key = keyFromHex(passphrase);
    if (!key)
        return key.error();
    auto outer = base64::decode(data);
    if (!outer)
        return fail("el archivo no es base64 válido: " + outer.error().message);
    if (!isAscii(*outer))
        return fail("el archivo contiene bytes que no son ASCII");
    Json doc = parseJsonBounded(*outer);
    if (doc.is_discarded() || !doc.is_object())
        return fail("el archivo no contiene un objeto JSON");
    // Fetches one member and decodes its base64. A missing member and one that is not a string
    // give the same error, and get_ref avoids copying a large ciphertext before decoding.
    auto member = [&](const char* name) -> Result<std::string> {
        auto it = doc.find(name);
        if (it == doc.end() || !it->is_string())
            return fail(std::string("falta el miembro '") + name + "'");
        auto bytes = base64::decode(it->get_ref<const std::string&>());
        if (!bytes)
            return fail(std::string("el miembro '") + name + "' no es base64 válido");
        return bytes;
    };
    auto cipherText = member("data");
    if (!cipherText)
        return cipherText.error();
    auto iv = member("iv");
    if (!iv)
        return iv.error();
    auto plain = cbc(false, *key, *iv, *cipherText);
    if (!plain)
        return plain.error();
    std::string text = std::move(plain).value();
    // Zero bytes are a whole number of blocks, so cbc() accepts them; this stops the next step
    // from reading the last byte of an empty string.
    if (text.empty())
        return fail("el texto cifrado está vacío");
    // Drop as many bytes as the last one says; the pad bytes are not checked, only their count.
    size_t pad = static_cast<unsigned char>(text.back());
    if (auto bad = sealedPadError(pad, text.size()))
        return fail(*bad);
    // If 32 bytes were decrypted and the last one is 5, the first 27 are kept.
    text.resize(text.size() - pad);
    // A wrong key can still produce a last byte between 1 and 16. Random text is unlikely to be
    // all ASCII, so this catches most of those cases; it runs after the cut because pad bytes are
    // not content.
    if (!isAscii(text))
        return fail("el texto descifrado no es ASCII (¿clave equivocada?)");
    auto end = text.find_last_not_of(" \t\r\n\v\f");
    // Text made up only of whitespace has no last character to keep and becomes empty, which is
    // not an error.
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}

Result<std::string> sealDataFile(std::string_view plaintext, std::string_view passphrase, std::string_view iv) {
    auto key = keyFromHex(passphrase);
    if (!key)
        return key.error();
    // cbc() also checks the IV's length, so a wrong one is refused before it is written into the
    // object.
    auto cipherText = cbc(true, *key, iv, pkcs7Pad(plaintext));
    if (!cipherText)
        return cipherText.error();
    // The object's text is written directly: base64 needs no JSON escapes, and a serialiser
    // would walk the whole ciphertext once more.
    const std::string data = base64::encode(*cipherText);
    std::string doc;
    // The text around the data takes 43 characters, 24 for the base64 of a 16-byte IV and 19
    // fixed, so 64 spare ones avoid a second allocation.
    doc.reserve(data.size() + 64);
    doc += "{\"iv\":\"";
    doc += base64::encode(iv);
    doc += "\",\"data\":\"";
    doc += data;
    doc += "\"}";
    return base64::encode(doc);
}

Result<std::string> decryptFernet(std::string_view token, std::string_view key) {
    auto rawKey = fernetKey(key);
    if (!rawKey)
        return rawKey.error();
    const std::string signingKey = rawKey->substr(0, 16);
    const std::string encryptionKey = rawKey->substr(16);
    // Every rejection after the key check gives this one answer, so a caller cannot tell a bad
    // signature from bad padding.
    auto invalid = [] { return makeError("fernet", "Token Fernet no válido"); };

    auto raw = base64::decodeUrlSafe(token);
    // The shortest layout is 57 bytes: version 1, timestamp 8, IV 16 and signature 32. The size is
    // tested first, so the first byte and the slices below stay within the token.
    if (!raw || raw->size() < 1 + 8 + 16 + 32 || static_cast<unsigned char>((*raw)[0]) != 0x80)
        return invalid();
    std::string_view t = *raw;
    std::string_view signedPart = t.substr(0, t.size() - 32);
    std::string_view tag = t.substr(t.size() - 32);
    // The signature covers everything before it, timestamp included, and is checked before
    // anything is decrypted.
    std::string expected = hmacSha256(signingKey, signedPart);
    // Takes the same time wherever the first difference lies, unlike an ordinary comparison.
    if (CRYPTO_memcmp(expected.data(), tag.data(), 32) != 0)
        return invalid();
    // The IV starts at 9, after the version and timestamp, and the ciphertext at 25. A token of
    // exactly 57 bytes has no ciphertext and is refused before its last byte would be read.
    std::string_view iv = t.substr(9, 16);
    std::string_view cipherText = t.substr(25, t.size() - 25 - 32);
    if (cipherText.empty())
        return invalid();
    auto plain = cbc(false, encryptionKey, iv, cipherText);
    if (!plain)
        return invalid();
    std::string text = std::move(plain).value();
    size_t pad = static_cast<unsigned char>(text.back());
    if (pad == 0 || pad > 16 || pad > text.size())
        return invalid();
    // Unlike unsealDataFile(), each pad byte must equal the count: an ending of 3, 3, 3 passes and
    // 1, 3, 3 does not.
    for (size_t i = text.size() - pad; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) != pad)
            return invalid();
    text.resize(text.size() - pad);
    return text;
}

Result<std::string> fernetEncrypt(std::string_view plaintext, std::string_view key, std::uint64_t timestamp,
                                  std::string_view iv) {
    auto rawKey = fernetKey(key);
    if (!rawKey)
        return rawKey.error();
    auto cipherText = cbc(true, rawKey->substr(16), iv, pkcs7Pad(plaintext));
    if (!cipherText)
        return cipherText.error();
    std::string token;
    token.reserve(1 + 8 + iv.size() + cipherText->size() + 32); // one allocation for a large inventory
    token += static_cast<char>(0x80);
    // Writes the timestamp with its highest byte first, as Fernet requires: 258 becomes six zero
    // bytes, then 1 and 2.
    for (int shift = 56; shift >= 0; shift -= 8)
        token += static_cast<char>((timestamp >> shift) & 0xFF);
    token += iv;
    token += *cipherText;
    // The signature is computed over the token as it stands and only then appended, so this must
    // stay the last addition before the encoding.
    token += hmacSha256(rawKey->substr(0, 16), token);
    return base64::encodeUrlSafe(token);
}

std::string randomBytes(std::size_t count) {
    std::string out(count, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count));
    return out;
}

} // namespace torvela
