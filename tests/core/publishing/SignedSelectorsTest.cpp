/*
 * Drives applySignedSelectors with real key pairs, first with a proper signature and then with
 * inputs that each spoil one thing. A good update replaces the alternatives held by the Selectors
 * passed in. A refusal must return an error naming the source and the cause, and leave that object
 * equal to a freshly built one.
 */
#include "publishing/SignedSelectors.h"
#include "Ed25519Key.h"

#include <gtest/gtest.h>

namespace torvela::publishing {
namespace {

// An update is taken whole when its signature is the office's over its exact bytes, and refused,
// named and without effect otherwise.
TEST(SignedSelectors, OnlyAnUpdateSignedByTheOfficesKeyIsApplied) {
    const test::KeyPair office, stranger;
    const std::string update = R"({"sell_button": ["//button[@value='Nuevo']", "//button[@value='Vender artículo']"]})";
    const std::string source = "https://oficina.example/selectores.json";

    Selectors good;
    // The newline after the signature must be tolerated, as when the signature is read from a text
    // file.
    ASSERT_TRUE(applySignedSelectors(good, update, office.sign(update) + "\n", office.publicKey(), source));
    EXPECT_EQ(good.alternatives("sell_button").size(), 2u);
    EXPECT_EQ(good["sell_button"], "//button[@value='Nuevo']");

    // The signature is genuine here, so only the check of the key names can refuse it.
    const std::string invalidButSigned = R"({"sell_buton": "//a"})";
    struct Case {
        const char* what;
        std::string content, signature, key;
        const char* named;
    };
    // The first case adds one space, which leaves the JSON's meaning alone but changes the signed
    // bytes.
    const Case cases[] = {
        {"content changed after signing", update + " ", office.sign(update), office.publicKey(), "firma inválida"},
        {"signed by another key", update, stranger.sign(update), office.publicKey(), "firma inválida"},
        {"no public key configured", update, office.sign(update), "", "selectors_public_key"},
        {"signature that is no signature", update, "bm8gZXMgdW5hIGZpcm1h", office.publicKey(), "firma inválida"},
        {"key that is no key", update, office.sign(update), "AAAA", "selectors_public_key"},
        {"signed, but a key it may not hold", invalidButSigned, office.sign(invalidButSigned), office.publicKey(),
         "sell_buton"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Selectors selectors;
        auto applied = applySignedSelectors(selectors, c.content, c.signature, c.key, source);
        ASSERT_FALSE(applied);
        EXPECT_NE(applied.error().message.find(source), std::string::npos) << applied.error().message;
        EXPECT_NE(applied.error().message.find(c.named), std::string::npos) << applied.error().message;
        // Compared with a new object because the defaults, not an empty list, must survive.
        EXPECT_EQ(selectors.alternatives("sell_button"), Selectors().alternatives("sell_button"));
    }
}

} // namespace
} // namespace torvela::publishing
