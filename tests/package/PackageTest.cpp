// The Debian package as an agent gets it: made with CPack from this build tree (the fixture
// package_build), its files and control fields, lintian, and the programs unpacked with dpkg-deb and
// run from / : they find their images beside them, keep everything they write in the user's
// folders, and the installed demo opens the desktop program against the installed stand-in.
#include "Processes.h"
#include "RunProcess.h"
#include "StandinProcess.h"
#include "TempDir.h"
#include "util/Json.h"
#include "util/Platform.h"
#include "util/Settings.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace torvela {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::BackgroundProcess;
using test::ProcessResult;
using test::StandinProcess;
using test::TempDir;

const std::string kVersion = TORVELA_VERSION;

fs::path theDeb() {
    for (const auto& entry : fs::directory_iterator(TORVELA_PACKAGE_DIR))
        if (entry.path().filename().string().starts_with("torvela_") && entry.path().extension() == ".deb")
            return entry.path();
    return {};
}

// A program found on PATH, run to its end.
ProcessResult run(std::vector<std::string> argv, const std::map<std::string, std::string>& env = {}) {
    if (const auto found = platform::findProgram(argv.front()))
        argv.front() = found->string();
    return test::runProcess(argv, env);
}

bool installed(const std::string& program) {
    return platform::findProgram(program).has_value();
}

// `argv` run in `workFolder` (the root folder unless told), with `env` over the test's environment.
ProcessResult runIn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                    const fs::path& workFolder = "/") {
    std::vector<std::string> command = {"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh",
                                        workFolder.string()};
    command.insert(command.end(), argv.begin(), argv.end());
    return test::runProcess(command, env);
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every entry under `root` with what would show a change: kind, size, time, permissions.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto status = entry.symlink_status();
        std::string state = std::to_string(static_cast<int>(status.type())) + " " +
                            std::to_string(static_cast<unsigned>(status.permissions()));
        if (entry.is_regular_file())
            state += " " + std::to_string(entry.file_size()) + " " +
                     std::to_string(entry.last_write_time().time_since_epoch().count());
        out[fs::relative(entry.path(), root).string()] = state;
    }
    return out;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out.insert(entry.path().filename().string());
    return out;
}

// The package unpacked into a root of the test's own (the tree an install puts under /).
class Unpacked : public ::testing::Test {
protected:
    void SetUp() override {
        m_deb = theDeb();
        ASSERT_FALSE(m_deb.empty()) << "no torvela_*.deb in " << TORVELA_PACKAGE_DIR;
        const auto unpacked = run({"dpkg-deb", "-x", m_deb.string(), root().string()});
        ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
    }
    fs::path root() const { return m_dir / "raiz"; }
    fs::path bin(const std::string& program) const { return root() / "usr" / "bin" / program; }
    // The user's own folders, in the test's folder; no settings file.
    std::map<std::string, std::string> userFolders() const {
        return {{"HOME", (m_dir / "casa").string()},
                {"XDG_DATA_HOME", (m_dir / "datos").string()},
                {"XDG_CACHE_HOME", (m_dir / "cache").string()},
                {"XDG_CONFIG_HOME", (m_dir / "config").string()},
                {"TORVELA_SETTINGS", (m_dir / "config" / "ninguno.json").string()}};
    }

    TempDir m_dir;
    fs::path m_deb;
};

using Package = Unpacked;

TEST_F(Package, HoldsThePrograms_TheirFilesAndTheControlFields) {
    const auto contents = run({"dpkg-deb", "--contents", m_deb.string()});
    ASSERT_EQ(contents.exitCode, 0) << contents.err;
    std::set<std::string> files;
    std::map<std::string, std::string> modes;
    std::istringstream lines(contents.out);
    for (std::string line; std::getline(lines, line);) {
        const std::string path = line.substr(line.rfind(' ') + 1);
        ASSERT_TRUE(path.starts_with("./usr/")) << line;
        if (line.front() != 'd') {
            files.insert(path.substr(2));
            modes[path.substr(2)] = line.substr(0, 10);
        }
    }
    std::set<std::string> expected = {"usr/bin/torvela",
                                      "usr/bin/torvela-cli",
                                      "usr/bin/torvela-standin",
                                      "usr/share/applications/torvela.desktop",
                                      "usr/share/man/man1/torvela-cli.1.gz",
                                      "usr/share/doc/torvela/copyright",
                                      "usr/share/doc/torvela/changelog.gz"};
    for (const auto& image : fs::directory_iterator(fs::path(TORVELA_SOURCE_DIR) / "resources" / "images"))
        if (image.is_regular_file())
            expected.insert("usr/share/torvela/images/" + image.path().filename().string());
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        expected.insert("usr/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                        "/apps/torvela.png");
    EXPECT_EQ(files, expected);
    for (const char* program : {"usr/bin/torvela", "usr/bin/torvela-cli", "usr/bin/torvela-standin"})
        EXPECT_EQ(modes[program], "-rwxr-xr-x") << program;

    const auto field = [&](const std::string& name) {
        const auto r = run({"dpkg-deb", "--field", m_deb.string(), name});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out.substr(0, r.out.find_last_not_of('\n') + 1);
    };
    EXPECT_EQ(field("Package"), "torvela");
    EXPECT_EQ(field("Version"), kVersion);
    EXPECT_EQ(m_deb.filename().string(), "torvela_" + kVersion + "_" + field("Architecture") + ".deb");
    const auto architecture = run({"dpkg", "--print-architecture"});
    EXPECT_EQ(field("Architecture") + "\n", architecture.out);
    EXPECT_TRUE(std::regex_match(field("Maintainer"), std::regex(R"([^<>]+ <[^<>@ ]+@[^<>@ ]+>)")))
        << field("Maintainer");
    // The browser it drives, and the libraries the binaries were linked with.
    std::set<std::string> depends;
    std::istringstream list(field("Depends"));
    for (std::string item; std::getline(list, item, ',');) {
        item.erase(0, item.find_first_not_of(' '));
        depends.insert(item.substr(0, item.find_first_of(" (")));
    }
    for (const char* needed : {"chromium", "chromium-driver", "libc6", "libqt6widgets6", "libcurl4", "libsqlite3-0",
                               "libssl3", "libvips42", "libcpp-httplib0.11"})
        EXPECT_TRUE(depends.count(needed)) << needed << " not in " << field("Depends");

    // The desktop entry, in Spanish, in the Office menu.
    const std::string desktop = readText(root() / "usr/share/applications/torvela.desktop");
    for (const char* line :
         {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Torvela\n", "\nExec=torvela\n", "\nIcon=torvela\n",
          "\nCategories=Office;\n", "\nTerminal=false\n", "\nGenericName=Publicación inmobiliaria\n",
          "\nComment=Publique en Marketplace los inmuebles de su red de agencias"})
        EXPECT_NE(desktop.find(line), std::string::npos) << line << " in\n" << desktop;

    // The man page names the version and every command that --help lists.
    auto man = run({"gzip", "-dc", (root() / "usr/share/man/man1/torvela-cli.1.gz").string()});
    for (auto dash = man.out.find("\\-"); dash != std::string::npos; dash = man.out.find("\\-", dash))
        man.out.erase(dash, 1); // the roff hyphen \- is the - of the command's name
    EXPECT_NE(man.out.find(".TH TORVELA-CLI 1 \"marzo de 2026\" \"torvela " + kVersion + "\""), std::string::npos);
    const auto help = runIn({bin("torvela-cli").string(), "--help"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    std::istringstream helpLines(help.out);
    int commands = 0;
    for (std::string line; std::getline(helpLines, line);) {
        if (!line.starts_with("  ") || line[2] == ' ')
            continue; // not a command: a heading, or a usage's further line
        const std::string command = line.substr(2, line.find(' ', 2) - 2);
        ++commands;
        EXPECT_NE(man.out.find(command), std::string::npos) << command << " missing from the man page";
    }
    EXPECT_GE(commands, 15) << help.out;
}

TEST_F(Package, LintianFindsNoError) {
    if (!installed("lintian"))
        GTEST_SKIP() << "lintian is not installed (scripts/setup-deps.sh installs it)";
    const auto lintian = run({"lintian", "--tag-display-limit", "0", m_deb.string()});
    std::istringstream lines(lintian.out);
    std::vector<std::string> errors;
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("E: "))
            errors.push_back(line);
    EXPECT_TRUE(errors.empty()) << lintian.out << lintian.err;
    EXPECT_NE(lintian.exitCode, 2) << "lintian could not check the package: " << lintian.err;
}

// From / as its working folder, the unpacked torvela-cli answers --version and publishes two
// listings with the unpacked stand-in in headless Chromium; the store, the journal, the report and
// the account's Chrome profile are in the user's data folder, the photos' working folder is empty
// afterwards, and nothing was written into the unpacked tree or the working folder.
TEST_F(Unpacked, RunsFromTheRootFolderAndKeepsTheAgentsFilesInTheUsersFolders) {
    const auto treeBefore = treeOf(root());
    const auto rootBefore = namesIn("/");

    const struct {
        const char* program;
        std::string answer;
    } versions[] = {{"torvela", "torvela " + kVersion + "\n"},
                    {"torvela-cli", "torvela-cli " + kVersion + "\n"},
                    {"torvela-standin", "torvela-standin " + kVersion + "\n"}};
    for (const auto& v : versions) {
        const auto answer = runIn({bin(v.program).string(), "--version"}, userFolders());
        EXPECT_EQ(answer.exitCode, 0) << v.program << answer.err;
        EXPECT_EQ(answer.out, v.answer) << v.program;
    }

    if (!installed("chromium") || !installed("chromedriver"))
        GTEST_SKIP() << "chromium and chromedriver are needed";
    StandinProcess standin(bin("torvela-standin"), m_dir / "standin",
                           {"--listings", "40", "--fault", "fb_autologin&delay_ms=100"});
    Settings settings;
    standin.configureHeadlessRun(settings, "0.001");
    auto env = userFolders();
    env["TORVELA_PASSWORD"] = standin.demoPassword();
    // Chrome's profile stays the account's own (the default), not the tests' fresh one.
    for (const char* key :
         {"service_base_url", "ca_bundle", "facebook_host", "chrome_binary", "chrome_args", "pause_scale"}) {
        std::string name = "TORVELA_";
        for (const char* c = key; *c; ++c)
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        env[name] = settings.get(key);
    }
    const auto published =
        runIn({bin("torvela-cli").string(), "publish", "--email", standin.demoEmail(), "--max", "2"}, env);
    ASSERT_EQ(published.exitCode, 0) << published.out << published.err;
    std::istringstream report(published.out);
    int publishedLines = 0;
    for (std::string line; std::getline(report, line);)
        publishedLines +=
            std::regex_match(line, std::regex(R"([0-9]+-[0-9]+: publicado \(https://[^ ]+/marketplace/item/[0-9]+/\))"));
    EXPECT_EQ(publishedLines, 2) << published.out;
    std::ifstream received(standin.dataDir() / "received" / "marketplace.jsonl");
    int ads = 0;
    for (std::string line; std::getline(received, line);)
        ads += !line.empty();
    EXPECT_EQ(ads, 2);

    const fs::path data = m_dir / "datos" / "torvela";
    EXPECT_TRUE(fs::is_regular_file(data / "db" / "1.db"));
    EXPECT_TRUE(fs::is_regular_file(data / "db" / "1.pendientes.json"));
    EXPECT_TRUE(fs::is_regular_file(data / "torvela.log"));
    EXPECT_FALSE(fs::is_empty(data / "chrome" / "1"));
    int reports = 0;
    for (const auto& run : fs::directory_iterator(data / "publicaciones" / "1")) {
        const std::string text = readText(run.path() / "informe.txt");
        reports += text.find(": publicado (") != std::string::npos;
    }
    EXPECT_EQ(reports, 1);
    const fs::path photos = m_dir / "cache" / "torvela" / "fotos" / "1";
    ASSERT_TRUE(fs::is_directory(photos));
    EXPECT_TRUE(fs::is_empty(photos));
    // Outside the data folder the programs left no file of theirs: not a photo, not a setting
    // (Chromium keeps its own crash-report settings and dconf's under the config and cache folders).
    std::vector<std::string> strays;
    for (const fs::path& folder : {m_dir / "casa", m_dir / "cache" / "torvela", m_dir / "config" / "torvela"})
        if (fs::exists(folder))
            for (const auto& entry : fs::recursive_directory_iterator(folder))
                if (!entry.is_directory())
                    strays.push_back(entry.path().string());
    EXPECT_TRUE(strays.empty()) << ::testing::PrintToString(strays);

    EXPECT_EQ(treeOf(root()), treeBefore) << "the unpacked tree changed";
    EXPECT_EQ(namesIn("/"), rootBefore) << "something was written into the working folder /";
}

// Where a template image appears on the screen, drawn over the white of the window; the first place
// from the top left, or nothing.
std::optional<QPoint> findOnScreen(const QImage& screen, const QImage& image) {
    const QImage s = screen.convertToFormat(QImage::Format_RGB32);
    QImage t(image.size(), QImage::Format_RGB32);
    t.fill(Qt::white);
    {
        QImage a = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QColor c = QColor::fromRgba(a.pixel(x, y));
                const double alpha = c.alphaF();
                t.setPixel(x, y,
                           qRgb(qRound(c.red() * alpha + 255 * (1 - alpha)),
                                qRound(c.green() * alpha + 255 * (1 - alpha)),
                                qRound(c.blue() * alpha + 255 * (1 - alpha))));
            }
    }
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 6 && std::abs(qGreen(a) - qGreen(b)) <= 6 &&
               std::abs(qBlue(a) - qBlue(b)) <= 6;
    };
    // The template's pixel farthest from white narrows the search to the few places of its colour
    // (a pale one would match the whole window and make a miss take minutes).
    QPoint probe(-1, -1);
    int farthest = 0;
    for (int y = 0; y < t.height(); ++y)
        for (int x = 0; x < t.width(); ++x) {
            const QRgb p = t.pixel(x, y);
            const int distance = 3 * 255 - qRed(p) - qGreen(p) - qBlue(p);
            if (distance > farthest) {
                farthest = distance;
                probe = QPoint(x, y);
            }
        }
    if (probe.x() < 0)
        return std::nullopt; // all white: nothing to look for
    for (int y = 0; y + t.height() <= s.height(); ++y)
        for (int x = 0; x + t.width() <= s.width(); ++x) {
            if (!near(s.pixel(x + probe.x(), y + probe.y()), t.pixel(probe)))
                continue;
            bool all = true;
            for (int ty = 0; ty < t.height() && all; ++ty)
                for (int tx = 0; tx < t.width() && all; ++tx)
                    all = near(s.pixel(x + tx, y + ty), t.pixel(tx, ty));
            if (all)
                return QPoint(x, y);
        }
    return std::nullopt;
}

// A virtual X display of its own for one test.
class VirtualDisplay {
public:
    VirtualDisplay() {
        for (int n = 90 + static_cast<int>(::getpid() % 100); n < 400 && m_name.empty(); ++n) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
                fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            auto server = std::make_unique<BackgroundProcess>(
                std::vector<std::string>{platform::findProgram("Xvfb").value_or("Xvfb").string(),
                                         ":" + std::to_string(n), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
            for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i)
                std::this_thread::sleep_for(50ms);
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !server->waitFor(0ms)) {
                m_name = ":" + std::to_string(n);
                m_server = std::move(server);
            }
        }
    }
    ~VirtualDisplay() {
        if (m_server)
            ::kill(m_server->pid(), SIGTERM);
    }
    const std::string& name() const { return m_name; }

private:
    std::string m_name;
    std::unique_ptr<BackgroundProcess> m_server;
};

// The installed demo: `torvela-standin demo` keeps its data in the user's data folder and opens the
// unpacked torvela against itself; signed in with the demo account, the main window shows the
// program's own images (the logo and the bell) found in ../share/torvela.
TEST_F(Unpacked, TheDemoOpensTheProgramWhoseMainWindowShowsItsImages) {
    for (const char* program : {"Xvfb", "xdotool"})
        if (!installed(program))
            GTEST_SKIP() << program << " is needed";
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "no virtual display could be started";
    auto env = userFolders();
    env["DISPLAY"] = display.name();
    env["QT_QPA_PLATFORM"] = "xcb";
    BackgroundProcess demo({bin("torvela-standin").string(), "demo", "--port", "0", "--listings", "40"}, env, "/");
    const auto first = demo.readLine(120s);
    ASSERT_TRUE(first) << demo.err();
    const Json ready = Json::parse(*first);
    EXPECT_EQ(ready.value("data", ""), (m_dir / "datos" / "torvela" / "standin").string());
    EXPECT_TRUE(fs::is_regular_file(m_dir / "datos" / "torvela" / "standin" / "ca.pem"));

    const auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return run(args, {{"DISPLAY", display.name()}});
    };
    // The sign-in window, built once the service has answered: its email field has the focus.
    std::string window;
    for (int i = 0; i < 600 && window.empty(); ++i) {
        const auto found = xdotool({"search", "--onlyvisible", "--name", "Torvela - Velmora"});
        if (found.exitCode == 0)
            window = found.out.substr(0, found.out.find('\n'));
        else
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(window.empty()) << demo.out() << demo.err();
    std::this_thread::sleep_for(2s); // the form is built after the window shows
    ASSERT_EQ(xdotool({"windowfocus", "--sync", window}).exitCode, 0);
    ASSERT_EQ(xdotool({"type", "--delay", "30", ready.value("demo_email", "")}).exitCode, 0);
    ASSERT_EQ(xdotool({"key", "Tab"}).exitCode, 0);
    ASSERT_EQ(xdotool({"type", "--delay", "30", ready.value("demo_password", "")}).exitCode, 0);
    ASSERT_EQ(xdotool({"key", "Return"}).exitCode, 0);

    const fs::path shot = fs::path(TORVELA_SCREENSHOT_DIR) / "package-main-window.png";
    fs::create_directories(shot.parent_path());
    const fs::path images = root() / "usr" / "share" / "torvela" / "images";
    const QImage logo(QString::fromStdString((images / "logo_torvela_small.png").string()));
    const QImage bell(QString::fromStdString((images / "campana.png").string()));
    const QImage notShown(QString::fromStdString((images / "whatsapp.png").string())); // the sign-up's only
    ASSERT_FALSE(logo.isNull());
    ASSERT_FALSE(bell.isNull());
    std::optional<QPoint> logoAt, bellAt;
    QImage screen;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!(logoAt && bellAt) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1s);
        const auto grabbed = test::runProcess({TORVELA_GRAB_SCREEN_PATH, shot.string()}, {{"DISPLAY", display.name()}});
        ASSERT_EQ(grabbed.exitCode, 0) << grabbed.err;
        screen = QImage(QString::fromStdString(shot.string()));
        logoAt = findOnScreen(screen, logo);
        bellAt = findOnScreen(screen, bell);
    }
    EXPECT_TRUE(logoAt) << "the logo is not on the screen: " << shot << "\n" << demo.err();
    EXPECT_TRUE(bellAt) << "the bell is not on the screen: " << shot;
    if (logoAt && bellAt) { // the main window's layout: the bell at the right end of the logo's row
        EXPECT_GT(bellAt->x() - logoAt->x(), 800) << shot;
    }
    EXPECT_FALSE(findOnScreen(screen, notShown)) << "an image that is not on the screen was found: " << shot;
    // Kept as the other screenshots are: the window alone.
    const auto geometry =
        xdotool({"search", "--onlyvisible", "--name", "Torvela - Velmora", "getwindowgeometry", "--shell"});
    std::map<std::string, int> shape;
    std::istringstream shapeLines(geometry.out);
    for (std::string line; std::getline(shapeLines, line);)
        if (const auto eq = line.find('=');
            eq != std::string::npos && line.find_first_not_of("0123456789", eq + 1) == std::string::npos)
            shape[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
    if (shape["WIDTH"] > 0 && shape["HEIGHT"] > 0)
        screen.copy(shape["X"], shape["Y"], shape["WIDTH"], shape["HEIGHT"])
            .save(QString::fromStdString(shot.string()));

    // Stopping the demo ends the program too.
    ::kill(demo.pid(), SIGTERM);
    EXPECT_TRUE(demo.waitFor(20s)) << demo.err();
    for (int i = 0; i < 100 && xdotool({"search", "--name", "Torvela - Velmora"}).exitCode == 0; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(xdotool({"search", "--name", "Torvela - Velmora"}).exitCode, 0) << "torvela outlived the demo";
}

} // namespace
} // namespace torvela
