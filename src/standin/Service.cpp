/*
 * Answers the HTTP calls of a property service for agents, using generated records, files in the
 * data folder and a few HTML pages. install() hooks the handlers into a cpp-httplib server. load()
 * has to run before that server takes requests, because it builds the account directory that the
 * handlers read. A POST passes through updateProfile() or insertAccount() and is then appended to
 * a file by keep(); load() replays the accepted lines through the same two methods at the next
 * start. The handlers share the account directory and the sequence counter under m_mutex. Along
 * the way they ask m_faults whether an answer should be spoiled on purpose.
 */
#include "standin/Service.h"

#include "inventory/Listing.h"
#include "standin/Photos.h"
#include "util/Paths.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torvela::standin {
namespace {

// Requests under way in the whole process, whichever Service object they belong to. It is atomic
// because the worker threads change it while another thread may be reading it.
std::atomic<int> g_requestsUnderWay{0};
// Whether this worker thread has a request under way. A worker answers one request at a time; an
// answer without a begun request (one that could not be read) counts nothing.
thread_local bool t_requestUnderWay = false;

// Run by the pre-routing handler. The thread's flag is tested first, so a second begin with no
// answer in between counts once and the total cannot creep upwards.
void requestBegins() {
    if (!t_requestUnderWay) {
        t_requestUnderWay = true;
        ++g_requestsUnderWay;
    }
}

// Run by the logger. Flag and counter change together, so the counter equals the number of threads
// whose flag is set. Without the test, an answer to an unreadable request would take the counter
// from 0 to -1.
void requestAnswered() {
    if (t_requestUnderWay) {
        t_requestUnderWay = false;
        --g_requestsUnderWay;
    }
}

namespace fs = std::filesystem;

// PHP answers with this type whatever the script prints.
constexpr const char* kPhpType = "text/html; charset=UTF-8";

// Returns a pointer into `params`, valid while that vector lives unchanged. Null means the key is
// absent, which callers treat differently from a key that came with an empty value.
const std::string* param(const Service::Params& params, std::string_view key) {
    const std::string* found = nullptr;
    for (const auto& [k, v] : params)
        if (k == key)
            found = &v; // as PHP does, the last one wins
    return found;
}

// Works on one character at a time, so the ampersands it adds are not escaped again: "a<b" becomes
// "a&lt;b". Bytes of multi-byte UTF-8 characters match no case and pass unchanged. Both kinds of
// quote are replaced, so the result also fits inside an attribute.
std::string htmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Local time. localtime_r fills the struct given to it, where localtime would use one buffer
// shared by all threads.
std::string nowText() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Checks the shape and not the calendar: four digits, two and two, with hyphens between. The
// length is tested first, since the fixed positions read afterwards exist only in a text of ten
// characters.
bool looksLikeDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// Reads in binary mode, so the bytes arrive as they are on disk. A file that cannot be opened
// gives an empty string and no error.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

// m_layout and m_at read m_options, not the moved-from argument. This works because members are
// initialised in the order the class declares them, and m_options comes first there.
Service::Service(ServiceOptions options)
    : m_options(std::move(options)), m_layout{m_options.dataDir}, m_at{m_options.baseUrl} {}

int Service::requestsUnderWay() {
    return g_requestsUnderWay.load();
}

// Splits first and decodes each piece afterwards, so an encoded "&" or "=" inside a value does not
// cut it. "?a=1&&b&c=x=y" gives a with "1", b with an empty value and c with "x=y"; the empty
// piece is dropped. A plus sign is decoded as a space. Repeated keys are all kept, and the choice
// between them is left to param().
Service::Params Service::queryParams(const std::string& target) {
    Params params;
    const size_t q = target.find('?');
    if (q == std::string::npos)
        return params;
    std::string_view rest(target);
    rest.remove_prefix(q + 1);
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view part = rest.substr(0, amp);
        if (!part.empty()) {
            const size_t eq = part.find('=');
            const std::string key(part.substr(0, eq));
            const std::string value(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
            params.emplace_back(httplib::detail::decode_url(key, true), httplib::detail::decode_url(value, true));
        }
        // The last piece has no "&" after it. Without this break, npos + 1 would wrap to 0,
        // nothing would be removed and the loop would not end.
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return params;
}

// Rebuilds the directory from the options and brings it up to date with what earlier runs
// accepted. It must finish before requests are served: the list and the sequence counter are
// filled in before the lock is taken. An account with an empty password hash, which is how a
// failed bcrypt call shows, stops the start with an error.
Result<void> Service::load() {
    AccountOptions accountOptions;
    accountOptions.seed = m_options.seed;
    accountOptions.demoPassword = m_options.demoPassword;
    accountOptions.today = m_options.today;
    m_accounts = accountRecords(accountOptions);
    for (const auto& account : m_accounts)
        if (!account["password"].is_string() || account["password"].get_ref<const std::string&>().empty())
            return makeError("bcrypt", "No se pudo calcular el hash de las cuentas de prueba");

    // Replays, in their order, the POSTs that earlier runs accepted.
    struct Kept {
        long long seq;
        bool newAccount;
        Params params;
    };
    // Collected from both files before anything is applied, because each file knows only its own
    // order. An account may be added in one file and changed in the other, and the change finds
    // its account only if the addition is replayed first.
    std::vector<Kept> kept;
    for (const auto& [file, newAccount] :
         {std::pair{m_layout.receivedProfileUpdates(), false}, std::pair{m_layout.receivedNewAccounts(), true}}) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            // Parsing with exceptions turned off marks a bad line as discarded, so a line that was
            // cut short is skipped and the rest still load.
            Json entry = Json::parse(line, nullptr, false);
            if (entry.is_discarded() || !entry.is_object())
                continue;
            const long long seq = entry.value("seq", 0LL);
            // Done before the status is looked at, so the numbers of refused calls are not given
            // out again. If the highest kept line is number 7 with status 404, the next call gets
            // 8.
            m_nextSeq = std::max(m_nextSeq, seq + 1);
            // A line without a status counts as 0 and is left out. A duplicate username was
            // answered with 200 and "error", so it does get replayed, and insertAccount() turns it
            // down again while the first account is there.
            if (entry.value("status", 0) != 200 || !entry.contains("params") || !entry["params"].is_object())
                continue;
            Params params;
            for (const auto& [k, v] : entry["params"].items())
                params.emplace_back(k, v.is_string() ? v.get<std::string>() : v.dump());
            kept.push_back({seq, newAccount, std::move(params)});
        }
    }
    // New account ids are worked out from the directory as it stands, so the original order has to
    // be kept for later changes to reach the same ids. Lines with equal numbers, such as those
    // lacking one, stay in reading order: profile changes before new accounts.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.seq < b.seq; });
    std::lock_guard lock(m_mutex);
    // Calls the two methods directly and not keep(), so a replay adds no lines to the files. The
    // answers are not needed, as only calls with status 200 got this far.
    for (const auto& k : kept) {
        if (k.newAccount)
            insertAccount(k.params);
        else
            updateProfile(k.params);
    }
    return {};
}

// Returns a copy taken under the lock, so the caller can go through it while POSTs go on changing
// the directory.
Json Service::accounts() const {
    std::lock_guard lock(m_mutex);
    return m_accounts;
}

// Every encoded answer passes through here, so the "broken_envelope" fault can act on any of them.
// It cuts a body of 40 characters to 38. The size test keeps the subtraction from wrapping on a
// very short body.
void Service::sendEnvelope(const httplib::Request& req, httplib::Response& res, const Json& value) const {
    std::string body = encodeEnvelope(value);
    if (m_faults.match("broken_envelope", req.path) && body.size() >= 4)
        body.resize(body.size() - 2); // an incomplete final group: the decoder must refuse it
    res.set_content(body, kPhpType);
}

// A folder or a missing name answers 404. The error_code forms are used so that a failed look at
// the file does not throw out of the handler.
void Service::sendFile(httplib::Response& res, const fs::path& file, const char* contentType) const {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        res.status = 404;
        res.set_content("No encontrado", "text/plain; charset=UTF-8");
        return;
    }
    const auto size = static_cast<size_t>(fs::file_size(file, ec));
    // Large inventories are streamed from the file rather than held in memory per request.
    auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
    // The provider runs after this method has returned, and its shared pointer keeps the stream
    // open until then. It is called again with the offset reached so far, so a file of 150000
    // bytes goes out as 65536, 65536 and 18928.
    res.set_content_provider(size, contentType, [stream](size_t offset, size_t length, httplib::DataSink& sink) {
        char buf[65536];
        stream->seekg(static_cast<std::streamoff>(offset));
        const size_t n = std::min(length, sizeof buf);
        stream->read(buf, static_cast<std::streamsize>(n));
        const auto got = static_cast<size_t>(stream->gcount());
        // Returning false breaks off the answer. That happens when the client has gone, or when
        // the file has shrunk since its size was taken and there is nothing left to read.
        return got > 0 && sink.write(buf, got);
    });
}

// The title is escaped here but `body` goes in as it is, because it holds markup. Callers must
// escape anything in it that came from a request.
void Service::sendPage(httplib::Response& res, const std::string& title, const std::string& body) const {
    res.set_content("<!DOCTYPE html>\n<html lang=\"es\"><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
                        "</title></head><body><h1>" + htmlEscape(title) + "</h1>" + body + "</body></html>\n",
                    kPhpType);
}

// The list is made afresh from the seed for each call and only this copy is altered, so the right
// tokens are back as soon as the fault is cleared.
Json Service::tokenListFor(std::string_view path) const {
    Json list = tokenList(m_options.seed);
    if (auto fault = m_faults.match("wrong_token", path))
        for (auto& record : list) {
            // The id can be a number or text, as tokenList() writes groups 2 and 11 as text, so it
            // is parsed before comparing. One that cannot be read becomes -1.
            const auto group = parseWholeNumber(record["id_grupo"]).value_or(-1);
            // Group 0 in the fault stands for all groups. With group 9, both of that group's
            // records change, so taking the last one does not help the client.
            if (fault->group == 0 || fault->group == group)
                record["token"] = wrongGroupToken(m_options.seed, group);
        }
    return list;
}

// Answers to the same "wrong_token" fault as tokenListFor(), but puts in a Fernet key, which is
// what the token field of these records holds. The path given to match() tells the two lists
// apart.
Json Service::groupRecordsFor(std::string_view path) const {
    Json list = groupRecords(m_options.seed, m_at);
    if (auto fault = m_faults.match("wrong_token", path))
        for (auto& record : list) {
            const auto group = parseWholeNumber(record["id"]).value_or(-1);
            if (fault->group == 0 || fault->group == group)
                record["token"] = wrongFernetKey(m_options.seed, group);
        }
    return list;
}

// Only the folder part of the address chooses the picture; the file name is matched by the route
// but not used here. The faults are tried in a fixed order and the first match answers, so a
// missing photo wins over a page, a trickle or an oversized body.
void Service::photo(const httplib::Request& req, httplib::Response& res) const {
    const PhotoVariant* variant = findPhotoVariant(req.matches[1].str());
    if (!variant || variant->kind == PhotoVariant::Kind::Missing || m_faults.match("missing_photo", req.path)) {
        res.status = 404;
        res.set_content("<h1>404 Not Found</h1>", kPhpType);
        return;
    }
    // The status is 200 and the type says JPEG, so only the bytes show the client that this is no
    // picture.
    if (m_faults.match("page_photo", req.path)) {
        res.set_content("<html><body><h1>Mantenimiento</h1></body></html>", "image/jpeg");
        return;
    }
    if (m_faults.match("trickle_photo", req.path)) {
        // One byte a second for an hour, without Content-Length: only a low-speed limit ends it.
        res.set_chunked_content_provider("image/jpeg", [](size_t offset, httplib::DataSink& sink) {
            // One byte goes out per call, so the offset is also the number of seconds waited, give
            // or take the first. done() closes the chunked body properly. Until then the worker
            // thread is taken and the request counts as under way.
            if (offset >= 3600) {
                sink.done();
                return true;
            }
            if (offset > 0)
                std::this_thread::sleep_for(std::chrono::seconds(1));
            // The first two bytes, ff and d8, are the marker that opens a JPEG, so a client that
            // looks only at the start takes this for a picture and reads on.
            return sink.write(offset == 0 ? "\xff" : "\xd8", 1);
        });
        return;
    }
    if (m_faults.match("huge_photo", req.path)) {
        // 600 MB as fast as the client reads, without Content-Length: only a size cap ends it.
        static constexpr size_t kTotal = 600u << 20;
        // One block of 64 KiB is sent again and again, 9600 times for the full 629145600 bytes, so
        // the size of the answer does not show in this process's memory.
        auto block = std::make_shared<std::string>(1u << 16, '\0');
        (*block)[0] = '\xff';
        (*block)[1] = '\xd8';
        res.set_chunked_content_provider("image/jpeg", [block](size_t offset, httplib::DataSink& sink) {
            if (offset >= kTotal) {
                sink.done();
                return true;
            }
            return sink.write(block->data(), std::min(block->size(), kTotal - offset));
        });
        return;
    }
    // Shared, because the streamed branch reads the bytes after this method has returned.
    auto bytes = std::make_shared<std::string>(readAll(photoFile(m_layout.photos(), *variant)));
    if (variant->kind == PhotoVariant::Kind::Streamed) {
        // Chunked transfer: the answer has no Content-Length.
        res.set_chunked_content_provider("image/jpeg", [bytes](size_t offset, httplib::DataSink& sink) {
            if (offset >= bytes->size()) {
                sink.done();
                return true;
            }
            // Pieces of at most 16384 bytes: a picture of 40000 goes out as 16384, 16384 and 7232.
            const size_t n = std::min<size_t>(16384, bytes->size() - offset);
            return sink.write(bytes->data() + offset, n);
        });
        return;
    }
    // Served as image/jpeg whatever the bytes are, as a web server does by the name's extension.
    res.set_content(*bytes, "image/jpeg");
}

// Shows and changes the fault switches, for callers on the loopback address only. GET and a
// successful POST both end with the switches as they now stand, so a test can check what it has
// set. Parameters come from the query string; a body is ignored.
void Service::control(const httplib::Request& req, httplib::Response& res) {
    if (req.remote_addr != "127.0.0.1") {
        res.status = 403;
        return;
    }
    if (req.method == "POST") {
        Params params = queryParams(req.target);
        // The presence of "clear" is enough, even without a value, and any other parameters sent
        // with it are ignored.
        if (param(params, "clear")) {
            m_faults.clear();
        } else {
            auto fault = faultFromParams(params);
            // A fault that cannot be read is answered with the reason, and the switches stay as
            // they were.
            if (!fault) {
                res.status = 400;
                res.set_content(fault.error().message, "text/plain; charset=UTF-8");
                return;
            }
            m_faults.add(*fault);
        }
    }
    res.set_content(m_faults.toJson().dump(), "application/json");
}

// Appends one call and its answer, refused calls too. The caller holds m_mutex, so numbers are
// given out and lines written in the order in which the changes were made.
void Service::keep(const fs::path& file, const std::string& endpoint, const Params& params, std::size_t bodySize,
                   const Answer& answer) {
    Json entry = Json::object();
    entry["seq"] = m_nextSeq++;
    entry["received_at"] = nowText();
    entry["endpoint"] = endpoint;
    // In an object a repeated key keeps its last value, the same one param() picks, so a replay
    // sees what the live call saw.
    Json p = Json::object();
    for (const auto& [k, v] : params)
        p[k] = v;
    entry["params"] = std::move(p);
    entry["body_size"] = bodySize;
    entry["status"] = answer.status;
    entry["answer"] = answer.body;
    // Owner-only: what arrives includes password hashes and the generated password.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Failing to record does not undo the change or alter the answer; it is only reported on
    // stderr. The number is used up, and a gap does no harm because the replay only compares
    // numbers.
    if (fd < 0) {
        std::cerr << "No se pudo guardar lo recibido en " << file << "\n";
        return;
    }
    // dump() writes line breaks inside values as escapes, so an entry fills exactly one line,
    // which load() relies on when it reads with getline.
    const std::string line = entry.dump() + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::cerr << "No se pudo guardar lo recibido en " << file << "\n";
    ::close(fd);
}

// Accepts two forms: a user id with any of the profile fields, or an agent id with a picture. If
// both ids are sent, the user id decides. The status matters beyond the reply, as load() replays
// only calls that got 200.
Service::Answer Service::updateProfile(const Params& params) {
    if (const std::string* idUser = param(params, "id_user")) {
        auto id = parseWholeId(*idUser, "usuario");
        if (!id)
            return {400, id.error().message};
        Json* account = nullptr;
        // Stored ids may be numbers or text (account 8 has text), so both sides are compared as
        // whole numbers.
        for (auto& a : m_accounts)
            if (parseWholeNumber(a["id"]) == *id)
                account = &a;
        if (!account)
            return {404, "Usuario no encontrado"};
        auto& a = *account;
        // An absent parameter leaves the field alone, while one sent empty blanks it: "img_path="
        // removes the picture.
        auto setText = [&](const char* key, const char* field) {
            if (const std::string* v = param(params, key))
                a[field] = *v;
        };
        setText("mail", "mail");
        setText("name", "NombreAgente");
        setText("celular", "cel");
        setText("img_path", "ImageUser");
        // Only ids that are whole numbers reach the record ("key doesn't exist" does not).
        for (auto [key, field] : {std::pair{"id_deptos", "id_region"}, std::pair{"id_city", "id_city"}})
            if (const std::string* v = param(params, key))
                if (auto n = parseWholeId(*v, field))
                    a[field] = *n;
        // Unlike the other texts, an empty password is ignored, so a form sent with that box blank
        // keeps the old one. The value is stored as it arrives; no hashing is done here.
        if (const std::string* v = param(params, "password"); v && !v->empty())
            a["password"] = *v;
        return {200, "ok"};
    }
    const std::string* agent = param(params, "id_agente");
    const std::string* image = param(params, "img_path");
    if (agent && image) {
        auto id = parseWholeId(*agent, "agente");
        if (!id)
            return {400, id.error().message};
        // The loop goes on after a match, so all accounts that share the agent id get the picture.
        bool found = false;
        for (auto& a : m_accounts)
            if (parseWholeNumber(a["id_agente"]) == *id) {
                a["ImageUser"] = *image;
                found = true;
            }
        return found ? Answer{200, "ok"} : Answer{404, "Agente no encontrado"};
    }
    return {400, "Faltan parámetros"};
}

// Adds an account with the next free id and answers with that id as text. A username already in
// use gives "error" with status 200, so the client has to read the body to tell the two apart.
// Usernames are compared exactly, letter case included.
Service::Answer Service::insertAccount(const Params& params) {
    const std::string* username = param(params, "username");
    const std::string* password = param(params, "password");
    if (!username || username->empty() || !password || password->empty())
        return {400, "Faltan parámetros"};
    // Starting from 99 gives added accounts ids from 100 on, clear of the seeded ones, which run
    // from 1 to 8. The first added gets 100, the next 101.
    long long maxId = 99;
    for (const auto& a : m_accounts) {
        if (a["username"] == *username)
            return {200, "error"};
        maxId = std::max(maxId, parseWholeNumber(a["id"]).value_or(0));
    }
    const long long id = maxId + 1;
    auto text = [&](const char* key) {
        const std::string* v = param(params, key);
        return v ? *v : std::string();
    };
    const std::string created = text("created_at");
    const std::string start = looksLikeDate(created) ? created : m_options.today;
    Json a = Json::object();
    a["id"] = id;
    a["username"] = *username;
    a["password"] = *password;
    a["NombreAgente"] = text("nombre");
    a["direccion"] = "";
    a["cedula"] = "";
    a["cel"] = text("celular");
    a["ImageUser"] = "";
    a["id_region"] = 11;
    a["id_city"] = 11001;
    // The account id also serves as the agent id, so either form of updateProfile() can reach the
    // new account.
    a["id_agente"] = id;
    a["id_grupo"] = 1;
    a["id_subgrupo"] = 1;
    a["mail"] = *username;
    a["grupos"] = Json::array({1});
    a["Adicional"] = "";
    a["fecha_activacion"] = start;
    // 29 days after the start makes 30 days when both ends are counted, the same span as
    // accountRecords() gives.
    a["fecha_suspension"] = addDays(start, 29);
    m_accounts.push_back(std::move(a));
    return {200, std::to_string(id)};
}

// The handlers hold `this`, so the Service must outlive the server. The folder is made first
// because keep() can create a file but not the folder around it.
void Service::install(httplib::Server& server) {
    std::error_code ec;
    fs::create_directories(m_layout.received(), ec);
    // A worker stays with a kept-alive connection while it waits for the next request, so a short
    // wait soon frees it for other clients.
    server.set_keep_alive_timeout(1);
    // The logger runs once the answer is written.
    server.set_logger([verbose = m_options.verbose](const httplib::Request& req, const httplib::Response& res) {
        requestAnswered();
        if (verbose)
            std::cerr << req.method << " " << req.path << " " << res.status << "\n";
    });

    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        requestBegins();
        // The control address skips the faults below. Otherwise an error500 that covers all paths
        // would also block the call that clears it.
        if (req.path == "/__control")
            return httplib::Server::HandlerResponse::Unhandled;
        // The delay comes first and does not end the handling, so "slow" and "error500" together
        // give a late 500.
        if (auto slow = m_faults.match("slow", req.path))
            std::this_thread::sleep_for(std::chrono::milliseconds(slow->delayMs));
        if (m_faults.match("error500", req.path)) {
            res.status = 500;
            res.set_content("Error interno del servidor", "text/plain; charset=UTF-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Get("/__control", [this](const httplib::Request& req, httplib::Response& res) { control(req, res); });
    server.Post("/__control", [this](const httplib::Request& req, httplib::Response& res) { control(req, res); });

    // Enveloped answers.
    server.Get("/assets/functions/links_publicacion.php", [this](const httplib::Request& req, httplib::Response& res) {
        sendEnvelope(req, res, endpointRecords(m_at));
    });
    server.Get("/assets/functions/users.php", [this](const httplib::Request& req, httplib::Response& res) {
        Json directory = Json::object();
        {
            // The lock covers only the copying. Encoding and sending come after it is released, so
            // a large directory does not hold up the POSTs.
            std::lock_guard lock(m_mutex);
            for (size_t i = 0; i < m_accounts.size(); ++i)
                directory[std::to_string(i)] = m_accounts[i];
        }
        sendEnvelope(req, res, directory);
    });
    server.Get("/assets/functions/anuncios.php", [this](const httplib::Request& req, httplib::Response& res) {
        sendEnvelope(req, res, announcements(m_at));
    });
    server.Get("/assets/functions/get_tokens.php", [this](const httplib::Request& req, httplib::Response& res) {
        sendEnvelope(req, res, tokenListFor(req.path));
    });
    server.Get("/get_agentes.php",
               [this](const httplib::Request& req, httplib::Response& res) { sendEnvelope(req, res, agentRecords()); });
    server.Get("/all_grupos.php", [this](const httplib::Request& req, httplib::Response& res) {
        sendEnvelope(req, res, groupRecordsFor(req.path));
    });

    // Files kept as the service keeps them: sealed inventories and catalogue, the passphrase,
    // the departments, the Fernet inventories behind link_json.
    server.Get(R"(/(admin/data/[A-Za-z0-9_./-]+|division_politica_colombia\.json))",
               [this](const httplib::Request& req, httplib::Response& res) {
                   const std::string relative = req.matches[1].str();
                   // The route's pattern lets dots and slashes through, so "admin/data/../x" gets
                   // as far as this line. Any name with two dots in a row is answered with 404.
                   if (relative.find("..") != std::string::npos) {
                       res.status = 404;
                       return;
                   }
                   const char* type = relative.ends_with(".json") ? "application/json" : "text/plain; charset=UTF-8";
                   sendFile(res, m_layout.serviceDir() / relative, type);
               });

    server.Get(R"(/images/fotos/([A-Za-z]+)/([A-Za-z0-9_-]+)\.jpg)",
               [this](const httplib::Request& req, httplib::Response& res) { photo(req, res); });
    server.Get(R"(/uploads/([A-Za-z0-9_.-]+))", [this](const httplib::Request& req, httplib::Response& res) {
        // The pattern allows no slash, so the name stays a single entry of the uploads folder. A
        // name of only dots leads to a folder, which sendFile() answers with 404.
        sendFile(res, m_layout.uploads() / req.matches[1].str(), "image/jpeg");
    });

    server.Post("/assets/functions/actualiza_usuario.php", [this](const httplib::Request& req, httplib::Response& res) {
        const Params params = queryParams(req.target);
        // Held over both the change and its record. If another call came in between, the sequence
        // numbers could differ from the order in which the directory changed, and a replay might
        // end elsewhere.
        std::lock_guard lock(m_mutex);
        const Answer answer = updateProfile(params);
        keep(m_layout.receivedProfileUpdates(), "actualiza_usuario.php", params, req.body.size(), answer);
        res.status = answer.status;
        res.set_content(answer.body, kPhpType);
    });
    server.Post("/assets/functions/inserta_agente.php", [this](const httplib::Request& req, httplib::Response& res) {
        const Params params = queryParams(req.target);
        // The lock also joins the search for the username with the insertion, so two calls at once
        // cannot both find the name free or take the same id.
        std::lock_guard lock(m_mutex);
        const Answer answer = insertAccount(params);
        keep(m_layout.receivedNewAccounts(), "inserta_agente.php", params, req.body.size(), answer);
        res.status = answer.status;
        res.set_content(answer.body, kPhpType);
    });

    // Pages that the application only opens in the browser.
    server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
        sendPage(res, "Servicio de prueba de Torvela",
                 "<p>Este servidor reemplaza al servicio web de Torvela en pruebas y demostraciones.</p>");
    });
    server.Get("/admin/auth-password.php", [this](const httplib::Request&, httplib::Response& res) {
        sendPage(res, "Recuperar contraseña",
                 "<form><label>Correo electrónico: <input type=\"email\" name=\"email\"></label>"
                 "<button type=\"submit\">Enviar</button></form>");
    });
    for (const auto& [path, title] :
         std::vector<std::pair<std::string, std::string>>{{"/detalle.php", "Detalle del inmueble"},
                                                          {"/codigo.php", "Búsqueda por código"},
                                                          {"/busqueda.php", "Búsqueda georreferenciada"},
                                                          {"/captar.php", "Vende tu inmueble con nosotros"}}) {
        // An init-capture: clang 14 cannot capture a structured binding.
        server.Get(path, [this, title = title](const httplib::Request& req, httplib::Response& res) {
            std::string body = "<dl>";
            // Lists the parameters the page was opened with, so a tester can see what the
            // application sent. They are escaped here because sendPage() inserts the body
            // unchanged.
            for (const auto& [k, v] : queryParams(req.target))
                body += "<dt>" + htmlEscape(k) + "</dt><dd>" + htmlEscape(v) + "</dd>";
            sendPage(res, title, body + "</dl>");
        });
    }
    // Takes any number without looking it up among the announcements. The pattern allows digits
    // only, and the links in announcements() have this form.
    server.Get(R"(/anuncios/(\d+)\.html)", [this](const httplib::Request& req, httplib::Response& res) {
        sendPage(res, "Anuncio " + req.matches[1].str(), "<p>Novedades para los agentes de Torvela.</p>");
    });
}

} // namespace torvela::standin
