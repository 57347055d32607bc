// torvela-standin demo: the desktop program it opens, and what that program is told.
#include "standin/Demo.h"

#include "service/FtpUpload.h"
#include "standin/PictureStore.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace torvela::standin {
namespace {

namespace fs = std::filesystem;

// Returns each value given for the name, in order. Comparing the result with a one-element list
// therefore also proves that the variable is not set twice, which a lookup of the first match
// would miss.
std::vector<std::string> valuesOf(const std::vector<std::string>& environment, const std::string& name) {
    std::vector<std::string> out;
    // The "=" belongs to the match, so a longer name with the same beginning does not count.
    // "HOME=/casa" gives "/casa", and "HOME=" would give one empty value, which differs from no
    // value at all.
    for (const auto& entry : environment)
        if (entry.starts_with(name + "="))
            out.push_back(entry.substr(name.size() + 1));
    return out;
}

TEST(Demo, TheProgramGetsTheStandinsSettingsAndKeepsTheUsersOwnChoices) {
    // The keys are setting names; the program receives them as variables in capitals with TORVELA_
    // in front, so ca_bundle arrives as TORVELA_CA_BUNDLE.
    const Json settings = {{"service_base_url", "https://127.0.0.1:8443/"},
                           {"ca_bundle", "/datos/torvela/standin/ca.pem"},
                           {"facebook_host", "https://127.0.0.1:8443"},
                           {"chrome_args", "--ignore-certificate-errors-spki-list=PIN"}};
    const std::vector<std::string> bare = {"PATH=/usr/bin", "HOME=/casa"};
    const std::vector<std::string> chosen = {"PATH=/usr/bin", "TORVELA_SERVICE_BASE_URL=https://otro/",
                                             "TORVELA_PAUSE_SCALE=1.0", "TORVELA_CHROME_BINARY=/opt/chrome",
                                             "TORVELA_DB_FOLDER=/mias"};
    // In each host the flag stands for running as root, which adds --no-sandbox after the Chrome
    // arguments already there. Then come the browser's path and the folder for the stores, both
    // used only where the user named none. `want` lists variables that must be present and does
    // not forbid others.
    struct Case {
        const char* what;
        std::vector<std::string> current;
        DemoHost host;
        std::map<std::string, std::string> want;
    } cases[] = {
        {"a user without settings",
         bare,
         {false, "/usr/bin/chromium", "/datos/torvela/demo/db"},
         {{"TORVELA_SERVICE_BASE_URL", "https://127.0.0.1:8443/"},
          {"TORVELA_CA_BUNDLE", "/datos/torvela/standin/ca.pem"},
          {"TORVELA_FACEBOOK_HOST", "https://127.0.0.1:8443"},
          {"TORVELA_CHROME_ARGS", "--ignore-certificate-errors-spki-list=PIN"},
          {"TORVELA_PAUSE_SCALE", "0.2"},
          {"TORVELA_CHROME_BINARY", "/usr/bin/chromium"},
          {"TORVELA_DB_FOLDER", "/datos/torvela/demo/db"},
          {"HOME", "/casa"}}},
        // The stand-in's address wins; the pauses, the browser and the stores stay the user's.
        {"a user with settings of their own as root",
         chosen,
         {true, "/usr/bin/chromium", "/datos/torvela/demo/db"},
         {{"TORVELA_SERVICE_BASE_URL", "https://127.0.0.1:8443/"},
          {"TORVELA_CHROME_ARGS", "--ignore-certificate-errors-spki-list=PIN --no-sandbox"},
          {"TORVELA_PAUSE_SCALE", "1.0"},
          {"TORVELA_CHROME_BINARY", "/opt/chrome"},
          {"TORVELA_DB_FOLDER", "/mias"}}},
        {"no chromium on the path", bare, {false, "", "/d"}, {{"TORVELA_DB_FOLDER", "/d"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto environment = demoEnvironment(c.current, settings, c.host);
        for (const auto& [name, value] : c.want)
            EXPECT_EQ(valuesOf(environment, name), std::vector<std::string>{value}) << name;
        // A variable that has nothing to do with the program must pass through once and unchanged.
        EXPECT_EQ(valuesOf(environment, "PATH"), std::vector<std::string>{"/usr/bin"});
        // Without a browser the variable has to be left out altogether: an empty value would come
        // back from valuesOf as one entry and fail here.
        if (c.host.chromium.empty())
            EXPECT_TRUE(valuesOf(environment, "TORVELA_CHROME_BINARY").empty());
    }
}

// The demo's picture store is the program's, whatever the user's own settings say; without one
// the user's stay.
TEST(Demo, ThePictureStoreIsNamedToTheProgram) {
    // The user names a server and a user but no password, so the test covers both replacing a
    // variable and adding one.
    const std::vector<std::string> current = {"TORVELA_FTP_SERVER=fotos.example:21", "TORVELA_FTP_USER=mio"};
    const DemoHost host{false, "", "/d"};
    const auto withStore = demoEnvironment(current, Json::object(), host, {"127.0.0.1:40021", "fotos", "clave"});
    EXPECT_EQ(valuesOf(withStore, "TORVELA_FTP_SERVER"), std::vector<std::string>{"127.0.0.1:40021"});
    EXPECT_EQ(valuesOf(withStore, "TORVELA_FTP_USER"), std::vector<std::string>{"fotos"});
    EXPECT_EQ(valuesOf(withStore, "TORVELA_FTP_PASS"), std::vector<std::string>{"clave"});
    // Without the fourth argument no store is named: the user's server stays, and no password is
    // made up for it.
    const auto without = demoEnvironment(current, Json::object(), host);
    EXPECT_EQ(valuesOf(without, "TORVELA_FTP_SERVER"), std::vector<std::string>{"fotos.example:21"});
    EXPECT_TRUE(valuesOf(without, "TORVELA_FTP_PASS").empty());
}

// The demo's picture store takes a photo with the password it drew, into the folder the stand-in
// serves, and ends with the demo.
TEST(Demo, ThePictureStoreTakesAnUploadIntoTheServedFolder) {
    test::TempDir dir;
    // The agent's earlier picture is there already, as the stand-in wrote it.
    std::filesystem::create_directories(dir / "uploads");
    // The old content differs from the upload's, so the read further down shows that the file was
    // replaced and not merely present.
    test::writeFile(dir / "uploads" / "avatar_25.jpg", "la foto anterior");
    auto store = PictureStore::start(dir / "uploads", dir / "ftp");
    ASSERT_TRUE(store) << store.error().message;
    test::writeFile(dir / "avatar_25.jpg", "una foto");
    // No remote name is passed; the picture lands under the local file's own name, which is why
    // the source is called avatar_25.jpg as well.
    auto stored = ftpStore({store->server(), store->user(), store->password()}, dir / "avatar_25.jpg");
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(test::readFile(dir / "uploads" / "avatar_25.jpg"), "una foto");
    // Only the password differs from the upload that worked, so the refusal is due to it.
    auto refused = ftpStore({store->server(), store->user(), "otra"}, dir / "avatar_25.jpg");
    EXPECT_FALSE(refused);
    // Read while the store is still running, so the last attempt goes to the address that was in
    // use before stop().
    const std::string server = store->server();
    store->stop();
    EXPECT_FALSE(ftpStore({server, "fotos", "x"}, dir / "avatar_25.jpg"));
}

TEST(Demo, TheDesktopProgramIsFoundBesideTheStandinOrInTheBuildTree) {
    test::TempDir root;
    // Makes a stub that counts as a program: the parent folders, a short script and the owner's
    // execute permission. The test only looks for these files and never runs them.
    const auto executable = [](const fs::path& file) {
        fs::create_directories(file.parent_path());
        test::writeFile(file, "#!/bin/sh\n");
        fs::permissions(file, fs::perms::owner_all);
    };
    executable(root / "usr" / "bin" / "torvela");
    executable(root / "usr" / "bin" / "torvela-standin");
    executable(root / "build" / "src" / "app" / "torvela");
    // Left empty, so the search from here has to reach the neighbouring app folder of the build
    // tree.
    fs::create_directories(root / "build" / "src" / "standin");
    fs::create_directories(root / "plano" / "bin");
    // Has the right name and place but no execute permission, so it must not be taken for the
    // program.
    test::writeFile(root / "plano" / "bin" / "torvela", "no ejecutable");
    fs::create_directories(root / "solo" / "bin");

    EXPECT_EQ(findDesktopProgram(root / "usr" / "bin"), root / "usr" / "bin" / "torvela");
    EXPECT_EQ(findDesktopProgram(root / "build" / "src" / "standin"), root / "build" / "src" / "app" / "torvela");
    EXPECT_EQ(findDesktopProgram(root / "plano" / "bin"), fs::path());
    EXPECT_EQ(findDesktopProgram(root / "solo" / "bin"), fs::path());
}

} // namespace
} // namespace torvela::standin
