/*
 * Checks the three wrappings that service data comes in: base64 over JSON, data files sealed with
 * AES-CBC, and Fernet tokens. A data file is base64 over a JSON object whose iv and data members
 * are base64 themselves, and its key travels separately as hexadecimal text. The helpers build
 * such files from a plaintext, a key and an iv, with switches for extra members and for padding,
 * so a test can spoil one layer and leave the others whole.
 */
#include "service/Wrappings.h"
#include "util/Base64.h"
#include "util/Hex.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

using namespace torvela;

namespace {

// Sixteen bytes, the AES block size, which CBC requires of an iv. Being fixed, it makes the sealed
// output the same on every run.
const std::string kIv = "0123456789abcdef";

// Gives a repeatable key of n bytes: 3, 10, 17 and so on, up to 220 for the last of 32. Values
// above 127 make sure that keys are treated as bytes and not as text.
std::string keyBytes(size_t n) {
    std::string k;
    for (size_t i = 0; i < n; ++i)
        k += static_cast<char>(i * 7 + 3);
    return k;
}

// The service's sealing, done here with OpenSSL directly (PKCS#7 padding by the library), so that
// the reader is checked against an independent writer.
std::string opensslCbc(const std::string& plain, const std::string& key, const std::string& iv, bool pad = true) {
    // A key that is not 16 or 24 bytes long is taken as AES-256, and OpenSSL then reads 32 bytes
    // from the pointer, so callers must supply that many.
    const EVP_CIPHER* c = key.size() == 16   ? EVP_aes_128_cbc()
                          : key.size() == 24 ? EVP_aes_192_cbc()
                                             : EVP_aes_256_cbc();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    EVP_EncryptInit_ex(ctx.get(), c, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(iv.data()));
    // With padding off nothing is added at the end, so the plaintext must already fill whole
    // 16-byte blocks.
    EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0);
    // Padding adds at most one block of 16 bytes, so this is room enough. The final resize cuts
    // the buffer to what was written: a plaintext of 3 bytes gives 16.
    std::string out(plain.size() + 32, '\0');
    int n1 = 0, n2 = 0;
    EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n1,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

// extraMembers is pasted in as raw JSON after the data member, so it has to begin with its own
// comma.
std::string sealed(const std::string& plain, const std::string& key, const std::string& extraMembers = "",
                   const std::string& iv = kIv, bool pad = true) {
    std::string json = "{\"iv\":\"" + base64::encode(iv) + "\",\"data\":\"" +
                       base64::encode(opensslCbc(plain, key, iv, pad)) + "\"" + extraMembers + "}";
    return base64::encode(json);
}

} // namespace

TEST(Envelope, DecodesBase64BrokenIntoLinesAndKeepsMemberOrder) {
    std::string inner = R"({"z":1,"a":"\u00e1rbol","m":[null,"1",1]})";
    std::string b64 = base64::encode(inner);
    std::string broken;
    // Ten is not a multiple of four, so line breaks also fall inside base64 groups and not just
    // between them.
    for (size_t i = 0; i < b64.size(); i += 10)
        broken += b64.substr(i, 10) + "\r\n";
    auto v = decodeEnvelope(broken);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(v->dump(), R"({"z":1,"a":"árbol","m":[null,"1",1]})");
    // The text "1" and the number 1 must remain different types after decoding.
    EXPECT_TRUE((*v)["m"][1].is_string());
    EXPECT_TRUE((*v)["m"][2].is_number_integer());
}

TEST(Envelope, Failures) {
    // Each body is wrong in its own way. The second is cut to six characters, which is not a whole
    // number of base64 groups; the third decodes well but its content is not JSON.
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"raw non-ASCII byte", base64::encode("{\"a\":\"\xC3\xA1\"}")},
        {"wrong padding", base64::encode("[1,2]").substr(0, 6)},
        {"not JSON", base64::encode("hola")},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(decodeEnvelope(c.body)) << c.name;
}

TEST(Envelope, EncodeRoundTripEscapesNonAscii) {
    Json v = Json::parse(R"({"b":"ñandú","a":[1,"2"]})");
    std::string body = encodeEnvelope(v);
    auto inner = base64::decode(body);
    ASSERT_TRUE(inner);
    // In UTF-8 both ñ and ú begin with the byte C3, so its absence shows that they were written as
    // escapes.
    EXPECT_EQ(inner->find('\xC3'), std::string::npos);
    auto back = decodeEnvelope(body);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
}

TEST(MyDecrypt, KeyLengthsSelectTheAesVariant) {
    // These are 32, 48 and 64 hexadecimal digits. The file does not name its variant, so the key
    // length alone has to select it.
    for (size_t bytes : {16u, 24u, 32u}) {
        std::string key = keyBytes(bytes);
        auto text = unsealDataFile(sealed(R"([{"id_mls":"1-2"}])", key), toHex(key));
        ASSERT_TRUE(text) << bytes << ": " << text.error().message;
        EXPECT_EQ(*text, R"([{"id_mls":"1-2"}])");
    }
}

TEST(MyDecrypt, UpperCaseHexExtraMembersAndWhitespace) {
    std::string key = keyBytes(32);
    std::string hex = toHex(key);
    for (auto& ch : hex)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The additional members must not stop the file from being read, whatever their values.
    auto text = unsealDataFile(sealed("  [1, 2] \t\r\n  \n", key, ",\"mac\":\"x\",\"value\":3"), hex);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, "  [1, 2]"); // trailing whitespace gone, leading kept
}

TEST(MyDecrypt, PadBytesAreCountedNotVerified) {
    std::string key = keyBytes(32);
    // 16 bytes whose last byte says 13: the 13 bytes before it are garbage, not padding.
    std::string plain = std::string("[7]") + "xyzxyzxyzxyz" + "\x0d";
    ASSERT_EQ(plain.size(), 16u);
    // Padding is off because OpenSSL would otherwise add a block of its own, and the reader would
    // remove that one instead. Here the last byte, 13, leaves 16 - 13 = 3 bytes.
    auto text = unsealDataFile(sealed(plain, key, "", kIv, false), toHex(key));
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, "[7]");
}

TEST(MyDecrypt, Failures) {
    std::string key = keyBytes(32);
    std::string hex = toHex(key);
    std::string good = sealed("[1]", key);
    // A valid ciphertext for the hand-built objects below, so that each of them fails for its
    // missing or altered member alone.
    std::string goodCipher = base64::encode(opensslCbc("[1]", key, kIv));
    // Each case changes one thing in an input that would otherwise open: hex.substr(0, 40) is a
    // key of 20 bytes, and 20 bytes of ciphertext are one block and a quarter. The wrong-key case
    // uses 200 letters because with that many decrypted bytes some are practically certain to fall
    // outside ASCII.
    struct Case {
        const char* name;
        std::string data;
        std::string passphrase;
    } cases[] = {
        {"passphrase file with a final line break", good, hex + "\n"},
        {"odd number of digits", good, hex.substr(1)},
        {"not hexadecimal", good, "zz" + hex.substr(2)},
        {"key of a length AES does not take", good, hex.substr(0, 40)},
        {"body not base64", "!!!!", hex},
        {"body not a JSON object", base64::encode("[1,2]"), hex},
        {"missing iv", base64::encode("{\"data\":\"" + goodCipher + "\"}"), hex},
        {"missing data", base64::encode("{\"iv\":\"" + base64::encode(kIv) + "\"}"), hex},
        {"iv of 8 bytes",
         base64::encode("{\"iv\":\"" + base64::encode("12345678") + "\",\"data\":\"" + goodCipher + "\"}"), hex},
        {"ciphertext not whole blocks",
         base64::encode("{\"iv\":\"" + base64::encode(kIv) + "\",\"data\":\"" + base64::encode(std::string(20, 'a')) +
                        "\"}"),
         hex},
        {"wrong key gives a non-ASCII plaintext", sealed(std::string(200, 'a'), key), toHex(keyBytes(31) + "Z")},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(unsealDataFile(c.data, c.passphrase)) << c.name;
}

TEST(MyDecrypt, SealDataFileRoundTrip) {
    std::string hex = toHex(keyBytes(32));
    auto body = sealDataFile("[{\"a\":1}]", hex, kIv);
    ASSERT_TRUE(body);
    auto text = unsealDataFile(*body, hex);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "[{\"a\":1}]");
}

TEST(Fernet, DecryptsTheFormatsOwnOldTokenWithoutTimeToLive) {
    // The Fernet format's published example: a token made in 1985.
    auto text = decryptFernet(
        "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==",
        "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=");
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, "hello");
}

TEST(Fernet, RoundTripAndTampering) {
    std::string key = base64::encodeUrlSafe(keyBytes(32));
    std::string plain = R"([{"id_mls":"ABC-12","Property_Url":"https://x/ñ"}])";
    // A fixed time and iv give the same token on every run, which the change at a fixed position
    // below relies on.
    auto token = fernetEncrypt(plain, key, 1700000000, kIv);
    ASSERT_TRUE(token);
    auto back = decryptFernet(*token, key);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, plain);

    std::string tampered = *token;
    // Character 40 belongs to byte 30 of the token, past the 25 bytes of version, time and iv, so
    // the ciphertext is what changes. The swap gives a different but still valid base64 character,
    // leaving the signature to catch it.
    tampered[40] = tampered[40] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(decryptFernet(tampered, key));
    // Only the last key byte differs. In Fernet the second half of the key encrypts and the first
    // half signs, so the signature still matches and the failure has to come from decryption.
    EXPECT_FALSE(decryptFernet(*token, base64::encodeUrlSafe(keyBytes(31) + "x")));
    EXPECT_FALSE(decryptFernet(*token, "short"));
    EXPECT_FALSE(decryptFernet("not a token", key));
}
