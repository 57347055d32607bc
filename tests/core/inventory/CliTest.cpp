// torvela-cli as a black box: results on stdout, the trace on stderr.
#include "service/Wrappings.h"
#include "store/conexion.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

using namespace torvela;

namespace {

struct Run {
    int status;
    std::string out;
};

Run cli(const std::string& args, const test::TempDir& dir) {
    std::string command = std::string(TORVELA_CLI_PATH) + " " + args + " 2>" + (dir / "stderr.txt").string();
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf;
    while (size_t n = fread(buf.data(), 1, buf.size(), pipe))
        out.append(buf.data(), n);
    int status = pclose(pipe);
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
    test::writeFile(dir / "sealed" / "properties_7.json", *sealDataFile(records.dump(-1, ' ', true), key, "0123456789abcdef"));
    test::writeFile(dir / "tokens.json", encodeEnvelope(Json::parse(R"([{"id_grupo":7,"token":")" + key + R"("}])")));
    test::writeFile(dir / "published.txt", "2\r\n");
    auto run = cli("search --sealed " + (dir / "sealed").string() + " --tokens " + (dir / "tokens.json").string() +
                       " --published " + (dir / "published.txt").string(),
                   dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "[\"1\",\"Nurva\",\"casa a\",null,\"Venta\",5,0,null,null,\"u\"]\n");
    EXPECT_NE(test::readFile(dir / "stderr.txt").find("Download - Grupo 7 - OK"), std::string::npos);

    auto wrongKey = cli("search --sealed " + (dir / "sealed").string() + " --tokens " + (dir / "published.txt").string(), dir);
    EXPECT_NE(wrongKey.status, 0);
    test::writeFile(dir / "tokens.json", Json::parse(R"([{"id_grupo":7,"token":")" + std::string(64, 'b') + R"("}])").dump());
    auto undecryptable = cli("search --sealed " + (dir / "sealed").string() + " --tokens " + (dir / "tokens.json").string(), dir);
    EXPECT_EQ(undecryptable.status, 1);
    EXPECT_EQ(undecryptable.out, "");
    EXPECT_NE(test::readFile(dir / "stderr.txt").find("Cannot decrypt datas..."), std::string::npos);
}

TEST(Cli, StoreAndPublishedReadTheLocalStore) {
    test::TempDir dir;
    auto created = cli("store " + dir.path().string() + " 77", dir);
    EXPECT_EQ(created.status, 0);
    EXPECT_EQ(created.out, "");
    ASSERT_TRUE(conexion::insertPublication(conexion::storePath(dir.path(), 77), "9-1", "https://x/a,b", "10", "0",
                                            "2024-01-05"));
    EXPECT_EQ(cli("store " + dir.path().string() + " 77", dir).out,
              "[1,\"9-1\",\"https://x/a,b\",\"10\",\"0\",\"2024-01-05\",\"0\"]\n");
    auto run = cli("published --db-folder " + dir.path().string() + " --account 77 --group 1 --from 2024-01-01 --to "
                       "2024-01-31 --csv " + (dir / "out.csv").string(),
                   dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "[\"9-1\",\"https://x/a,b\",\"10\",\"2024-01-05\",\"DISPONIBLE\"]\nhoy=0 total=1 periodo=1\n");
    EXPECT_EQ(test::readFile(dir / "out.csv"), "9-1,\"https://x/a,b\",10,2024-01-05,DISPONIBLE\r\n");
    EXPECT_EQ(cli("store " + dir.path().string() + " ../77", dir).status, 2); // not a whole number: never a path
    EXPECT_EQ(cli("public-code CC-OUT --agent-id 45 --group 2", dir).out, "CC-OUT\n");
}
