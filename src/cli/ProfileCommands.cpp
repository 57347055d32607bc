// Subcommands over the agent's profile.
#include "cli/Command.h"
#include "cli/Io.h"

#include "photos/Avatar.h"
#include "util/Paths.h"

#include <iostream>

namespace torvela::cli {
namespace {

// The profile tab's photo, made from IMAGE into OUT_DIR as avatar_N.jpg.
int avatar(const std::vector<std::string>& raw) {
    Args args(raw);
    // The agent-id option has no default, so leaving it out gets the usage text, as does a wrong
    // count of paths.
    if (args.positional().size() != 2 || !args.error().empty() || !args.unknown({"agent-id"}).empty() ||
        !args.option("agent-id"))
        return usage("avatar");
    auto agentId = parseWholeId(*args.option("agent-id"), "agente");
    if (!agentId)
        return fail(agentId.error(), 2);
    const std::filesystem::path outDir = args.positional()[1];
    std::error_code ec;
    // The error_code overload returns false for a missing or unreadable path instead of throwing,
    // so both get this message with status 2.
    if (!std::filesystem::is_directory(outDir, ec))
        return fail(makeError("file", "La carpeta " + outDir.string() + " no existe"), 2);
    auto written = makeAvatar(args.positional()[0], outDir, *agentId);
    // From here on a failure lies in making the picture, not in the arguments, hence status 1.
    if (!written)
        return fail(written.error(), 1);
    std::cout << written->string() << "\n";
    return 0;
}

const Registrar r1("avatar", "IMAGEN CARPETA_SALIDA --agent-id N", &avatar);

} // namespace
} // namespace torvela::cli
