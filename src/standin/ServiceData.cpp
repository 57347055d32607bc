#include "standin/ServiceData.h"

#include "account/Bcrypt.h"
#include "standin/Rng.h"
#include "standin/Vocabulary.h"
#include "util/Base64.h"
#include "util/Hex.h"

#include <chrono>
#include <cstdio>

namespace torvela::standin {
namespace {

// Streams of the seed, one per kind of key, so that adding a kind never shifts the others.
enum Stream : std::uint64_t {
    // These numbers go into the draws, so changing one gives that kind of key new values for the
    // same seed.
    kTokenStream = 1000,
    kFernetStream = 2000,
    kPhraseStream = 3000,
    kWrongTokenStream = 4000,
    kWrongFernetStream = 5000,
    kSaltStream = 6000,
};

// Kinds lie at least 100000000 apart, so ids from 0 to 99999999 cannot run into the next kind. The
// token of group 9 has stream 100000009 and its Fernet key 200000009.
std::uint64_t streamFor(Stream s, long long n) {
    return static_cast<std::uint64_t>(s) * 100000 + static_cast<std::uint64_t>(n);
}

// 32 bytes written as 64 hex digits.
std::string hexKey(std::uint64_t seed, std::uint64_t stream) {
    Rng rng(seed, stream);
    return toHex(rng.bytes(32));
}

// 32 bytes in URL-safe base64, which is the form a Fernet key has.
std::string fernetKey(std::uint64_t seed, std::uint64_t stream) {
    Rng rng(seed, stream);
    return base64::encodeUrlSafe(rng.bytes(32));
}

// A bcrypt salt made from the seed: the stand-in's files stay the same from one start to the next.
std::string saltFor(std::uint64_t seed, long long account, int cost) {
    // Bcrypt's own base64 alphabet, which begins with the dot and the slash and puts the digits
    // last. The standard order would stand for other bits.
    static constexpr char alphabet[] = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // These four have the values 0, 16, 32 and 48 in the alphabet above, so their low four bits
    // are zero.
    static constexpr char last[] = ".Oeu"; // the final symbol carries only two bits of the salt
    // The account number is part of the stream, so accounts with the same demo password still get
    // different salts and hashes.
    Rng rng(seed, streamFor(kSaltStream, account));
    char prefix[16];
    // The format wants two digits for the cost: 4 is written as "$2b$04$".
    std::snprintf(prefix, sizeof prefix, "$2b$%02d$", cost);
    std::string salt(prefix);
    // 21 symbols of 6 bits make 126, and the 2 bits of the last symbol bring the salt to the 128
    // that bcrypt takes.
    for (int i = 0; i < 21; ++i)
        salt += alphabet[rng.index(64)];
    salt += last[rng.index(4)];
    return salt;
}

// A failed hash comes back as an empty string, which Service::load() looks for and reports as an
// error.
std::string hashFor(const std::string& password, std::uint64_t seed, long long account, int cost) {
    auto hash = bcrypt::hashpw(password, saltFor(seed, account, cost));
    return hash ? *hash : std::string();
}

struct AgentSpec {
    Json id; // one agent carries its id as text, as the service sometimes does
    long long group;
    const char* name;
    const char* mobile;
};

// Built once, at the first call. Each agent's group must match the id list at the end of that
// group's row in groupSpecs(): 41, 42 and 43 stand under group 2 in both.
const std::vector<AgentSpec>& agentSpecs() {
    static const std::vector<AgentSpec> list = {
        {25, 1, "Valentina Ospina Restrepo", "3104567890"},
        {31, 1, "Carlos Andrés Mejía", "3157781234"},
        {12, 1, "Gloria Inés Cárdenas", "3002223344"},
        {14, 1, "Hernán Darío Zapata", "3015556677"},
        {17, 1, "Lucía Fernanda Peña", "3128889900"},
        {41, 2, "Paula Herrera Londoño", "3201112233"},
        {42, 2, "Mauricio Salazar", "3164445566"},
        {43, 2, "Daniela Quintero", "3187778899"},
        {61, 6, "Andrea Rojas Bermúdez", "3113334455"},
        {"62", 6, "Iván Orozco", "3146667788"},
        {63, 6, "Marcela Arango", "3179990011"},
        {91, 9, "Tomás Muñoz", "3052224466"},
        {92, 9, "Ángela Pardo", "3058881122"},
        {93, 9, "Jorge Eliécer Vargas", "3053335577"},
        {71, 11, "Julián Castro Díaz", "3005551212"},
        {72, 11, "Sofía Torres", "3006662323"},
        {73, 11, "Ricardo Pérez", "3007773434"},
        {101, 1001, "Luis Pardo Gómez", "3218884545"},
        {102, 1001, "Catalina Ramírez", "3219995656"},
    };
    return list;
}

} // namespace

// The list stays in place for the life of the program, so references and pointers to its rows can
// be kept.
const std::vector<GroupSpec>& groupSpecs() {
    static const std::vector<GroupSpec> list = {
        {1, "Nurva", "", 100000, "nurva-inmobiliaria.example", 30, {25, 31, 12, 14, 17}},
        {2, "Quenta", "QT", 500000, "quenta.example", 20, {41, 42, 43}},
        {6, "Habitat Andino", "", 200000, "habitatandino.example", 10, {61, 62, 63}},
        {9, "Red Cafetera", "RC", 20000, "redcafetera.example", 15, {91, 92, 93}},
        {11, "Caribe Hogar", "", 300000, "caribehogar.example", 10, {71, 72, 73}},
        {1001, "Aliados del Valle", "AV", 700000, "aliadosdelvalle.example", 15, {101, 102}},
    };
    return list;
}

// Null for an unknown id. Otherwise it points into the static list, and the caller must not free
// it.
const GroupSpec* findGroup(long long id) {
    for (const auto& g : groupSpecs())
        if (g.id == id)
            return &g;
    return nullptr;
}

// The same seed and group give the same token each time, so nothing has to be stored or passed
// around. The group is not checked against groupSpecs().
std::string groupToken(std::uint64_t seed, long long group) {
    return hexKey(seed, streamFor(kTokenStream, group));
}
std::string groupFernetKey(std::uint64_t seed, long long group) {
    return fernetKey(seed, streamFor(kFernetStream, group));
}
// One passphrase for the whole service and not one per group, hence the fixed 0.
std::string featurePassphrase(std::uint64_t seed) {
    return hexKey(seed, streamFor(kPhraseStream, 0));
}
// Has the same form as groupToken() but comes from a stream of its own, so a client cannot tell
// from its looks that it is the wrong one.
std::string wrongGroupToken(std::uint64_t seed, long long group) {
    return hexKey(seed, streamFor(kWrongTokenStream, group));
}
std::string wrongFernetKey(std::uint64_t seed, long long group) {
    return fernetKey(seed, streamFor(kWrongFernetStream, group));
}

// The addresses are formed by plain joining, so `at.base` must end with a slash.
Json endpointRecords(const Addresses& at) {
    auto record = [](const std::string& base) {
        Json r = Json::object();
        // The id is read off the ending of the address: the outdated "v1/" record gets 1, the one
        // in force 2.
        r["id"] = base.ends_with("v1/") ? 1 : 2;
        r["link_base"] = base;
        r["link_upload"] = base + "uploads/";
        r["link_images"] = base + "images/";
        r["link_detalle"] = base + "detalle.php";
        r["link_codigo"] = base + "codigo.php";
        r["link_general"] = base + "busqueda.php";
        r["link_captar"] = base + "captar.php";
        return r;
    };
    // An outdated record first: the service keeps its history and the last record is the one in force.
    return Json::array({record(at.base + "v1/"), record(at.base)});
}

Json announcements(const Addresses& at) {
    // `activo` is taken as Json so that an item can carry the number 1 or the text "1". The id
    // also forms the link, which Service::install() answers with a page.
    auto item = [&](int id, const char* title, Json activo) {
        Json a = Json::object();
        a["id"] = id;
        a["titulo"] = title;
        a["activo"] = std::move(activo);
        a["link"] = at.base + "anuncios/" + std::to_string(id) + ".html";
        return a;
    };
    // The bell links to the last active one (3); 4 carries its flag as text and is not active.
    return Json::array({item(1, "Capacitación en publicación", 1), item(2, "Mantenimiento programado", 0),
                        item(3, "Nuevas redes aliadas", 1), item(4, "Encuesta de satisfacción", "1")});
}

// Gives seven records for six groups, since group 9 appears twice.
Json tokenList(std::uint64_t seed) {
    Json list = Json::array();
    auto add = [&](const GroupSpec& g, bool asText, const std::string& token) {
        Json r = Json::object();
        r["id_grupo"] = asText ? Json(std::to_string(g.id)) : Json(g.id);
        r["token"] = token;
        r["inmobiliaria"] = g.name;
        list.push_back(std::move(r));
    };
    for (const auto& g : groupSpecs()) {
        // Group 9 has an outdated record before the one in force: the last record wins.
        if (g.id == 9)
            add(g, false, wrongGroupToken(seed, g.id));
        // Groups 2 and 11 carry their id as text and the rest as a number, so code that compares
        // ids must accept both.
        add(g, g.id == 2 || g.id == 11, groupToken(seed, g.id));
    }
    return list;
}

Json agentRecords() {
    Json list = Json::array();
    for (const auto& a : agentSpecs()) {
        Json r = Json::object();
        // Copied as Json, so the id that is text in the table stays text in the answer.
        r["id"] = a.id;
        r["id_grupo"] = a.group;
        r["agente"] = a.name;
        r["cel_agente"] = a.mobile;
        list.push_back(std::move(r));
    }
    return list;
}

Json groupRecords(std::uint64_t seed, const Addresses& at) {
    Json list = Json::array();
    for (const auto& g : groupSpecs()) {
        Json r = Json::object();
        r["id"] = g.id;
        r["nombre"] = g.name;
        r["link_json"] = at.groupInventory(g.id);
        // The field has the same name as in tokenList() but holds another secret: the group's
        // Fernet key here, its hex token there.
        r["token"] = groupFernetKey(seed, g.id);
        list.push_back(std::move(r));
    }
    return list;
}

Json featureCatalogue() {
    Json list = Json::array();
    for (const auto& f : features()) {
        Json r = Json::object();
        r["id"] = f.id;
        // The name stands under "Nombre" here but under "name" in departmentCatalogue(), so the
        // two lists cannot be read by the same code.
        r["Nombre"] = f.name;
        list.push_back(std::move(r));
    }
    return list;
}

Json departmentCatalogue() {
    Json list = Json::array();
    for (const auto& d : departments()) {
        Json r = Json::object();
        r["id"] = d.id;
        r["name"] = d.name;
        Json cities = Json::array();
        for (const auto& c : d.cities) {
            Json city = Json::object();
            city["id"] = c.id;
            city["name"] = c.name;
            cities.push_back(std::move(city));
        }
        r["ciudades"] = std::move(cities);
        list.push_back(std::move(r));
    }
    return list;
}

// Moves a date by whole days, backwards if `days` is negative. Text that does not start with three
// numbers in this form is returned unchanged.
std::string addDays(const std::string& date, int days) {
    int y = 0;
    unsigned m = 0, d = 0;
    if (std::sscanf(date.c_str(), "%d-%u-%u", &y, &m, &d) != 3)
        return date;
    using namespace std::chrono;
    // The date is turned into a count of days, moved and turned back, which takes care of month
    // ends and leap years. The 5th of March less 20 days is the 14th of February in a leap year
    // and the 13th in others.
    const year_month_day ymd{sys_days{year{y} / month{m} / day{d}} + std::chrono::days{days}};
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return out;
}

Json accountRecords(const AccountOptions& o) {
    // The id, region and city are Json because some rows hold them as text, as account 8 does with
    // its id and account 4 with its region.
    struct AccountSeed {
        Json id;
        const char* username;
        const char* name;
        const char* address;
        const char* cedula;
        const char* mobile;
        Json region;
        Json city;
        long long agent;
        long long group;
        long long subgroup;
        const char* mail;
        Json grupos;
        const char* adicional;
        bool usable; // false: a record whose password nobody knows
    };
    // Accounts 6 and 7 share a username and only the second can be used, so a sign-in that stops
    // at the first match fails for that name.
    const std::vector<AccountSeed> seeds = {
        {1, kDemoEmail, "Valentina Ospina Restrepo", "Calle 93 # 14-20 Of. 402", "52345678", "3104567890", 11, 11001,
         25, 1, 3, "valentina.ospina@correo.test", Json::array({1, 2, "9", 1001}),
         "Asesora inmobiliaria certificada. Pregunta por otras opciones en la zona.", true},
        {2, "carlos.mejia@torvela.test", "Carlos Andrés Mejía", "Carrera 43A # 1-50", "71234567", "3157781234", 5, 0,
         31, 1, 3, "carlos.mejia@correo.test", Json::array({1}), "", true},
        {3, "andrea.rojas@torvela.test", "Andrea Rojas Bermúdez", "Avenida Santander # 65-15", "30123456", "3113334455",
         17, 17001, 61, 6, 1, "andrea.rojas@correo.test", Json::array({6}), "", true},
        {4, "julian.castro@torvela.test", "Julián Castro Díaz", "Calle 84 # 51B-20", "72456789", "3005551212", "8",
         8001, 71, 11, 2, "julian.castro@correo.test", Json::array({11}), "Atención también los fines de semana.",
         true},
        {5, "paula.herrera@torvela.test", "Paula Herrera Londoño", "Calle 5 # 38-25", "66123456", "3201112233", 76,
         76001, 41, 2, 5, "paula.herrera@correo.test", Json::array({"2", "9"}), "", true},
        {6, "compartida@torvela.test", "Cuenta Antigua", "Carrera 7 # 12-40", "10203040", "3050000000", 66, 66001, 92,
         9, 1, "antigua@correo.test", Json::array({9}), "", false},
        {7, "compartida@torvela.test", "Tomás Muñoz", "Carrera 8 # 20-11", "10987654", "3052224466", 66, 66001, 91, 9,
         1, "tomas.munoz@correo.test", Json::array({9}), "", true},
        {"8", "luis.pardo@torvela.test", "Luis Pardo Gómez", "Calle 15 # 100-30", "94123456", "3218884545", 76, 76520,
         101, 1001, 4, "luis.pardo@correo.test", Json::array({1001}), "", true},
    };
    const std::string start = addDays(o.today, -20);
    const std::string end = addDays(start, 29);
    Json list = Json::array();
    long long n = 0;
    for (const auto& s : seeds) {
        // The salt goes by the position in the table and not by the id, which may be text. Putting
        // a row in the middle therefore changes the hashes of the rows after it.
        ++n;
        Json r = Json::object();
        r["id"] = s.id;
        r["username"] = s.username;
        // For an unusable account the password is random and dropped after hashing, so its hash
        // differs at each start although its salt does not.
        const std::string password = s.usable ? o.demoPassword : toHex(randomBytes(16));
        r["password"] = hashFor(password, o.seed, n, o.bcryptCost);
        r["NombreAgente"] = s.name;
        r["direccion"] = s.address;
        r["cedula"] = s.cedula;
        r["cel"] = s.mobile;
        // Named after the agent and not the account: account 1 belongs to agent 25 and gets
        // "avatar_25.jpg".
        r["ImageUser"] = "avatar_" + std::to_string(s.agent) + ".jpg";
        r["id_region"] = s.region;
        r["id_city"] = s.city;
        r["id_agente"] = s.agent;
        r["id_grupo"] = s.group;
        r["id_subgrupo"] = s.subgroup;
        r["mail"] = s.mail;
        r["grupos"] = s.grupos;
        r["Adicional"] = s.adicional;
        r["fecha_activacion"] = start;
        r["fecha_suspension"] = end;
        list.push_back(std::move(r));
    }
    return list;
}

} // namespace torvela::standin
