// Subcommands over the service's wrappings and the endpoints record.
#include "cli/Command.h"
#include "cli/Io.h"

#include "service/Endpoints.h"
#include "service/Wrappings.h"
#include "util/Settings.h"

#include <iostream>

namespace torvela::cli {
namespace {

// Status 2 covers an unreadable file as well as a body that does not decode. Only the decoded
// value goes to stdout, as compact JSON on one line.
int envelope(const std::vector<std::string>& raw) {
    Args args(raw);
    if (args.positional().size() != 1)
        return usage("envelope");
    auto body = readFile(args.positional()[0]);
    if (!body)
        return fail(body.error(), 2);
    auto value = decodeEnvelope(*body);
    if (!value)
        return fail(value.error(), 2);
    std::cout << value->dump() << "\n";
    return 0;
}

int unseal(const std::vector<std::string>& raw) {
    Args args(raw);
    if (args.positional().size() != 2)
        return usage("unseal");
    auto body = readFile(args.positional()[0]);
    if (!body)
        return fail(body.error(), 2);
    std::string passphrase = args.positional()[1];
    // An argument that starts with "@" names a file: "@key.txt" reads key.txt. Its bytes become
    // the passphrase with no trimming here, so a trailing newline would be passed on too.
    if (!passphrase.empty() && passphrase[0] == '@') {
        auto file = readFile(passphrase.substr(1));
        if (!file)
            return fail(file.error(), 2);
        passphrase = std::move(file).value();
    }
    auto text = unsealDataFile(*body, passphrase);
    // This failure prints a fixed first line before the error's message and returns 1, unlike the
    // unreadable files above, which return 2.
    if (!text) {
        std::cerr << "Cannot decrypt datas...\n" << text.error().message << "\n";
        return 1;
    }
    std::cout << *text << "\n";
    return 0;
}

// The key is taken from the command line as it stands, with no "@" form as in unseal. A failed
// decryption returns 2.
int fernet(const std::vector<std::string>& raw) {
    Args args(raw);
    if (args.positional().size() != 2)
        return usage("fernet");
    auto body = readFile(args.positional()[0]);
    if (!body)
        return fail(body.error(), 2);
    auto text = decryptFernet(*body, args.positional()[1]);
    if (!text)
        return fail(text.error(), 2);
    std::cout << *text << "\n";
    return 0;
}

int endpoints(const std::vector<std::string>& raw) {
    Args args(raw);
    if (!args.positional().empty() || !args.error().empty() || !args.unknown({"consumer"}).empty())
        return usage("endpoints");
    // Without --consumer the sign-in record is fetched. The name is checked before the settings
    // are loaded, so a wrong one costs no request.
    auto consumer = endpointConsumerFromName(args.option("consumer", "sign-in"));
    if (!consumer) {
        // The names here and in the registered usage text are written out by hand, so they have to
        // be kept in step with endpointConsumerFromName.
        std::cerr << "consumidor desconocido; use sign-in, main, profile, publish, run, work-links o sign-up\n";
        return 2;
    }
    auto loadedSettings = Settings::load();
    if (!loadedSettings)
        return fail(loadedSettings.error(), 2);
    Settings settings = std::move(loadedSettings).value();
    auto record = Endpoints::fetch(HttpClient::fromSettings(settings), settings.bootstrapUrl(), *consumer);
    if (!record)
        return fail(record.error(), 1);
    std::cout << record->toJson().dump() << "\n";
    return 0;
}

const Registrar r1("envelope", "ARCHIVO", &envelope);
const Registrar r2("unseal", "ARCHIVO (CLAVE_HEX | @ARCHIVO_CLAVE)", &unseal);
const Registrar r3("fernet", "ARCHIVO CLAVE", &fernet);
const Registrar r4("endpoints", "[--consumer sign-in|main|profile|publish|run|work-links|sign-up]", &endpoints);

} // namespace
} // namespace torvela::cli
