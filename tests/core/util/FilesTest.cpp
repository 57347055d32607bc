// The atomic writer and the account lock, on real files and real processes.
#include "util/AccountLock.h"
#include "util/AtomicFile.h"

#include "TempDir.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

using namespace torvela;
namespace fs = std::filesystem;

namespace {

// umask() sets the new mask and returns the old one, which the destructor puts back. The mask
// belongs to the whole process, so without this a failed ASSERT, which returns early, would leave
// it changed for later tests.
struct UmaskGuard {
    explicit UmaskGuard(mode_t mask) : saved(::umask(mask)) {}
    ~UmaskGuard() { ::umask(saved); }
    mode_t saved;
};

// perms::all is 0777, so the set-id and sticky bits stay out of the comparisons.
fs::perms modeOf(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

// Directory iteration has no fixed order; sorting lets the result be compared with a literal list.
// Subfolders are listed by name but not entered.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(AtomicFile, ReplacesTheWholeFileOwnerOnlyAndLeavesNothingBeside) {
    test::TempDir dir;
    UmaskGuard mask(0); // owner-only whatever the mask
    const auto file = dir / "informe.txt";
    test::writeFile(file, std::string(10000, 'x'));
    // Starts from 0644 so that the 0600 expected below cannot simply be the old file's mode
    // carried over.
    fs::permissions(file, fs::perms(0644));

    ASSERT_TRUE(writeFileAtomically(file, "corto\n"));
    EXPECT_EQ(test::readFile(file), "corto\n"); // no tail of the longer content
    EXPECT_EQ(modeOf(file), fs::perms(0600));
    // Here no file exists yet and the content is empty: the file must still appear, with the same
    // mode.
    ASSERT_TRUE(writeFileAtomically(dir / "nuevo.csv", ""));
    EXPECT_EQ(test::readFile(dir / "nuevo.csv"), "");
    EXPECT_EQ(modeOf(dir / "nuevo.csv"), fs::perms(0600));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"informe.txt", "nuevo.csv"}));
}

TEST(AtomicFile, FailuresAreReportedNamingTheFileAndLeaveTheOldContent) {
    test::TempDir dir;
    test::writeFile(dir / "archivo", "no es una carpeta");
    fs::create_directories(dir / "carpeta");
    test::writeFile(dir / "carpeta" / "dentro", "x");
    // The reasons are the system's error texts for a file used as a parent folder, a missing
    // parent and a folder as the target.
    struct Case {
        fs::path file;
        const char* reason;
    } cases[] = {
        {dir / "archivo" / "informe.txt", "Not a directory"},
        {dir / "no" / "existe" / "informe.txt", "No such file or directory"},
        {dir / "carpeta", "Is a directory"}, // a folder stands where the file goes
    };
    for (const auto& c : cases) {
        auto written = writeFileAtomically(c.file, "contenido");
        ASSERT_FALSE(written) << c.file;
        EXPECT_EQ(written.error().code, "write");
        EXPECT_NE(written.error().message.find(c.file.string()), std::string::npos) << written.error().message;
        EXPECT_NE(written.error().message.find(c.reason), std::string::npos) << written.error().message;
    }
    EXPECT_EQ(test::readFile(dir / "archivo"), "no es una carpeta");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"archivo", "carpeta"})) << "no temporary file left";

    if (::geteuid() != 0) { // the superuser writes anywhere
        fs::create_directories(dir / "cerrada");
        test::writeFile(dir / "cerrada" / "informe.txt", "antes");
        // Without write permission on the folder no name in it can be created or replaced, though
        // the old file can still be reached and read. The file's own mode is not touched.
        fs::permissions(dir / "cerrada", fs::perms::owner_read | fs::perms::owner_exec);
        auto written = writeFileAtomically(dir / "cerrada" / "informe.txt", "después");
        // Restored before the first ASSERT, since a failure there returns at once and would leave
        // a folder whose contents cannot be deleted.
        fs::permissions(dir / "cerrada", fs::perms::owner_all);
        ASSERT_FALSE(written);
        EXPECT_NE(written.error().message.find("Permission denied"), std::string::npos) << written.error().message;
        EXPECT_EQ(test::readFile(dir / "cerrada" / "informe.txt"), "antes");
    }
}

TEST(AccountLock, ASecondHolderIsRefusedNamingTheFirstUntilItLetsGo) {
    test::TempDir dir;
    auto first = AccountLock::acquire(dir.path(), 12, "torvela-cli publish");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(modeOf(AccountLock::fileFor(dir.path(), 12)), fs::perms(0600));

    // Refused within this very process too; another account is free.
    auto second = AccountLock::acquire(dir.path(), 12, "torvela (publicación)");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, "locked");
    // The parentheses of the message are escaped because they would otherwise form a group. The
    // process id is our own, as the first holder lives in this process, and regex_match needs the
    // whole message to fit.
    const std::regex expected("La cuenta 12 está en uso por torvela-cli publish \\(proceso " +
                              std::to_string(::getpid()) +
                              ", desde \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}\\): espere a que termine\\.");
    EXPECT_TRUE(std::regex_match(second.error().message, expected)) << second.error().message;
    EXPECT_TRUE(AccountLock::acquire(dir.path(), 13, "torvela"));

    // Moving the lock keeps it held; destroying it lets go.
    {
        // The lock now belongs to this block. The moved-from object outlives it, so the third
        // acquire below succeeds only if that object no longer holds anything.
        AccountLock moved = std::move(first).value();
        EXPECT_TRUE(moved.held());
        EXPECT_FALSE(AccountLock::acquire(dir.path(), 12, "otro"));
    }
    auto third = AccountLock::acquire(dir.path(), 12, "torvela (publicación)");
    ASSERT_TRUE(third) << third.error().message;

    // A folder that cannot hold the lock file is a failure of another kind.
    auto nowhere = AccountLock::acquire(dir / "no" / "existe", 12, "torvela");
    ASSERT_FALSE(nowhere);
    // "lock" means the lock could not be tried, "locked" that somebody else has it; callers can
    // tell them apart by the code.
    EXPECT_EQ(nowhere.error().code, "lock");
}

// The child takes the lock and reports through a pipe; the parent sees itself refused, kills the
// child and tries again. SIGKILL cannot be caught, so no destructor runs in the child and only the
// system can release the lock.
TEST(AccountLock, TheSystemGivesBackTheLockOfAProcessThatDies) {
    test::TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Taken after the fork, so the parent has no share in the lock.
        auto held = AccountLock::acquire(dir.path(), 5, "torvela (publicación)");
        const char answer = held ? 'y' : 'n';
        (void)::write(ready[1], &answer, 1);
        // The child must not leave this loop: it would go on as a second test runner, with its own
        // copy of the temporary folder object.
        for (;;)
            ::pause(); // killed below, never lets go itself
    }
    ::close(ready[1]);
    char answer = 0;
    // Blocks until the child has tried the lock, so the parent cannot get there first. With the
    // parent's write end closed, a child that dies early gives 0 bytes here instead of an endless
    // wait.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');

    auto refused = AccountLock::acquire(dir.path(), 5, "torvela-cli publish");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("torvela (publicación) (proceso " + std::to_string(child)),
              std::string::npos)
        << refused.error().message;

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Tried after waitpid, when the child is surely gone; right after kill() it might still be
    // holding the lock.
    auto taken = AccountLock::acquire(dir.path(), 5, "torvela-cli publish");
    EXPECT_TRUE(taken) << taken.error().message;
}
