// torvela-cli as a black box: results on stdout, the trace on stderr.
#include "service/Wrappings.h"
#include "store/Store.h"
#include "util/Base64.h"

#include "RunProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

using namespace torvela;

namespace {

// What one call gave: its exit status and its stdout alone. The trace is left in a file by cli().
struct Run {
    int status;
    std::string out;
};

// The arguments go through a shell, which splits and unquotes them: '' arrives as an empty
// argument, and a path with a space would arrive as two. Stderr goes to stderr.txt in dir, which
// each call overwrites, so it has to be read before the next one.
Run cli(const std::string& args, const test::TempDir& dir) {
    std::string command = std::string(TORVELA_CLI_PATH) + " " + args + " 2>" + (dir / "stderr.txt").string();
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf;
    // fread gives 0 at the end of the output. Reading to the end before pclose matters, since a
    // child with more to write than the pipe holds would otherwise block.
    while (size_t n = fread(buf.data(), 1, buf.size(), pipe))
        out.append(buf.data(), n);
    int status = pclose(pipe);
    // pclose gives a wait status, not the exit code: on Linux an exit with 2 arrives as 512, from
    // which WEXITSTATUS takes the 2.
    return {WEXITSTATUS(status), out};
}

} // namespace

TEST(Cli, SearchOverSealedFilesPrintsTheResultRows) {
    test::TempDir dir;
    const std::string key(64, 'a');
    Json records = Json::parse(R"([{"id_mls":"1","grupo":"Nurva","Titulo":"Casa Á","PrecioVenta":"5","PrecioAlquiler":0,
                                    "TypeTransaction":"Venta","Description":"","DescriptionSector":"","Property_Url":"u"},
                                   {"id_mls":"2","grupo":"Nurva","Titulo":"Lote","PrecioVenta":9,"PrecioAlquiler":0,
                                    "TypeTransaction":"Venta","Description":"","DescriptionSector":"","Property_Url":"v"}])");
    test::writeFile(dir / "sealed" / "properties_7.json",
                    *sealDataFile(records.dump(-1, ' ', true), key, "0123456789abcdef"));
    // The token list is wrapped in an envelope here and is plain JSON further down, so both forms
    // are read.
    test::writeFile(dir / "tokens.json", encodeEnvelope(Json::parse(R"([{"id_grupo":7,"token":")" + key + R"("}])")));
    // The carriage return must not become part of the id, or record 2 would not be recognised as
    // published.
    test::writeFile(dir / "published.txt", "2\r\n");
    auto run = cli("search --sealed " + (dir / "sealed").string() + " --tokens " + (dir / "tokens.json").string() +
                       " --published " + (dir / "published.txt").string(),
                   dir);
    EXPECT_EQ(run.status, 0);
    // Record 2 is left out as published. In record 1 the title "Casa Á" becomes "casa a", the text
    // price "5" comes out as the number 5, and the fields it lacks come out as null.
    EXPECT_EQ(run.out, "[\"1\",\"Nurva\",\"casa a\",null,\"Venta\",5,0,null,null,\"u\"]\n");
    EXPECT_NE(test::readFile(dir / "stderr.txt").find("Download - Grupo 7 - OK"), std::string::npos);

    // published.txt is passed where the token list belongs. It holds no keys, so the search must
    // fail; the exact status is left open.
    auto wrongKey =
        cli("search --sealed " + (dir / "sealed").string() + " --tokens " + (dir / "published.txt").string(), dir);
    EXPECT_NE(wrongKey.status, 0);
    // This list is well formed and names the right group but carries another key, so reading it
    // succeeds and the failure comes from the decryption.
    test::writeFile(dir / "tokens.json",
                    Json::parse(R"([{"id_grupo":7,"token":")" + std::string(64, 'b') + R"("}])").dump());
    auto undecryptable =
        cli("search --sealed " + (dir / "sealed").string() + " --tokens " + (dir / "tokens.json").string(), dir);
    EXPECT_EQ(undecryptable.status, 1);
    EXPECT_EQ(undecryptable.out, "");
    EXPECT_NE(test::readFile(dir / "stderr.txt").find("Cannot decrypt datas..."), std::string::npos);
}

TEST(Cli, StoreAndPublishedReadTheLocalStore) {
    test::TempDir dir;
    // The first call creates the store for account 77 and prints no rows. The row is then inserted
    // through the library, and the second call must read it back.
    auto created = cli("store " + dir.path().string() + " 77", dir);
    EXPECT_EQ(created.status, 0);
    EXPECT_EQ(created.out, "");
    ASSERT_TRUE(
        store::insertPublication(store::storePath(dir.path(), 77), "9-1", "https://x/a,b", "10", "0", "2024-01-05"));
    // The closing "0" was not among the values inserted; the store adds it.
    EXPECT_EQ(cli("store " + dir.path().string() + " 77", dir).out,
              "[1,\"9-1\",\"https://x/a,b\",\"10\",\"0\",\"2024-01-05\",\"0\"]\n");
    auto run = cli("published --db-folder " + dir.path().string() +
                       " --account 77 --group 1 --from 2024-01-01 --to "
                       "2024-01-31 --csv " +
                       (dir / "out.csv").string(),
                   dir);
    EXPECT_EQ(run.status, 0);
    // The one row, of 5 January 2024, lies within the period and counts in the total, but is not
    // of today.
    EXPECT_EQ(run.out, "[\"9-1\",\"https://x/a,b\",\"10\",\"2024-01-05\",\"DISPONIBLE\"]\nhoy=0 total=1 periodo=1\n");
    // Only the field with a comma in it is quoted, and the line ends in CR LF.
    EXPECT_EQ(test::readFile(dir / "out.csv"), "9-1,\"https://x/a,b\",10,2024-01-05,DISPONIBLE\r\n");
    EXPECT_EQ(cli("store " + dir.path().string() + " ../77", dir).status, 2); // not a whole number: never a path
    EXPECT_EQ(cli("public-code CC-OUT --agent-id 45 --group 2", dir).out, "CC-OUT\n");
}

// JSON nested 100,000 deep once parsed and then overflowed the stack when printed or copied
// (exit 139). From every door it is now the clear error of any other malformed input.
TEST(Cli, DeepJsonIsRefusedWithAClearErrorFromEveryDoor) {
    test::TempDir dir;
    const std::string key(64, 'a');
    // The brackets balance, so this is valid JSON and only its depth can be the reason to refuse
    // it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string listingWithDeepField = R"([{"id_mls":"1","grupo":"Nurva","x":)" + deep + "}]";
    test::writeFile(dir / "tokens.json", R"([{"id_grupo":7,"token":")" + key + R"("}])");
    // Sealed with the key that tokens.json holds, so it decrypts and the depth is met in the
    // plaintext. In the file under "outer" the deep field sits in the wrapping object, and is met
    // before anything is decrypted.
    test::writeFile(dir / "sealed" / "properties_7.json", *sealDataFile(listingWithDeepField, key, "0123456789abcdef"));
    test::writeFile(dir / "outer" / "properties_7.json",
                    base64::encode(R"({"iv":"MDEyMzQ1Njc4OWFiY2RlZg==","data":"","x":)" + deep + "}"));
    test::writeFile(dir / "deep-envelope", base64::encode(deep));
    test::writeFile(dir / "deep-tokens.json", deep);
    test::writeFile(dir / "deep-tokens.b64", base64::encode(R"([{"id_grupo":7,"token":"a","x":)" + deep + "}]"));
    test::writeFile(dir / "deep-listing.json", listingWithDeepField);
    test::writeFile(dir / "deep-record.json", R"({"id_mls":"1","x":)" + deep + "}");
    const std::string d = dir.path().string() + "/";
    // The status depends on the command: envelope and ad end with 2, search and unseal with 1. The
    // message is a fragment looked for in stderr.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {"envelope", {"envelope", d + "deep-envelope"}, 2, "no es JSON"},
        {"token list", {"search", "--sealed", d + "sealed", "--tokens", d + "deep-tokens.json"}, 1, "no es JSON"},
        {"token list in an envelope",
         {"search", "--sealed", d + "sealed", "--tokens", d + "deep-tokens.b64"},
         1,
         "no es JSON"},
        {"listing field", {"search", "--inventory", d + "deep-listing.json"}, 1, "demasiado profundo"},
        {"listing record for an ad",
         {"ad", d + "deep-record.json", "--agent-id", "3"},
         2,
         "no contiene un objeto JSON"},
        {"sealed file's plaintext",
         {"search", "--sealed", d + "sealed", "--tokens", d + "tokens.json"},
         1,
         "demasiado profundo"},
        {"sealed file's outer object", {"unseal", d + "outer/properties_7.json", key}, 1, "Cannot decrypt datas..."},
        {"sealed file's outer object in a search",
         {"search", "--sealed", d + "outer", "--tokens", d + "tokens.json"},
         1,
         "Cannot decrypt datas..."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {TORVELA_CLI_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = test::runProcess(argv);
        EXPECT_EQ(r.exitCode, c.status) << c.name << ": " << r.err;
        // A refusal must leave stdout empty, so that no caller takes part of a result for the
        // whole.
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    }
}

// Answers that read as success must be success: a period that is not a date is refused, and
// one unreadable stored price costs only its own alert row.
TEST(Cli, PublishedRefusesBadDatesAndAlertsSkipOnlyTheUnreadablePrice) {
    test::TempDir dir;
    const std::string db = dir.path().string();
    ASSERT_EQ(cli("store " + db + " 5", dir).status, 0);
    const auto store = store::storePath(dir.path(), 5);
    ASSERT_TRUE(store::insertPublication(store, "9-1", "https://x/1", "10", "0", "2024-01-05"));
    // The unreadable price stands between two good ones, so the row after it shows that the work
    // goes on.
    ASSERT_TRUE(store::insertPublication(store, "9-2", "https://x/2", "diez mil", "0", "2024-01-06"));
    ASSERT_TRUE(store::insertPublication(store, "9-3", "https://x/3", "30", "0", "2024-01-07"));

    const std::string published = "published --db-folder " + db + " --account 5 --group 2 ";
    // Each range has one valid end and one bad one: a day and a month that don't exist, a word,
    // and an empty text. A check of only one end would let some of them through.
    for (const char* range : {"--from 2024-02-30 --to 2024-03-31", "--from 2024-01-01 --to hoy",
                              "--from '' --to 2024-01-31", "--from 2024-13-01 --to 2024-12-31"}) {
        auto run = cli(published + range, dir);
        EXPECT_EQ(run.status, 2) << range;
        EXPECT_EQ(run.out, "") << range;
        EXPECT_NE(test::readFile(dir / "stderr.txt").find("no es una fecha válida"), std::string::npos) << range;
    }
    // The same command with two good dates succeeds, so the refusals above come from the dates
    // alone.
    EXPECT_EQ(cli(published + "--from 2024-01-01 --to 2024-01-31", dir).out.substr(0, 5), "[\"9-1");

    // All three prices differ from the stored ones, so 9-2 can't be missing from the alerts merely
    // because its price had not changed.
    test::writeFile(dir / "inventory.json", R"([{"id_mls":"9-1","PrecioVenta":"20","PrecioAlquiler":0},
                                               {"id_mls":"9-2","PrecioVenta":"25","PrecioAlquiler":0},
                                               {"id_mls":"9-3","PrecioVenta":"31","PrecioAlquiler":0}])");
    auto alerts = cli("alerts --db-folder " + db + " --account 5 --inventory " + (dir / "inventory.json").string() +
                          " --agent-id 3 --group 2 --mode 2",
                      dir);
    EXPECT_EQ(alerts.status, 0);
    // The second field is the id with the agent's number, 3, taken from its last part: 9-1 gives 1
    // - 3 = -2 and so "9--2", and 9-3 gives "9-0". Then come the link, the stored price and the
    // new one.
    EXPECT_EQ(alerts.out, "[\"9-1\",\"9--2\",\"https://x/1\",\"10\",\"20\",\"0\",0,\"2024-01-05\"]\n"
                          "[\"9-3\",\"9-0\",\"https://x/3\",\"30\",\"31\",\"0\",0,\"2024-01-07\"]\n");
    // The exit status stays 0, so stderr is where the skipped record is made known, by its id.
    const std::string err = test::readFile(dir / "stderr.txt");
    EXPECT_NE(err.find("9-2"), std::string::npos) << err;
    EXPECT_NE(err.find("se omite"), std::string::npos) << err;
}
