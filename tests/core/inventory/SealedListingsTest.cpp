/*
 * Compares two ways of reading a sealed listings file: unsealing it whole and then parsing it,
 * which serves as the reference, and unsealListings, which hands records to a sink as it reads.
 * Both results are reduced to one text, the records or the error code, so that a table of unusual
 * files can be checked by plain comparison. Helpers build those files by taking a sealed one apart
 * and wrapping its members again, or by encrypting with hand-made padding. A last test reads a
 * large file from disk.
 */
#include "inventory/SealedListings.h"

#include "service/Wrappings.h"
#include "util/Base64.h"

#include "TempDir.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

using namespace torvela;

namespace {

// The key is hex text and the IV is raw bytes: rawCbc decodes the first to 32 bytes and uses the
// second as it stands.
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kIv = "0123456789abcdef";

// The reader calls reset when it starts over. The records received so far must then be dropped,
// because the new pass delivers them again; the count tells a test whether that happened.
struct Collect : ListingSink {
    std::vector<Listing> listings;
    int resets = 0;
    void add(Listing&& l) override { listings.push_back(std::move(l)); }
    void reset() override {
        listings.clear();
        ++resets;
    }
};

// "ok:<records>" or the error code, for comparing two ways of reading a file.
std::string outcomeOfReference(const std::string& body, const std::string& key) {
    // Unsealing and parsing fail with their own codes, so the code also tells which step failed.
    // Messages are not compared.
    auto text = unsealDataFile(body, key);
    if (!text)
        return text.error().code;
    auto records = Listing::parseArray(*text);
    if (!records)
        return records.error().code;
    Json all = Json::array();
    for (const auto& l : *records)
        all.push_back(l.toJson());
    return "ok:" + all.dump();
}

std::string outcomeOfStream(SealedSource& source, const std::string& key, int* resets = nullptr) {
    Collect sink;
    auto r = unsealListings(source, key, sink);
    // Set before the error check, so the caller gets the count for a failed read as well.
    if (resets)
        *resets = sink.resets;
    if (!r)
        return r.error().code;
    Json all = Json::array();
    for (const auto& l : sink.listings)
        all.push_back(l.toJson());
    return "ok:" + all.dump();
}

// The description varies from 60 to 109 filler characters, so records differ in length and piece
// boundaries fall at different places in them. It also holds quotes and a slash, which puts JSON
// escapes into the text. extra is appended after the closing bracket.
std::string inventoryText(int records, const std::string& extra = "") {
    Json a = Json::array();
    for (int i = 0; i < records; ++i)
        a.push_back(Json{{"id_mls", std::to_string(i) + "-7"},
                         {"Titulo", "Casa amplia n\u00famero " + std::to_string(i)},
                         {"PrecioVenta", 100000 + i},
                         {"Description", std::string(60 + i % 50, 'x') + " \"citado\" / barra"},
                         {"imagenes", Json::array({"https://img/1.jpg", "https://img/2.jpg"})}});
    std::string text = a.dump(); // ASCII: dump escapes nothing here, the text has no accents
    text = Json::parse(text).dump(-1, ' ', true);
    return text + extra;
}

// The two members of a file sealed by the service's own routine.
std::pair<std::string, std::string> members(const std::string& sealed) {
    // The outer layer is base64 around a JSON object; both members returned are still base64 text.
    Json doc = Json::parse(*base64::decode(sealed));
    return {doc["iv"].get<std::string>(), doc["data"].get<std::string>()};
}

std::string envelope(const std::string& outerJson) {
    return base64::encode(outerJson);
}

std::string escapeSlashes(std::string s) {
    // After the insertion the slash is at i + 1, so the step of 2 passes it; a smaller step would
    // find the same slash again. For example, a/b becomes a\/b and the search goes on at b. JSON
    // reads both forms as the same text.
    for (size_t i = 0; (i = s.find('/', i)) != std::string::npos; i += 2)
        s.insert(i, "\\");
    return s;
}

std::string breakLines(const std::string& s, size_t width, const std::string& br) {
    std::string out;
    // The break follows each piece, including the last and possibly shorter one.
    for (size_t i = 0; i < s.size(); i += width)
        out += s.substr(i, width) + br;
    return out;
}

std::string unicodeEscaped(char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
    return buf;
}

// AES-256-CBC without any padding of its own, for files with unusual pad bytes.
std::string rawCbc(const std::string& plain) {
    std::string key;
    for (size_t i = 0; i < kKey.size(); i += 2)
        key += static_cast<char>(std::stoi(kKey.substr(i, 2), nullptr, 16));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(kIv.data()));
    // With padding off, OpenSSL adds nothing and the final call fails unless the plain text is a
    // whole number of 16-byte blocks, so callers have to fill it up themselves.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::string out(plain.size() + 16, '\0');
    int n = 0, m = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return envelope(R"({"iv":")" + base64::encode(kIv) + R"(","data":")" + base64::encode(out) + R"("})");
}

} // namespace

TEST(SealedListings, AgreesWithUnsealingTheWholeFile) {
    const std::string text = inventoryText(1500); // well over the pieces handed between the threads
    const std::string sealed = *sealDataFile(text, kKey, kIv);
    const auto [iv, data] = members(sealed);
    const std::string other = *sealDataFile("[]", kKey, kIv);
    const auto [iv2, data2] = members(other);

    std::string withWhitespace = *sealDataFile(text + std::string(70000, '\v') + " \n\f", kKey, kIv);
    // Blanks bring the length to whole blocks, and the last byte, 0xC8, is the count of 200. With
    // a text of 100 bytes, 300 % 16 is 12, so 4 blanks are added and the total is 304, or 19
    // blocks.
    std::string pad200 = text + std::string(16 - (text.size() + 200) % 16, ' ') + std::string(199, '\xFF') + "\xC8";
    // The closing zero byte is the pad count. A text of 100 bytes gets 11 blanks and that byte,
    // 112 in all; the conditional avoids adding a whole block of blanks when the length already
    // fits.
    std::string pad0 =
        text + std::string(16 - (text.size() + 1) % 16 == 16 ? 0 : 16 - (text.size() + 1) % 16, ' ') + '\0';
    // The largest count; the pad bytes themselves are garbage and stay unchecked.
    std::string pad16 = text + std::string(16 - text.size() % 16 == 16 ? 0 : 16 - text.size() % 16, ' ') +
                        std::string(15, '\xFF') + "\x10";
    std::string late = text;
    late.replace(3, 1, "!"); // the JSON breaks at once...
    // The non-ASCII byte comes long after the records, so a reader working in pieces meets it
    // late. The outcome still has to be the decrypt error, as for the reference, which sees the
    // whole text at once.
    late += std::string(100000, ' ') + "\xE9";
    // Eight base64 characters are two complete groups, so the rest is still well-formed base64,
    // but it decodes to 4 to 6 bytes less and no longer fills whole blocks.
    std::string trimmedData = data.substr(0, data.size() - 8);
    const std::string cipher = *base64::decode(data);
    // Still whole blocks, but the one with the padding is gone. The last byte is now a character
    // of the text, 32 or more, where a pad count of at most 16 belongs.
    const std::string blockShort = base64::encode(cipher.substr(0, cipher.size() - 16));

    struct Case {
        const char* name;
        std::string body;
        std::string key;
        // Compared only for files that read well; for a failing case the value has no effect.
        bool followed; // read in one pass, without starting over
    };
    std::vector<Case> cases = {
        {"service layout", sealed, kKey, true},
        {"upper-case key", sealed, "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF", true},
        {"escaped slashes",
         envelope(R"({"iv":")" + escapeSlashes(iv) + R"(","data":")" + escapeSlashes(data) + R"("})"), kKey, true},
        {"broken lines",
         breakLines(envelope(R"({ "iv" : ")" + iv + R"(" , "data" : ")" + breakLines(data, 64, "\\n") + R"(" })"), 76,
                    "\r\n"),
         kKey, true},
        {"extra members",
         envelope(R"({"v":1,"o":{"data":"x","iv":[]},"iv":")" + iv + R"(","data":")" + data + R"(","z":[null]})"), kKey,
         true},
        {"trailing blanks of the text", withWhitespace, kKey, true},
        {"pad count of 200", rawCbc(pad200), kKey, true},
        {"pad count of 0", rawCbc(pad0), kKey, true},
        {"pad of 16 unchecked bytes", rawCbc(pad16), kKey, true},
        {"iv after data", envelope(R"({"data":")" + data + R"(","iv":")" + iv + R"("})"), kKey, false},
        {"data twice, last wins",
         envelope(R"({"iv":")" + iv + R"(","data":")" + data2 + R"(","data":")" + data + R"("})"), kKey, false},
        {"iv twice", envelope(R"({"iv":"AAAA","iv":")" + iv + R"(","data":")" + data + R"("})"), kKey, false},
        {"unicode escape in data",
         envelope(R"({"iv":")" + iv + R"(","data":")" + unicodeEscaped(data[0]) + data.substr(1) + R"("})"), kKey,
         false},
        {"wrong key", sealed, std::string(64, 'a'), true},
        {"empty key", sealed, "", true},
        {"odd key", sealed, kKey.substr(1), true},
        {"short key", sealed, kKey.substr(0, 30), true},
        {"not json plaintext", *sealDataFile("[{]", kKey, kIv), kKey, true},
        {"json error before a non-ASCII byte", *sealDataFile(late, kKey, kIv), kKey, true},
        {"cipher text not whole blocks", envelope(R"({"iv":")" + iv + R"(","data":")" + trimmedData + R"("})"), kKey,
         true},
        {"cipher text a block short", envelope(R"({"iv":")" + iv + R"(","data":")" + blockShort + R"("})"), kKey, true},
        {"empty cipher text", envelope(R"({"iv":")" + iv + R"(","data":""})"), kKey, true},
        {"outer padding cut", sealed.substr(0, sealed.size() - 1), kKey, true},
        {"outer not ASCII", envelope("{\"iv\":\"" + iv + "\",\"data\":\"" + data + "\",\"n\":\"\xC3\xA9\"}"), kKey,
         true},
        {"outer not an object", envelope("[1]"), kKey, false},
        {"outer not JSON", envelope(R"({"iv":")" + iv + R"(","data":")" + data + R"(")"), kKey, false},
        {"data not a text", envelope(R"({"iv":")" + iv + R"(","data":5})"), kKey, false},
        {"iv of 12 bytes", envelope(R"({"iv":")" + base64::encode("0123456789ab") + R"(","data":")" + data + R"("})"),
         kKey, false},
        {"empty array", other, kKey, true},
    };
    for (const auto& c : cases) {
        // The expected outcome is computed rather than written in the table, so a new case needs
        // only its body, its key and the followed flag.
        std::string want = outcomeOfReference(c.body, c.key);
        auto source = SealedSource::fromMemory(c.body);
        int resets = -1;
        EXPECT_EQ(outcomeOfStream(source, c.key, &resets), want) << c.name;
        if (want.rfind("ok:", 0) == 0) {
            EXPECT_EQ(resets == 0, c.followed) << c.name;
        }
    }
    // The outcomes the table relies on.
    EXPECT_EQ(outcomeOfReference(sealed, std::string(64, 'a')), "decrypt");
    EXPECT_EQ(outcomeOfReference(*sealDataFile(late, kKey, kIv), kKey), "decrypt");
    EXPECT_EQ(outcomeOfReference(*sealDataFile("[{]", kKey, kIv), kKey), "json");
    EXPECT_EQ(outcomeOfReference(rawCbc(pad0), kKey), "decrypt");
    EXPECT_EQ(outcomeOfReference(rawCbc(pad200), kKey), "decrypt");
    EXPECT_EQ(outcomeOfReference(rawCbc(pad16), kKey).substr(0, 3), "ok:");
}

TEST(SealedListings, ReadsALargeFileFromDiskInPieces) {
    test::TempDir dir;
    const std::string text = inventoryText(12000); // a few megabytes: several reads of the file
    const std::string sealed = *sealDataFile(text, kKey, kIv);
    test::writeFile(dir / "properties_7.json", sealed);
    auto source = SealedSource::fromFile(dir / "properties_7.json");
    ASSERT_TRUE(source);
    Collect sink;
    auto r = unsealListings(*source, kKey, sink);
    ASSERT_TRUE(r) << r.error().message;
    // The file has the service's own layout, so one pass has to be enough at this size too.
    EXPECT_EQ(sink.resets, 0);
    ASSERT_EQ(sink.listings.size(), 12000u);
    // The last record shows that nothing was lost at the end, and record 5 is compared in full
    // with an ordinary parse of the same text.
    EXPECT_EQ(sink.listings[11999].text("id_mls"), "11999-7");
    EXPECT_EQ(sink.listings[5].toJson(), Json::parse(text)[5]);

    // A missing file is reported when the source is opened, before any reading starts.
    EXPECT_FALSE(SealedSource::fromFile(dir / "missing.json"));
}
