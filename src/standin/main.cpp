// torvela-standin: a local stand-in for the Torvela web service on loopback.
#include "standin/Certificates.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "certs") {
        auto files = torvela::standin::ensureCertificates(argv[2]);
        if (!files) {
            std::cerr << files.error().message << "\n";
            return 1;
        }
        std::cout << files->caCert.string() << "\n";
        return 0;
    }
    std::cerr << "uso: torvela-standin certs DIR\n";
    return 2;
}
