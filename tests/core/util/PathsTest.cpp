#include "util/Paths.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <regex>

using namespace torvela;
namespace fs = std::filesystem;

namespace {
struct CwdGuard {
    fs::path saved = fs::current_path();
    ~CwdGuard() { fs::current_path(saved); }
};
} // namespace

TEST(Folders, CreatesOnlyWhatIsMissingAndDbUnderTheWorkingDirectory) {
    test::TempDir app, work;
    fs::create_directory(app / "images");
    test::writeFile(app / "images" / "logo.png", "x");
    CwdGuard guard;
    fs::current_path(work.path());
    auto f = create_folders(app.path());
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_TRUE(fs::is_directory(app / "images" / "propiedades"));
    EXPECT_TRUE(fs::exists(app / "images" / "logo.png"));
    EXPECT_TRUE(fs::is_directory(work / "db"));
    EXPECT_FALSE(fs::exists(app / "db"));
    EXPECT_EQ(f->saveFolder, app.path() / "images" / "propiedades");
    // Running again changes nothing and succeeds.
    EXPECT_TRUE(create_folders(app.path()));
}

TEST(Folders, FailsWhenAFolderCannotBeCreated) {
    test::TempDir work;
    CwdGuard guard;
    fs::current_path(work.path());
    // The base folder itself is missing: only one level is ever created.
    EXPECT_FALSE(create_folders(work / "no" / "such"));
    // A file stands where "db" should be.
    test::TempDir app;
    test::writeFile(work / "db", "file");
    EXPECT_FALSE(create_folders(app.path()));
}

TEST(Folders, BaseFolderFromSaveFolderAndResourcePath) {
    fs::path app = fs::path("/opt") / "torvela";
    EXPECT_EQ(appFolderFromSaveFolder(app / "images" / "propiedades"), app);
    EXPECT_EQ(appFolderFromSaveFolder(fs::path("/opt/torvela/images/propiedades/")), app);
    EXPECT_EQ(resource_path(app, "images/favicon.ico"), app / "images" / "favicon.ico");
}

TEST(Folders, TodayIsIsoDate) {
    EXPECT_TRUE(std::regex_match(localDateToday(), std::regex(R"(\d{4}-\d{2}-\d{2})")));
}

TEST(Ids, OnlyWholeNumbersPass) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"0", true}, {"42", true}, {"", false}, {"-1", false}, {"1.5", false},
                 {"../etc", false}, {"12a", false}, {" 3", false}, {"99999999999999999999999", false}};
    for (const auto& c : cases)
        EXPECT_EQ(parseWholeId(c.text, "cuenta").ok(), c.ok) << c.text;
}
