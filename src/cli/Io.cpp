/*
 * Helpers the subcommands share to read input files, print an error with its exit status and
 * obtain the password, from the environment first and the terminal otherwise.
 */
#include "cli/Io.h"

#include "util/Platform.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace torvela::cli {

Result<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return makeError("file", "No se pudo leer el archivo " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int fail(const Error& error, int status) {
    std::cerr << "error: " << error.message << "\n";
    return status;
}

Result<std::string> agentPassword() {
    // A variable set to empty text still counts, so no prompt follows.
    if (const char* fromEnvironment = std::getenv("TORVELA_PASSWORD"))
        return std::string(fromEnvironment);
    return platform::readSecretFromTerminal("Contraseña: ");
}

} // namespace torvela::cli
