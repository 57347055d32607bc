// torvela-cli over the wrappings and the endpoints record, as a script would call it.
#include "service/Wrappings.h"
#include "util/Base64.h"

#include "RunProcess.h"
#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

using namespace torvela;
using test::runProcess;

namespace {
const std::string kCli = TORVELA_CLI_PATH;
const std::string kKey = std::string(64, 'a');
} // namespace

TEST(Cli, UnsealPrintsThePlaintextAndFailsWithStatusOne) {
    test::TempDir dir;
    // The plaintext ends in two newlines but the expected output in one: trailing whitespace is
    // trimmed and a single newline added.
    test::writeFile(dir / "sealed", *sealDataFile("[{\"id_mls\":\"9\"}]\n\n", kKey, "abcdefghijklmnop"));
    test::writeFile(dir / "phrase", kKey);
    // A newline at the end of a key file counts as part of the key, so this file holds a different
    // key and must fail to decrypt.
    test::writeFile(dir / "phrase-nl", kKey + "\n");

    // The "@" prefix makes the command read the key from a file; without it the argument is the
    // key itself, as the bad-file test below passes it.
    auto ok = runProcess({kCli, "unseal", (dir / "sealed").string(), "@" + (dir / "phrase").string()});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(ok.out, "[{\"id_mls\":\"9\"}]\n");

    auto bad = runProcess({kCli, "unseal", (dir / "sealed").string(), "@" + (dir / "phrase-nl").string()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, "");
    // rfind with position 0 matches only at the start, so this is a prefix check. The size check
    // after it demands some detail beyond that fixed first line.
    EXPECT_EQ(bad.err.rfind("Cannot decrypt datas...\n", 0), 0u) << bad.err;
    EXPECT_GT(bad.err.size(), std::string("Cannot decrypt datas...\n").size());
}

TEST(Cli, EnvelopeAndFernet) {
    test::TempDir dir;
    // The input pins three things: the escape comes out as UTF-8, "b" stays ahead of "a" instead
    // of being sorted, and the number 1 stays distinct from the string "1".
    test::writeFile(dir / "env", base64::encode(R"({"b":"\u00f1","a":[1,"1"]})"));
    auto env = runProcess({kCli, "envelope", (dir / "env").string()});
    EXPECT_EQ(env.exitCode, 0);
    EXPECT_EQ(env.out, "{\"b\":\"ñ\",\"a\":[1,\"1\"]}\n");
    // Text that is not base64 ends with status 2, whereas a failed unseal ends with 1.
    test::writeFile(dir / "broken", "@@@");
    EXPECT_EQ(runProcess({kCli, "envelope", (dir / "broken").string()}).exitCode, 2);

    std::string key = base64::encodeUrlSafe(std::string(32, 'k'));
    test::writeFile(dir / "token", *fernetEncrypt("[\"ok\"]", key, 1, "0123456789abcdef"));
    auto fer = runProcess({kCli, "fernet", (dir / "token").string(), key});
    EXPECT_EQ(fer.exitCode, 0);
    EXPECT_EQ(fer.out, "[\"ok\"]\n");
    // This key is well formed but differs from the one that made the token, so the token itself is
    // refused, again with status 2.
    EXPECT_EQ(runProcess({kCli, "fernet", (dir / "token").string(), base64::encodeUrlSafe(std::string(32, 'x'))}).exitCode, 2);
}

TEST(Cli, EndpointsFetchesTheBootstrapUrlOfTheSettings) {
    test::TempDir dir;
    test::TlsServer server(dir / "tls");
    server.server().Get("/svc/assets/functions/links_publicacion.php", [](const httplib::Request&, httplib::Response& res) {
        // Two full records with different values, so the output shows which one was picked: the
        // profile consumer gets the second, cut down to link_base and link_upload.
        Json recs = Json::array({Json{{"link_base", "https://a/"}, {"link_upload", "https://a/u/"}, {"link_images", "x"},
                                      {"link_detalle", "d"}, {"link_codigo", "c"}, {"link_general", "g"}, {"link_captar", "k"}},
                                 Json{{"link_base", "https://b/"}, {"link_upload", "https://b/u/"}, {"link_images", "y"},
                                      {"link_detalle", "d2"}, {"link_codigo", "c2"}, {"link_general", "g2"}, {"link_captar", "k2"}}});
        res.set_content(encodeEnvelope(recs), "text/plain");
    });
    server.start();
    // The service base URL ends in "svc/", and the command appends the rest of the path registered
    // above. The settings path names a file that is never written, so the variables alone
    // configure this run.
    std::map<std::string, std::string> env = {{"TORVELA_SERVICE_BASE_URL", server.baseUrl() + "svc/"},
                                              {"TORVELA_CA_BUNDLE", server.caFile().string()},
                                              {"TORVELA_SETTINGS", (dir / "none.json").string()}};
    auto r = runProcess({kCli, "endpoints", "--consumer", "profile"}, env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "{\"link_base\":\"https://b/\",\"link_upload\":\"https://b/u/\"}\n");

    env.erase("TORVELA_CA_BUNDLE");
    env["TORVELA_CA_BUNDLE"] = "";
    // Without the test server's CA file the same fetch has to fail. Stdout must stay empty, so
    // that a calling script cannot take leftovers for a record.
    auto untrusted = runProcess({kCli, "endpoints"}, env);
    EXPECT_NE(untrusted.exitCode, 0);
    EXPECT_EQ(untrusted.out, "");
}

// Files that once unsealed with status 0 and empty or shortened text: each is now a decrypt
// failure, while the pad bytes themselves stay unchecked.
TEST(Cli, UnsealNeverPassesABadFileForSuccess) {
    test::TempDir dir;
    const std::string iv = "abcdefghijklmnop";
    const std::string sealedSmall = *sealDataFile("[{\"id_mls\":\"9\"}]", kKey, iv);
    // Builds a sealed file around any ciphertext: the ciphertext is base64 inside the JSON, and
    // the whole JSON is base64 again. This lets a case choose blocks that sealDataFile would not
    // produce.
    auto rebuilt = [&](const std::string& cipher) {
        return base64::encode("{\"iv\":\"" + base64::encode(iv) + "\",\"data\":\"" + base64::encode(cipher) + "\"}");
    };
    // Raw CBC blocks under kKey: sealing 16 bytes gives them plus one block of padding.
    auto blocks = [&](const std::string& plain) {
        // Undoes the outer base64, then cuts out the "data" value; 8 is the length of the marker
        // searched for, up to and including the opening quote.
        const std::string doc = *base64::decode(*sealDataFile(plain, kKey, iv));
        const std::string data = doc.substr(doc.find("\"data\":\"") + 8);
        const std::string cipher = *base64::decode(data.substr(0, data.find('"')));
        // The length of plain must be a multiple of 16, or the cut falls inside a block. In CBC a
        // block depends only on those before it, so dropping the padding block leaves the rest
        // decryptable, and the last byte of plain is then read as the pad length.
        return cipher.substr(0, plain.size());
    };
    // The JSON is exactly 16 bytes and the spaces fill a second block. Keeping only the first
    // block makes the final "]", 0x5d or 93, the pad length, which exceeds the block size of 16
    // and is refused.
    const std::string fullCipher = blocks(std::string("[{\"id_mls\":\"9\"}]") + std::string(16, ' '));
    struct Case {
        const char* name;
        std::string body;
        std::string key;
        int status;
        std::string out;
    } cases[] = {
        {"wrong key on a small file", sealedSmall, std::string(64, 'b'), 1, ""},
        {"ciphertext a block short", rebuilt(fullCipher.substr(0, 16)), kKey, 1, ""},
        {"pad byte 0xff", rebuilt(blocks(std::string("[1]") + std::string(12, ' ') + "\xff")), kKey, 1, ""},
        {"pad byte 0", rebuilt(blocks(std::string("[1]") + std::string(12, ' ') + '\0')), kKey, 1, ""},
        {"pad of 16 unchecked bytes", rebuilt(blocks("[2]" + std::string(13, ' ') + std::string(15, '\xee') + "\x10")),
         kKey, 0, "[2]\n"},
    };
    // In the passing case the last byte 0x10 removes 16 bytes, the whole second block, although
    // the other 15 are 0xee. That leaves "[2]" and 13 spaces, which are trimmed before printing.
    for (const auto& c : cases) {
        test::writeFile(dir / "sealed", c.body);
        auto r = runProcess({kCli, "unseal", (dir / "sealed").string(), c.key});
        EXPECT_EQ(r.exitCode, c.status) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.name;
        if (c.status == 1)
            EXPECT_EQ(r.err.rfind("Cannot decrypt datas...\n", 0), 0u) << c.name << ": " << r.err;
    }
}

// A bad settings file, variable or selectors file stops the command before it does anything, with
// the usage status and the message naming the file (or variable) and the key.
TEST(Cli, BadSettingsStopWithStatusTwoNamingTheFileAndTheKey) {
    test::TempDir dir;
    const auto settings = dir / "settings.json";
    const auto selectors = dir / "selectors.json";
    struct Case {
        const char* settingsText; // nullptr: no file
        const char* selectorsText;
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        // Fragments that must all appear in the error output. When a variable is at fault, its
        // name takes the place of the file path.
        std::vector<std::string> named;
    };
    // The cases cover a wrong type, broken JSON, numbers out of range at both ends, and a selector
    // that is not text, spread over three commands.
    const Case cases[] = {
        {R"({"pause_scale": "inf"})", nullptr, {}, {"endpoints"}, {settings.string(), "'pause_scale'"}},
        {"{", nullptr, {}, {"endpoints"}, {settings.string(), "no es JSON"}},
        {nullptr, nullptr, {{"TORVELA_PAUSE_SCALE", "1e300"}}, {"endpoints"}, {"TORVELA_PAUSE_SCALE", "'pause_scale'"}},
        {nullptr, nullptr, {{"TORVELA_PHOTO_DEADLINE_S", "0"}}, {"login", "--email", "a@b.co"},
         {"TORVELA_PHOTO_DEADLINE_S", "'photo_deadline_s'"}},
        {nullptr, R"({"sell_button": 7})", {}, {"publish", "--email", "a@b.co"}, {selectors.string(), "'sell_button'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // The directory is shared by all cases, so a file left by the previous one would decide
        // the next. Removing a file that does not exist is not an error.
        std::filesystem::remove(settings);
        std::filesystem::remove(selectors);
        if (c.settingsText)
            test::writeFile(settings, c.settingsText);
        if (c.selectorsText)
            test::writeFile(selectors, c.selectorsText);
        auto env = c.env;
        env["TORVELA_SETTINGS"] = settings.string();
        // Keeps the command's data inside the temporary directory. The selectors file is not
        // placed there but beside the settings file, where the command has to find it.
        env["XDG_DATA_HOME"] = (dir / "datos").string();
        // Set for every case, so that login and publish cannot stop merely for want of a password.
        env["TORVELA_PASSWORD"] = "clave";
        std::vector<std::string> argv = {kCli};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = runProcess(argv, env);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.out, "");
        for (const auto& part : c.named)
            EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    }
}
