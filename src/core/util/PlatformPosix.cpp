#include "util/Platform.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace torvela::platform {

Result<std::string> readSecretFromTerminal(std::string_view prompt) {
    if (!isatty(STDIN_FILENO))
        return makeError("terminal", "No hay una terminal para pedir la contraseña");
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return makeError("terminal", "No se pudo leer la configuración de la terminal");
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    std::cerr << prompt << std::flush;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0)
        return makeError("terminal", "No se pudo ocultar lo que se escribe en la terminal");
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (!read)
        return makeError("terminal", "No se leyó ninguna contraseña");
    return line;
}

} // namespace torvela::platform
