// Subcommands over the agent's account.
#include "account/SignIn.h"
#include "cli/Command.h"
#include "cli/Io.h"
#include "util/Settings.h"
#include "util/Trace.h"

#include <cstdlib>
#include <iostream>

namespace torvela::cli {
namespace {

// Checks an account as the sign-in window does and prints its record without the password hash.
int login(const std::vector<std::string>& raw) {
    const Args args(raw);
    // Only --email is accepted, so a password given as an option ends in the usage line and not in
    // a sign-in.
    const auto email = args.option("email");
    if (!args.error().empty() || !email || !args.positional().empty() || !args.unknown({"email"}).empty())
        return usage("login");
    // Asked for before settings or network are touched. Status 2 marks a run that never got as far
    // as the service, status 1 one that did.
    auto secret = agentPassword();
    if (!secret)
        return fail(secret.error(), 2);

    auto loadedSettings = Settings::load();
    if (!loadedSettings)
        return fail(loadedSettings.error(), 2);
    const Settings settings = std::move(loadedSettings).value();
    const HttpClient http = HttpClient::fromSettings(settings);
    auto endpoints = Endpoints::fetch(http, settings.bootstrapUrl(), EndpointConsumer::SignIn);
    // The original code is kept and only the message gains a prefix, which tells this failure
    // apart from one in the sign-in itself.
    if (!endpoints)
        return fail(makeError(endpoints.error().code,
                              "No se pudieron obtener las direcciones del servicio: " + endpoints.error().message),
                    1);
    auto outcome = account::signIn(ServiceClient(http, *endpoints), *email, *secret);
    if (!outcome)
        return fail(outcome.error(), 1);
    // An error above means no verdict was reached. An unknown account is a verdict, and it leaves
    // before the trace lines, so those describe only accounts that were found.
    if (outcome->verdict == account::SignInVerdict::UnknownAccount) {
        std::cerr << "Usuario y/o contraseña inválido(s), inténtelo de nuevo!!\n";
        return 1;
    }
    const bool accepted = outcome->verdict == account::SignInVerdict::Accepted;
    trace(std::string("Validacion password: ") + (accepted ? "True" : "False"));
    trace("----------------");
    if (!accepted) {
        std::cerr << "Su usuario y/o contraseña no coinciden, intentelo de nuevo!!\n";
        return 1;
    }
    std::cout << account::withoutSecrets(outcome->account).dump(2) << "\n";
    return 0;
}

const Registrar r1("login", "--email CORREO   (contraseña en TORVELA_PASSWORD o pedida sin eco)", &login);

} // namespace
} // namespace torvela::cli
