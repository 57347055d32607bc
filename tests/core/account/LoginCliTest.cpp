// torvela-cli login, as support would check an account.
#include "RunProcess.h"
#include "StandinProcess.h"
#include "TempDir.h"

#include "service/Wrappings.h"

#include <gtest/gtest.h>

using namespace torvela;
using test::runProcess;

namespace {

// One environment map is edited between the runs, so their order counts: the right password, the
// same with a letter added, an unknown e-mail, then no password variable. Exit code 0 comes with a
// printed record, 1 with a refused sign-in, 2 with a run that lacks its input.
TEST(LoginCli, PrintsTheRecordWithoutItsHashOrSaysWhyNot) {
    test::StandinProcess standin({"--listings", "20"});
    test::TempDir dir;
    std::map<std::string, std::string> env = {{"TORVELA_SERVICE_BASE_URL", standin.baseUrl()},
                                              {"TORVELA_CA_BUNDLE", standin.caFile().string()},
                                              {"TORVELA_SETTINGS", (dir / "none.json").string()},
                                              {"TORVELA_PASSWORD", standin.demoPassword()}};
    const std::string cli = TORVELA_CLI_PATH;

    auto ok = runProcess({cli, "login", "--email", standin.demoEmail()}, env);
    ASSERT_EQ(ok.exitCode, 0) << ok.err;
    const Json record = Json::parse(ok.out);
    EXPECT_EQ(record.at("username"), standin.demoEmail());
    EXPECT_EQ(record.at("id"), 1);
    EXPECT_FALSE(record.contains("password"));
    // bcrypt hashes start with this prefix, so searching the raw output also catches a hash under
    // another key.
    EXPECT_EQ(ok.out.find("$2b$"), std::string::npos);
    EXPECT_NE(ok.err.find("Validacion password: True"), std::string::npos);

    env["TORVELA_PASSWORD"] = standin.demoPassword() + "x";
    auto wrong = runProcess({cli, "login", "--email", standin.demoEmail()}, env);
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_EQ(wrong.out, "");
    EXPECT_NE(wrong.err.find("Su usuario y/o contraseña no coinciden"), std::string::npos);
    // The typed value is the right password plus "x", so this search would also find the typed one
    // echoed back.
    EXPECT_EQ(wrong.err.find(standin.demoPassword()), std::string::npos) << "the password is never printed";

    // The password variable still holds the wrong value, yet the message differs from the
    // wrong-password one.
    auto unknown = runProcess({cli, "login", "--email", "nadie@torvela.test"}, env);
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("Usuario y/o contraseña inválido(s)"), std::string::npos);

    // Without the variable and without a terminal, nothing is guessed.
    env.erase("TORVELA_PASSWORD");
    auto noTerminal = runProcess({cli, "login", "--email", standin.demoEmail()}, env);
    EXPECT_EQ(noTerminal.exitCode, 2);
    EXPECT_EQ(runProcess({cli, "login"}, env).exitCode, 2);
}

} // namespace
