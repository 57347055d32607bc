#include "standin/Demo.h"

#include "standin/PictureStore.h"

#include "util/Paths.h"
#include "util/Platform.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <thread>

// POSIX leaves this declaration to the program that uses it.
extern char** environ;

namespace torvela::standin {
namespace {

// Set once the child is running and cleared after it was waited for. The child leads its own
// group, so its process number is also the group's.
std::atomic<pid_t> g_demoGroup{0};
std::atomic<pid_t> g_pictureStore{0}; // the process ends at a signal without unwinding: stopped there

// Turns a settings key such as "base_url" into "TORVELA_BASE_URL". The cast matters because
// toupper is undefined for negative char values.
std::string variableName(const std::string& key) {
    std::string name = "TORVELA_";
    for (char c : key)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// The "=" must follow the name directly, so "TORVELA_DB_FOLDER_OLD=x" does not count as
// TORVELA_DB_FOLDER. A variable set to an empty value does count as present.
bool has(const std::vector<std::string>& environment, std::string_view name) {
    for (const auto& entry : environment)
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
            return true;
    return false;
}

// Removes every entry of that name before adding the new one: with duplicates, a lookup that stops
// at the first match would still find the old value.
void put(std::vector<std::string>& environment, const std::string& name, const std::string& value) {
    std::erase_if(environment, [&](const std::string& entry) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    });
    environment.push_back(name + "=" + value);
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> out;
    // `environ` itself can be null, for instance after glibc's clearenv, hence the first test.
    for (char** entry = environ; entry && *entry; ++entry)
        out.emplace_back(*entry);
    return out;
}

// A variable that is set but empty counts as no display.
bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v && *v)
            return true;
    return false;
}

} // namespace

std::filesystem::path findDesktopProgram(const std::filesystem::path& standinFolder) {
    for (const auto& candidate : {standinFolder / "torvela", standinFolder.parent_path() / "app" / "torvela"}) {
        std::error_code ec;
        // Both tests are needed: a folder usually passes the X_OK test as well.
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Works in layers: settings replace what `current` holds, the defaults after them fill only gaps,
// and the picture store's values replace again. The gaps are looked for in `out`, so a setting of
// the same name also keeps a default away.
std::vector<std::string> demoEnvironment(const std::vector<std::string>& current, const Json& settings,
                                         const DemoHost& host, const DemoPictures& pictures) {
    std::vector<std::string> out = current;
    for (const auto& [key, value] : settings.items()) {
        if (!value.is_string())
            continue;
        std::string text = value.get<std::string>();
        // Added only when the settings have a chrome_args entry; the leading space separates it
        // from the arguments already there.
        if (key == "chrome_args" && host.root)
            text += " --no-sandbox";
        put(out, variableName(key), text);
    }
    // Human-like pauses, shortened so that a demo run is watched in minutes rather than hours.
    if (!has(out, "TORVELA_PAUSE_SCALE"))
        put(out, "TORVELA_PAUSE_SCALE", "0.2");
    if (!has(out, "TORVELA_CHROME_BINARY") && !host.chromium.empty())
        put(out, "TORVELA_CHROME_BINARY", host.chromium);
    if (!has(out, "TORVELA_DB_FOLDER"))
        put(out, "TORVELA_DB_FOLDER", host.dbFolder.string());
    // The profile photo goes to the demo's own store, whose files the stand-in serves.
    if (!pictures.server.empty()) {
        // These replace values from the caller's own environment, so that a photo changed in the
        // demo is not uploaded to a server configured there.
        put(out, "TORVELA_FTP_SERVER", pictures.server);
        put(out, "TORVELA_FTP_USER", pictures.user);
        put(out, "TORVELA_FTP_PASS", pictures.password);
    }
    return out;
}

int runDemo(const Json& ready, std::filesystem::path program) {
    if (program.empty())
        program = findDesktopProgram(platform::programFolder());
    if (program.empty()) {
        std::cout << "No se encontró el programa torvela junto a este: el servicio de prueba sigue en "
                  << ready.value("base_url", "") << ". Ctrl+C para terminar." << std::endl;
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1)); // until a signal ends the process
    }
    DemoHost host;
    host.root = ::geteuid() == 0;
    if (auto chromium = platform::findProgram("chromium"))
        host.chromium = chromium->string();
    host.dbFolder = dataFolder() / "demo" / "db";
    DemoPictures pictures;
    std::optional<PictureStore> store;
    auto started = PictureStore::start(std::filesystem::path(ready.value("data", "")) / "uploads",
                                       dataFolder() / "demo" / "ftp");
    if (started) {
        // The store lives in the optional outside this block, so it keeps running until runDemo
        // returns.
        store.emplace(std::move(started).value());
        g_pictureStore = store->pid();
        pictures = {store->server(), store->user(), store->password()};
        std::cout << "Almacén de fotos (FTP): " << pictures.server << std::endl;
    } else {
        std::cerr << "Sin almacén de fotos: " << started.error().message << std::endl;
    }
    // Whichever way this returns, the signal's thread no longer stops the store: its destructor does.
    struct Forget {
        // Declared after `store`, so it is destroyed first. The number is forgotten before the
        // store's process ends, after which the system could give the same number to another
        // process.
        ~Forget() { g_pictureStore = 0; }
    } forget;
    const auto environment =
        demoEnvironment(currentEnvironment(), ready.value("settings", Json::object()), host, pictures);

    std::vector<std::string> args;
    if (!hasDisplay()) {
        if (!platform::findProgram("xvfb-run")) {
            std::cerr << "No hay pantalla (DISPLAY) ni xvfb-run para abrir Torvela." << std::endl;
            return 1;
        }
        // With -a xvfb-run looks for a free display number, so a virtual display already in use
        // does not stop the demo.
        args = {"xvfb-run", "-a"};
    }
    args.push_back(program.string());
    std::cout << "Cuenta de demostración para ingresar: " << ready.value("demo_email", "") << " / "
              << ready.value("demo_password", "") << "\n"
              << "Abriendo " << program.string() << std::endl;

    // The pointers lead into the strings of `args`, which must not change until the spawn. Both
    // this array and `envp` end with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = environment;
    std::vector<char*> envp;
    for (auto& e : envCopy)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Its own process group, so that a stop ends it with what it started (xvfb-run's server, the
    // browser); the signals this process holds back come back to their defaults there.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Each attribute set below takes effect only if its flag is given here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group whose number is the child's own process number.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    // Blocked and ignored signals pass through an exec. A child that inherited a blocked SIGTERM
    // would not react to endDemoProgram, so the mask is emptied as well as the handling reset.
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGPIPE})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    pid_t pid = 0;
    // The variant with p searches PATH, which the bare name "xvfb-run" needs. It returns the error
    // code instead of setting errno, so `rc` goes to strerror.
    const int rc = ::posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        std::cerr << "No se pudo abrir " << args.front() << ": " << std::strerror(rc) << std::endl;
        return 1;
    }
    g_demoGroup = pid;
    int status = 0;
    // A signal handled during the wait interrupts it without the child having ended, so the wait
    // is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_demoGroup = 0;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // Follows the shells' convention for a child ended by a signal: SIGTERM, number 15, gives 143.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

void endDemoProgram() {
    // A negative number addresses the whole group. The test for more than 0 is essential, as kill
    // with 0 would signal this process's own group.
    if (const pid_t group = g_demoGroup.load(); group > 0)
        ::kill(-group, SIGTERM);
    // Taking the number out means that a second call does not signal the store again.
    if (const pid_t store = g_pictureStore.exchange(0); store > 0)
        ::kill(store, SIGTERM);
}

} // namespace torvela::standin
