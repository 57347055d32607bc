// Children of the program: what they inherit, and that they end with it however it ends; the stop
// asked for by a signal.
#include "util/Platform.h"

#include "Processes.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace torvela::platform {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Sets environment variables for the test's length.
class ScopedEnvironment {
public:
    // Overwrites a value already present (the last argument is 1). The environment belongs to the
    // whole process, so a child started while this object lives can inherit these values.
    explicit ScopedEnvironment(std::map<std::string, std::string> values) : m_values(std::move(values)) {
        for (const auto& [k, v] : m_values)
            ::setenv(k.c_str(), v.c_str(), 1);
    }
    // Removes the names rather than putting earlier values back, so pass only names that the rest
    // of the test process does not rely on.
    ~ScopedEnvironment() {
        for (const auto& [k, v] : m_values)
            ::unsetenv(k.c_str());
    }

private:
    std::map<std::string, std::string> m_values;
};

// The numbers a child wrote to its log, one a line, once `count` of them are there.
std::vector<long long> numbersIn(const std::filesystem::path& log, std::size_t count) {
    // Rereads the log from its start each round, up to 200 rounds of 25 ms (5 s). `out` is cleared
    // first, or numbers from an earlier round would be counted twice. On timeout it returns what
    // the last round found, so callers must check the size before indexing.
    std::vector<long long> out;
    for (int i = 0; i < 200 && out.size() < count; ++i) {
        std::this_thread::sleep_for(25ms);
        out.clear();
        std::ifstream in(log);
        for (long long n; in >> n;)
            out.push_back(n);
    }
    return out;
}

// A pid without an entry counts as not live, and so does one whose entry is there but no longer
// live.
bool liveProcess(long long pid) {
    const auto e = test::processEntry(pid);
    return e && e->live();
}

// True once none of `pids` is a live process, within `limit`.
bool allGoneWithin(const std::vector<long long>& pids, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Checked before the deadline, so even a zero `limit` gets one look, and a last look
        // follows the final sleep.
        if (std::none_of(pids.begin(), pids.end(), liveProcess))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
}

TEST(ChildEnvironment, ChildrenStartWithoutTheProgramsOwnVariables) {
    // PLATFORM_TEST_MARK is the control: without it, a child started with an entirely empty
    // environment would pass too.
    const ScopedEnvironment env({{"TORVELA_PASSWORD", "clave-del-agente"},
                                 {"TORVELA_FTP_PASS", "clave-ftp"},
                                 {"TORVELA_CHROME_ARGS", "--headless"},
                                 {"PLATFORM_TEST_MARK", "visible"}});
    TempDir dir;
    const auto log = dir / "env.txt";
    auto child = ChildProcess::start("env", {}, log);
    ASSERT_TRUE(child) << child.error().message;
    // Waits up to 2 s for `env` to finish, so that the log is complete when it is read below.
    for (int i = 0; i < 200 && child->running(); ++i)
        std::this_thread::sleep_for(10ms);
    auto printed = runForOutput("env", {});
    ASSERT_TRUE(printed) << printed.error().message;

    for (const auto& [how, output] : {std::pair{"ChildProcess", test::readFile(log)}, std::pair{"runForOutput", *printed}}) {
        SCOPED_TRACE(how);
        // The newlines on both sides make this match a whole line, not the tail of another
        // variable's name or value.
        EXPECT_NE(output.find("\nPLATFORM_TEST_MARK=visible\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("TORVELA_"), std::string::npos) << output;
        // The value is searched for as well as the prefix, in case it reached the child under
        // another name.
        EXPECT_EQ(output.find("clave-del-agente"), std::string::npos);
    }
    // Ours is left as it was.
    EXPECT_STREQ(std::getenv("TORVELA_PASSWORD"), "clave-del-agente");
}

// A shell whose background `sleep` (in the shell's process group) stands for the browser a driver
// starts; each case ends the shell in its own way, and the sleep must go with it.
TEST(ChildProcessGroup, WhatTheProgramStartedEndsWithIt) {
    struct Case {
        const char* name;
        const char* script;
        bool startOnAThreadThatEnds;
        bool endsByItself;
    };
    // Each script prints the shell's own pid ($$) and then the background sleep's ($!), in that
    // order. `wait` keeps the shell alive until it is ended; in the last case the shell leaves
    // after `sleep 1` while the 300 s sleep would go on.
    const Case cases[] = {
        {"ended by end()", "sleep 300 & echo $$; echo $!; wait", false, false},
        {"started on a thread that has ended", "sleep 300 & echo $$; echo $!; wait", true, false},
        {"the program exits, leaving the sleep behind", "sleep 300 & echo $$; echo $!; sleep 1", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto log = dir / "out.txt";
        // Starts out as an error because the value is assigned later, in one case from inside
        // another thread.
        Result<ChildProcess> child = makeError("none", "");
        // join() makes sure the starting thread is gone before anything is checked. On Linux a
        // parent-death signal follows the thread that created the child, not the whole process, so
        // a child tied to it that way would die here too early.
        if (c.startOnAThreadThatEnds)
            std::thread([&] { child = ChildProcess::start("/bin/sh", {"-c", c.script}, log); }).join();
        else
            child = ChildProcess::start("/bin/sh", {"-c", c.script}, log);
        ASSERT_TRUE(child) << child.error().message;
        const auto pids = numbersIn(log, 2);
        ASSERT_EQ(pids.size(), 2u);
        EXPECT_EQ(pids[0], child->pid());
        // Nothing ends before it should: the thread that started it is gone, the program is not.
        std::this_thread::sleep_for(300ms);
        // In the last case the shell lives about 1 s, so this look at 300 ms normally falls before
        // its exit.
        EXPECT_TRUE(liveProcess(pids[1]));
        if (c.endsByItself) {
            // Up to 5 s for a script that needs about one.
            for (int i = 0; i < 100 && child->running(); ++i)
                std::this_thread::sleep_for(50ms);
            EXPECT_FALSE(child->running());
        } else {
            EXPECT_TRUE(child->running());
            child->end();
            EXPECT_FALSE(child->running());
        }
        // `child` is still in scope, so its destructor cannot be what ended the sleep; nor can the
        // sleep have run out, with 300 s to go.
        EXPECT_TRUE(allGoneWithin(pids, 2s));
    }
}

TEST(ChildProcessGroup, EndsWhenTheProgramThatStartedItIsKilled) {
    TempDir dir;
    const auto log = dir / "out.txt";
    // A separate program has to hold the child, since the test cannot kill its own process and
    // still look at the result.
    test::BackgroundProcess holder(
        {TORVELA_CHILD_HOLDER_PATH, "child", log.string(), "/bin/sh", "-c", "sleep 300 & echo $$; echo $!; wait"});
    const auto line = holder.readLine(10s);
    ASSERT_TRUE(line) << holder.err();
    const auto pids = numbersIn(log, 2);
    ASSERT_EQ(pids.size(), 2u);
    // The holder's first line of output is the pid of the child it started, here the shell.
    EXPECT_EQ(std::to_string(pids[0]), *line);
    std::this_thread::sleep_for(200ms);
    // Both must be alive before the kill, or their absence afterwards would prove nothing. SIGKILL
    // cannot be caught, so no destructor or handler in the holder gets to end them.
    ASSERT_TRUE(liveProcess(pids[0]) && liveProcess(pids[1]));

    ::kill(holder.pid(), SIGKILL);
    ASSERT_TRUE(holder.waitFor(5s));
    EXPECT_TRUE(allGoneWithin(pids, 6s));
    // Nothing of ours keeps the killed program's output open either.
    EXPECT_FALSE(holder.readLine(1s));
}

TEST(ChildProcessGroup, AFileThatCannotBeRunIsAnError) {
    TempDir dir;
    const auto file = dir / "no-es-un-programa";
    // The explicit length is 9: three bytes, a blank and the five letters. The file is then made
    // executable, so the refusal comes from its content and not from its permissions.
    test::writeFile(file, std::string("\x7f\x01\x02 datos", 9));
    ::chmod(file.c_str(), 0755);
    auto child = ChildProcess::start(file.string(), {});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().code, "spawn");
    EXPECT_NE(child.error().message.find(file.string()), std::string::npos);
}

TEST(StopOnSignals, TheFirstSignalAsksForAStopAndTheHandlersComeBackAfterwards) {
    // Static because a signal handler is a plain function pointer: the lambda below cannot
    // capture, but it can use a static.
    static std::atomic<int> earlier{0};
    struct sigaction mine {};
    mine.sa_handler = [](int) { ++earlier; };
    sigemptyset(&mine.sa_mask);
    // Keeps the disposition SIGTERM had before the test, put back on the last line so that later
    // tests are not affected.
    struct sigaction before {};
    ::sigaction(SIGTERM, &mine, &before);

    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        std::stop_source source;
        std::atomic<int> told{0};
        {
            // The inner block matters: its end destroys the object, and only then may the earlier
            // handlers answer again.
            const StopOnSignals stopOnSignals(source, [&] { ++told; });
            std::this_thread::sleep_for(50ms);
            EXPECT_FALSE(source.stop_requested());
            ::raise(signal);
            // The callback need not have run when raise() returns, so it gets up to 1 s.
            for (int i = 0; i < 100 && told == 0; ++i)
                std::this_thread::sleep_for(10ms);
            EXPECT_TRUE(source.stop_requested());
            EXPECT_EQ(told, 1);
        }
        // The test's own SIGTERM handler must stay silent while the object is in charge; the raise
        // after the loop then has to reach it exactly once.
        EXPECT_EQ(earlier, 0);
    }
    ::raise(SIGTERM);
    EXPECT_EQ(earlier, 1);
    ::sigaction(SIGTERM, &before, nullptr);
}

TEST(StopOnSignalsDeathTest, ASecondSignalEndsTheProgramAtOnce) {
    // This style runs the statement in a freshly executed copy of the test program instead of a
    // bare fork, which is the dependable choice where threads may be involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected code is 128 + 2 = 130 for SIGINT. Were the second signal merely ignored, the
    // statement would sleep, exit with 0 and fail the test.
    EXPECT_EXIT(
        {
            std::stop_source source;
            const StopOnSignals stopOnSignals(source);
            ::raise(SIGINT);
            ::raise(SIGINT);
            std::this_thread::sleep_for(5s); // not reached
            std::exit(0);
        },
        ::testing::ExitedWithCode(128 + SIGINT), "");
}

} // namespace
} // namespace torvela::platform
