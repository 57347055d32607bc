/*
 * Checks an e-mail and password against the account directory, and gathers what the main window
 * needs at start. signIn downloads the directory and hands it to checkSignIn, which finds the
 * record, checks its fields and then verifies the hash. A wrong password or unknown account is a
 * verdict, while a failed request or malformed data is an Error. The loaders ask for a checkpoint
 * between their slow steps, so a stop request takes effect there.
 */
#include "account/SignIn.h"

#include "account/Bcrypt.h"
#include "inventory/Listing.h"
#include "util/Trace.h"

#include <openssl/crypto.h>

#include <array>
#include <cctype>

namespace torvela::account {
namespace {

// Every field an account needs to sign in.
constexpr std::array<std::string_view, 13> kSignInFields = {
    "id",        "username",  "password", "NombreAgente", "direccion", "cedula",     "cel",
    "ImageUser", "id_region", "id_city",  "id_agente",    "id_grupo",  "id_subgrupo"};

// Every field of the account record that the main window reads and hands to its tabs.
constexpr std::array<std::string_view, 18> kMainWindowFields = {
    "id",       "username",    "password",  "NombreAgente", "direccion",        "cedula",
    "cel",      "mail",        "ImageUser", "id_region",    "id_city",          "id_agente",
    "id_grupo", "id_subgrupo", "grupos",    "Adicional",    "fecha_activacion", "fecha_suspension"};

// "$2a$", "$2b$" or "$2y$", two cost digits, "$", then 22 salt and 31 hash characters.
bool isBcryptHash(std::string_view text) {
    // The length test comes first because the indexes that follow assume at least seven
    // characters. The 60 are 7 of prefix, 22 of salt and 31 of hash. The casts keep negative char
    // values out of isdigit, where they would be undefined behaviour.
    if (text.size() != 60 || text.substr(0, 2) != "$2" || (text[2] != 'a' && text[2] != 'b' && text[2] != 'y') ||
        text[3] != '$' || !std::isdigit(static_cast<unsigned char>(text[4])) ||
        !std::isdigit(static_cast<unsigned char>(text[5])) || text[6] != '$')
        return false;
    for (char c : text.substr(7))
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '/'))
            return false;
    return true;
}

} // namespace

// Works on an object or an array, since iterating either yields the records. The search runs to
// the end so that a later duplicate wins. The pointer leads into `directory` and is valid only as
// long as that value lives unchanged.
const Json* findAccountByUsername(const Json& directory, std::string_view email) {
    const Json* found = nullptr;
    if (!directory.is_object() && !directory.is_array())
        return nullptr;
    for (const auto& record : directory) {
        if (!record.is_object())
            continue;
        auto it = record.find("username");
        if (it != record.end() && it->is_string() && it->get_ref<const std::string&>() == email)
            found = &record;
    }
    return found;
}

// Tests presence only: a field that is there with a null value passes.
bool hasSignInFields(const Json& record) {
    for (auto key : kSignInFields)
        if (!record.contains(key))
            return false;
    return true;
}

// The format is checked before hashing, so a damaged stored value surfaces as an error instead of
// looking like a wrong password.
Result<bool> verifyPassword(const std::string& password, const Json& stored) {
    if (!stored.is_string() || !isBcryptHash(stored.get_ref<const std::string&>()))
        return makeError("bcrypt", "La contraseña guardada de la cuenta no es un hash bcrypt válido");
    const auto& hash = stored.get_ref<const std::string&>();
    // The stored hash doubles as the salt: bcrypt takes version, cost and salt from its first 29
    // characters, so a hash of cost 12 is recomputed at cost 12 whatever the current defaults are.
    auto computed = bcrypt::hashpw(password, hash);
    if (!computed)
        return computed.error();
    // CRYPTO_memcmp takes the same time wherever the first difference lies, but reads the given
    // length from both sides, so the sizes must be compared first.
    return computed->size() == hash.size() && CRYPTO_memcmp(computed->data(), hash.data(), hash.size()) == 0;
}

Result<SignInOutcome> checkSignIn(const Json& directory, const std::string& email, const std::string& password) {
    if (!directory.is_object())
        return makeError("users", "El directorio de cuentas no es un objeto JSON");
    const Json* account = findAccountByUsername(directory, email);
    // A record that lacks a needed field gets the same verdict as no record, and its JSON is not
    // handed back.
    if (!account || !hasSignInFields(*account))
        return SignInOutcome{SignInVerdict::UnknownAccount, Json()};
    auto verdict = verifyPassword(password, account->at("password"));
    if (!verdict)
        return verdict.error();
    // The record is copied into the outcome, since the pointer leads into a directory that signIn
    // discards on return.
    return SignInOutcome{*verdict ? SignInVerdict::Accepted : SignInVerdict::WrongPassword, *account};
}

Result<SignInOutcome> signIn(const ServiceClient& client, const std::string& email, const std::string& password,
                             const JobControl& control) {
    control.step("Consultando la cuenta…");
    auto directory = client.users();
    if (!directory)
        return directory.error();
    // Checked after the download and before the bcrypt computation, which has no stopping point of
    // its own here.
    if (auto stop = control.checkpoint(); !stop)
        return stop.error();
    control.step("Verificando la contraseña…");
    return checkSignIn(*directory, email, password);
}

// Takes the account by value, so the caller's record keeps its hash. Anything but an object is
// returned unchanged.
Json withoutSecrets(Json account) {
    if (account.is_object())
        account.erase("password");
    return account;
}

Result<Json> mainWindowAccount(const Json& directory, long long id) {
    const Json* record = nullptr;
    // An id that does not parse gives an empty optional, which never equals `id`, so such records
    // are passed over without an error.
    if (directory.is_object() || directory.is_array())
        for (const auto& candidate : directory)
            if (candidate.is_object() && candidate.contains("id") && parseWholeNumber(candidate.at("id")) == id)
                record = &candidate;
    if (!record)
        return makeError("users", "No se encontró la cuenta " + std::to_string(id) + " en el directorio de cuentas");
    Json account = Json::object();
    // Copies field by field, so extra fields in the directory do not reach the tabs. The first
    // absent key in the list's order is the one the error names; a null value counts as present.
    for (auto key : kMainWindowFields) {
        auto it = record->find(key);
        if (it == record->end())
            return makeError("users", "A la cuenta " + std::to_string(id) + " le falta el campo " + std::string(key));
        account[std::string(key)] = *it;
    }
    return account;
}

Result<std::string> currentAnnouncement(const Json& announcements) {
    if (!announcements.is_array())
        return makeError("anuncios", "La lista de anuncios no es un arreglo JSON");
    std::string link;
    for (const auto& announcement : announcements) {
        if (!announcement.is_object())
            continue;
        auto activo = announcement.find("activo");
        if (activo == announcement.end())
            continue;
        // A JSON true counts as 1; the text "1" does not.
        const bool active = activo->is_boolean() ? activo->get<bool>() : (activo->is_number() && *activo == 1);
        if (!active)
            continue;
        // Only active announcements need a link. One without it fails the whole call, even if
        // another active announcement has one. Otherwise each active entry overwrites the link,
        // leaving the last.
        auto it = announcement.find("link");
        if (it == announcement.end())
            return makeError("anuncios", "Un anuncio activo no tiene el campo link");
        link = it->is_string() ? it->get<std::string>() : displayValue(*it);
    }
    return link;
}

// Each step feeds the next: the endpoints are needed to build the client, and the client fetches
// the directory and the announcements. Any failure ends the load, so the window never starts from
// partial data. Request errors keep their code and gain a Spanish prefix that tells which step
// failed.
Result<MainWindowStart> loadMainWindowStart(const HttpClient& http, const std::string& bootstrapUrl, long long id,
                                            const JobControl& control) {
    control.step("Conectando con el servicio…");
    auto endpoints = Endpoints::fetch(http, bootstrapUrl, EndpointConsumer::MainWindow);
    if (!endpoints)
        return makeError(endpoints.error().code,
                         "Error al obtener las direcciones del servicio: " + endpoints.error().message);
    if (auto stop = control.checkpoint(); !stop)
        return stop.error();

    const ServiceClient client(http, *endpoints);
    control.step("Consultando la cuenta…");
    auto directory = client.users();
    if (!directory)
        return makeError(directory.error().code, "Error al consultar las cuentas: " + directory.error().message);
    auto account = mainWindowAccount(*directory, id);
    if (!account)
        return account.error();
    if (auto stop = control.checkpoint(); !stop)
        return stop.error();

    control.step("Consultando anuncios…");
    auto announcements = client.announcements();
    if (!announcements)
        return makeError(announcements.error().code,
                         "Error al consultar los anuncios: " + announcements.error().message);
    auto link = currentAnnouncement(*announcements);
    if (!link)
        return makeError(link.error().code, "Error al consultar los anuncios: " + link.error().message);
    // The results are moved out only here, after the client has made its last call.
    return MainWindowStart{std::move(endpoints).value(), std::move(account).value(), std::move(link).value()};
}

} // namespace torvela::account
