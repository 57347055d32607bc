// torvela-cli run against the stand-in as the agent runs it: its settings from the environment, its
// files under the test's folder, started from a working folder of its own.
#pragma once

#include "RunFixture.h"
#include "RunProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <optional>

// POSIX leaves it to the program to declare this variable; startCli copies the inherited
// environment from it.
extern char** environ;

namespace torvela::publishing::e2e {

// A fixture that runs torvela-cli against the stand-in.
class CliRuns : public PublishingRun {
protected:
    // The environment of a CLI run against the stand-in, headless, its files under the test's folder.
    std::map<std::string, std::string> cliEnvironment() const {
        const Json& s = s_standin->settings();
        std::string chromeArgs = s.at("chrome_args").get<std::string>();
        for (const auto& flag : options().browser.chromeArgs)
            if (flag.rfind("--ignore-certificate-errors-spki-list", 0) != 0)
                chromeArgs += " " + flag;
        // Both runCli and startCli depend on this side effect: their shell changes into "trabajo"
        // and would fail if it did not exist.
        std::filesystem::create_directories(m_dir / "app");
        std::filesystem::create_directories(m_dir / "trabajo");
        return {{"TORVELA_SETTINGS", (m_dir / "ninguno.json").string()},
                {"TORVELA_SERVICE_BASE_URL", s.at("service_base_url").get<std::string>()},
                {"TORVELA_CA_BUNDLE", s.at("ca_bundle").get<std::string>()},
                {"TORVELA_FACEBOOK_HOST", s.at("facebook_host").get<std::string>()},
                {"TORVELA_CHROME_ARGS", chromeArgs},
                {"TORVELA_CHROME_BINARY", chromeBinary()},
                {"TORVELA_PAUSE_SCALE", "0.001"},
                {"TORVELA_APP_FOLDER", (m_dir / "app").string()},
                {"XDG_DATA_HOME", (m_dir / "datos").string()},
                {"XDG_CACHE_HOME", (m_dir / "cache").string()},
                {"XDG_CONFIG_HOME", (m_dir / "config").string()},
                {"TORVELA_PASSWORD", s_standin->demoPassword()}};
    }
    // torvela-cli with `args` in the test's working folder, to its end.
    test::ProcessResult runCli(const std::vector<std::string>& args) const {
        // "sh" becomes $0 and the folder $1; shift drops the folder, and "$@" hands the rest on
        // without a second round of quoting. exec replaces the shell, so the exit code is the
        // program's own.
        std::vector<std::string> argv = {
            "/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", (m_dir / "trabajo").string(), TORVELA_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::runProcess(argv, cliEnvironment());
    }
    // torvela-cli with `args`, started in the test's working folder; output to files named `tag`.
    pid_t startCli(const std::vector<std::string>& args, const std::string& tag) const {
        // A map, so that a variable present in both sources appears once, with the CLI's value,
        // which is written second.
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            // Split at the first '=' only: "A=b=c" gives A the value "b=c". Entries without one
            // are skipped.
            if (const auto eq = entry.find('='); eq != std::string::npos)
                env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [k, v] : cliEnvironment())
            env[k] = v;
        std::vector<std::string> envStrings;
        for (const auto& [k, v] : env)
            envStrings.push_back(k + "=" + v);
        std::vector<std::string> argv = {
            "/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", (m_dir / "trabajo").string(), TORVELA_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        // Pointers are taken only once both string vectors are complete. Growing a vector moves
        // its strings, and a short string keeps its text inside itself, so earlier pointers would
        // dangle.
        std::vector<char*> envp, argp;
        for (auto& s : envStrings)
            envp.push_back(s.data());
        // posix_spawn finds the end of each array by its null pointer.
        envp.push_back(nullptr);
        for (auto& s : argv)
            argp.push_back(s.data());
        argp.push_back(nullptr);
        const std::string out = (m_dir / (tag + ".out")).string();
        const std::string err = (m_dir / (tag + ".err")).string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Input comes from /dev/null, so the program cannot wait on the test's terminal. Both
        // output files are truncated: a second start with the same tag replaces the first one's
        // output.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        // Errors come back as the return value, not in errno. Success means only that the shell
        // started; a failed cd shows later, in the wait status. Because of exec the pid stays
        // valid for torvela-cli itself, and the caller has to reap it, for instance with waitFor.
        const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }
};

// Live processes below `root` (at any depth), pid to name.
inline std::map<int, std::string> descendantsOf(int root) {
    std::map<int, std::pair<int, std::string>> procs; // pid -> (ppid, name)
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string dir = entry.path().filename().string();
        if (dir.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can end between the listing and this read; it is then skipped.
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        const auto open = line.find('(');
        // The name may itself contain blanks and parentheses, so it runs from the first '(' to the
        // last ')': "12 (a) b) S 3" gives the name "a) b", state S and parent 3.
        const auto close = line.rfind(')');
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        // Zombies have already ended and only await their parent, so they do not count as live.
        if (state != 'Z')
            procs[std::stoi(dir)] = {ppid, line.substr(open + 1, close - open - 1)};
    }
    std::map<int, std::string> out;
    // Climbs from each process through its parents until it meets `root`, reaches pid 1 or 0, or
    // finds a parent that is not in the table. With root 100, process 120 under 110 under 100 is
    // found in two steps. The climb starts at the parent, so `root` itself is not listed.
    for (const auto& [pid, p] : procs)
        for (int up = p.first; up > 1;) {
            if (up == root) {
                out[pid] = p.second;
                break;
            }
            auto it = procs.find(up);
            if (it == procs.end())
                break;
            up = it->second.first;
        }
    return out;
}

// Waits up to `bound` for `pid` to end; its wait status, or nullopt.
inline std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child still runs. An error such as a pid that is no child of
        // ours does not match either, and ends as nullopt after the full `bound`. A match reaps
        // the child, so a pid can be waited for successfully only once; the status is raw, to be
        // read with WIFEXITED and its relatives.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(50ms);
    }
}

} // namespace torvela::publishing::e2e
