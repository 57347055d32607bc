// A process that starts something and then waits to be killed, for the tests that kill it:
//   child_holder child LOG PROGRAM [ARG...]     a ChildProcess; prints its process id
//   child_holder browser PROFILE CHROME [ARG...] a Browser (headless); prints "listo"
#include "browser/WebDriver.h"
#include "util/Platform.h"

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    using namespace torvela;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "child") {
        auto child = platform::ChildProcess::start(args[2], {args.begin() + 3, args.end()}, args[1]);
        if (!child) {
            std::cout << "error: " << child.error().message << std::endl;
            return 1;
        }
        std::cout << child->pid() << std::endl;
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (args.size() >= 3 && args[0] == "browser") {
        browser::BrowserOptions options;
        options.profileDir = args[1];
        options.chromeBinary = args[2];
        options.chromeArgs.assign(args.begin() + 3, args.end());
        options.mobileEmulation = "off";
        auto started = browser::Browser::start(options);
        if (!started) {
            std::cout << "error: " << started.error().message << std::endl;
            return 1;
        }
        std::cout << "listo" << std::endl;
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::cerr << "uso: child_holder child LOG PROGRAMA [ARG...] | browser PERFIL CHROME [ARG...]\n";
    return 2;
}
