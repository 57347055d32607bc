/*
 * Checks where the program keeps its files: the user's folders worked out from environment
 * variables, their creation with owner-only modes, and the folder of the shipped files. It also
 * covers the date text and the parsing of ids. prepareFolders takes the settings and returns the
 * chosen paths or an error, and the tests then look at the real folders under a temporary root.
 * The working folder and the file mask belong to the whole process, so small guards put them back
 * when a test ends.
 */
#include "util/Paths.h"

#include "ScopedEnvironment.h"
#include "TempDir.h"
#include "util/Settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>

using namespace torvela;
namespace fs = std::filesystem;
using test::ScopedEnvironment;

namespace {

// Remembers the working folder at construction, so it has to be declared before the folder is
// changed.
struct CwdGuard {
    fs::path saved = fs::current_path();
    ~CwdGuard() { fs::current_path(saved); }
};

// Holds the mask that umask() returned and sets it again on leaving the scope, also after a failed
// ASSERT.
struct UmaskGuard {
    explicit UmaskGuard(mode_t mask) : saved(::umask(mask)) {}
    ~UmaskGuard() { ::umask(saved); }
    mode_t saved;
};

fs::perms modeOf(const fs::path& p) {
    return fs::status(p).permissions() & fs::perms::all;
}

} // namespace

TEST(UserFolders, FollowTheBaseDirectoryVariablesElseTheHomeFolder) {
    // std::nullopt stands for a variable that is not set, as opposed to one set to an empty text.
    struct Case {
        std::optional<std::string> data, config, cache;
        fs::path wantData, wantConfig, wantCache;
    } cases[] = {
        {"/x/datos", "/x/conf", "/x/cache", "/x/datos/torvela", "/x/conf/torvela", "/x/cache/torvela"},
        {std::nullopt, std::nullopt, std::nullopt, "/casa/.local/share/torvela", "/casa/.config/torvela",
         "/casa/.cache/torvela"},
        // Empty or relative values are ignored.
        {"", "relativa", "", "/casa/.local/share/torvela", "/casa/.config/torvela", "/casa/.cache/torvela"},
    };
    for (const auto& c : cases) {
        // HOME is given in the first case too, which shows that the other variables win over it.
        ScopedEnvironment env{
            {"HOME", "/casa"}, {"XDG_DATA_HOME", c.data}, {"XDG_CONFIG_HOME", c.config}, {"XDG_CACHE_HOME", c.cache}};
        EXPECT_EQ(dataFolder(), c.wantData);
        EXPECT_EQ(configFolder(), c.wantConfig);
        EXPECT_EQ(cacheFolder(), c.wantCache);
        // With the first case this is /x/datos/torvela/publicaciones/12.
        EXPECT_EQ(runsFolder(12), c.wantData / "publicaciones" / "12");
    }
}

TEST(UserFolders, PreparedOwnerOnlyAndNeverInTheWorkingOrBaseFolder) {
    test::TempDir root;
    fs::create_directories(root / "work");
    fs::create_directories(root / "app" / "images");
    // The data folder's parent exists already with its own mode: it is left as it is.
    fs::create_directories(root / "datos");
    // These bits add up to 0755, the value checked again after the folders are prepared.
    fs::permissions(root / "datos", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    ScopedEnvironment env{{"XDG_DATA_HOME", (root / "datos").string()}, {"XDG_CACHE_HOME", (root / "cache").string()}};
    // Declared after root and so destroyed before it: the process has left the temporary folder by
    // the time that goes.
    CwdGuard cwd;
    fs::current_path(root / "work");
    // Under this mask a plain mkdir with 0777 would give 0755, so the owner-only checks below
    // cannot pass by chance.
    UmaskGuard mask(022); // the folders are owner-only whatever the mask

    Settings settings;
    settings.set("app_folder", (root / "app").string());
    auto f = prepareFolders(settings);
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(f->appFolder, root / "app");
    EXPECT_EQ(f->dbFolder, root / "datos" / "torvela" / "db");
    EXPECT_EQ(f->saveFolder, root / "cache" / "torvela" / "fotos");
    // The cache folder did not exist, so the parents made on the way must be owner-only as well,
    // not just the last folder.
    for (const auto& made :
         {root / "datos" / "torvela", f->dbFolder, root / "cache", root / "cache" / "torvela", f->saveFolder}) {
        EXPECT_TRUE(fs::is_directory(made)) << made;
        EXPECT_EQ(modeOf(made), fs::perms::owner_all) << made;
    }
    EXPECT_EQ(modeOf(root / "datos"), fs::perms(0755));
    // A relative path used by mistake would have left something here, in the working folder.
    EXPECT_TRUE(fs::is_empty(root / "work"));
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "app"), fs::directory_iterator()), 1); // images only
    EXPECT_TRUE(prepareFolders(settings)) << "preparing again changes nothing";

    // The setting dbFolder: an absolute folder as it is, a relative one under the data folder.
    settings.set("db_folder", (root / "otra" / "db").string());
    EXPECT_EQ(prepareFolders(settings)->dbFolder, root / "otra" / "db");
    EXPECT_TRUE(fs::is_directory(root / "otra" / "db"));
    settings.set("db_folder", "tiendas");
    // "tiendas" ends up in datos/torvela/tiendas, not in work/tiendas, which the next check
    // confirms.
    EXPECT_EQ(prepareFolders(settings)->dbFolder, root / "datos" / "torvela" / "tiendas");
    EXPECT_TRUE(fs::is_empty(root / "work"));
}

TEST(UserFolders, AFolderThatCannotBeMadeIsAnErrorNamingIt) {
    test::TempDir root;
    // A plain file where a parent folder is needed stops even the superuser, which missing
    // permissions would not.
    test::writeFile(root / "archivo", "no es una carpeta");
    ScopedEnvironment env{{"XDG_DATA_HOME", (root / "archivo" / "datos").string()},
                          {"XDG_CACHE_HOME", (root / "cache").string()}};
    auto f = prepareFolders(Settings());
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().code, "folders");
    EXPECT_NE(f.error().message.find((root / "archivo").string()), std::string::npos) << f.error().message;
}

TEST(Folders, ResourcePathJoinsTheBaseFolder) {
    fs::path app = fs::path("/opt") / "torvela";
    EXPECT_EQ(resourcePath(app, "images/favicon.ico"), app / "images" / "favicon.ico");
}

// Installed, a program in /usr/bin finds its files in /usr/share/torvela; in the build tree, beside it.
TEST(Folders, ShippedFilesAreFoundFromTheProgramsFolder) {
    test::TempDir root;
    fs::create_directories(root / "usr" / "bin");
    fs::create_directories(root / "usr" / "share" / "torvela" / "images");
    fs::create_directories(root / "build" / "src" / "app" / "images");
    fs::create_directories(root / "opt" / "bin");
    fs::create_directories(root / "opt" / "share");
    // A file with the right name must not be taken for the folder, so existence alone is not
    // enough.
    test::writeFile(root / "opt" / "share" / "torvela", "un archivo, no la carpeta");
    // Paths compare element by element: an answer such as usr/bin/../share/torvela would not equal
    // the wanted one. Where no shared folder is found the program's own folder comes back, and an
    // empty path stays empty.
    struct Case {
        fs::path program;
        fs::path want;
    } cases[] = {
        {root / "usr" / "bin", root / "usr" / "share" / "torvela"},
        {root / "build" / "src" / "app", root / "build" / "src" / "app"},
        {root / "opt" / "bin", root / "opt" / "bin"},
        {fs::path(), fs::path()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shippedFilesFolder(c.program), c.want) << c.program;
}

TEST(Folders, TodayIsIsoDate) {
    // The value changes daily, so just the shape is checked; regex_match also refuses extra text
    // such as a time.
    EXPECT_TRUE(std::regex_match(localDateToday(), std::regex(R"(\d{4}-\d{2}-\d{2})")));
}

// The whole text has to be digits: "12a" and "1.5" are not cut to 12 and 1, the blank in " 3" is
// not skipped, and a number too large for 64 bits is refused.
TEST(Ids, OnlyWholeNumbersPass) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"0", true},    {"42", true},   {"", false},
                 {"-1", false},  {"1.5", false}, {"../etc", false},
                 {"12a", false}, {" 3", false},  {"99999999999999999999999", false}};
    for (const auto& c : cases)
        EXPECT_EQ(parseWholeId(c.text, "cuenta").ok(), c.ok) << c.text;
}
