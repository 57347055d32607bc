#include "service/HttpClient.h"

#include "util/Hex.h"
#include "util/Job.h"
#include "util/Settings.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace torvela {
namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

// Where a body goes: a string, a file or nowhere, counted against the cap.
struct BodySink {
    std::string* text = nullptr;
    std::FILE* file = nullptr;
    long long cap = 0;
    long long received = 0;
    bool tooLarge = false;
    // A body handed on as it arrives (getStream), with the status and length at its first piece.
    const HttpClient::StreamReceiver* receiver = nullptr;
    CURL* handle = nullptr;
    HttpResponse head;
    bool started = false;
    bool abandoned = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * count;
    sink->received += static_cast<long long>(n);
    if (sink->cap > 0 && sink->received > sink->cap) {
        sink->tooLarge = true;
        return 0; // libcurl ends the transfer with a write error
    }
    if (sink->receiver) {
        if (!sink->started) {
            sink->started = true;
            curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &sink->head.status);
            curl_off_t length = -1;
            if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
                sink->head.contentLength = static_cast<long long>(length);
        }
        if (!(*sink->receiver)(std::string_view(data, n), sink->head)) {
            sink->abandoned = true;
            return 0;
        }
        return n;
    }
    if (sink->text)
        sink->text->append(data, n);
    if (sink->file)
        return std::fwrite(data, 1, n, sink->file);
    return n;
}

int checkStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

// Every certificate of a PEM file, with its trust settings if it has them.
std::vector<X509*> readCertificates(const std::string& file) {
    std::vector<X509*> certs;
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (!f)
        return certs;
    while (X509* cert = PEM_read_X509_AUX(f, nullptr, nullptr, nullptr))
        certs.push_back(cert);
    ERR_clear_error(); // the end of the file reads as an error
    std::fclose(f);
    return certs;
}

// The trusted certificates (the system's CAs, plus the extra CA file when there is one), parsed
// once per process: libcurl would parse the whole system bundle again for every new connection,
// 60 to 100 ms each time. Each connection still gets a store of its own, filled from these.
const std::vector<X509*>* trustedCertificates(const std::string& extraCaFile, const char* systemBundle) {
    static std::mutex mutex;
    // Never destroyed: connections still open while the process exits hold references to them.
    static auto* const parsed = new std::map<std::string, std::vector<X509*>>;
    // A CA file that is replaced on disk is read anew.
    std::string key = extraCaFile;
    if (!extraCaFile.empty()) {
        std::error_code ec;
        const auto written = std::filesystem::last_write_time(extraCaFile, ec).time_since_epoch().count();
        const auto size = std::filesystem::file_size(extraCaFile, ec);
        key += '\n' + std::to_string(written) + '\n' + std::to_string(ec ? 0 : size);
    }
    std::lock_guard lock(mutex);
    if (auto it = parsed->find(key); it != parsed->end())
        return &it->second;
    std::vector<X509*> certs;
    if (systemBundle && *systemBundle)
        certs = readCertificates(systemBundle);
    const size_t system = certs.size();
    if (!extraCaFile.empty()) {
        auto extra = readCertificates(extraCaFile);
        // An extra CA that cannot be read fails every request instead of silently trusting less.
        if (extra.empty()) {
            for (X509* cert : certs)
                X509_free(cert);
            return nullptr;
        }
        certs.insert(certs.end(), extra.begin(), extra.end());
    }
    if (certs.empty() || (system == 0 && extraCaFile.empty()))
        return nullptr;
    return &parsed->emplace(std::move(key), std::move(certs)).first->second;
}

// Fills the connection's own (empty) store with the trusted certificates.
CURLcode addTrustedCertificates(CURL* curl, void* sslCtx, void* user) {
    const char* systemBundle = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CAINFO, &systemBundle); // libcurl's built-in default
    const auto* certs = trustedCertificates(*static_cast<const std::string*>(user), systemBundle);
    if (!certs)
        return CURLE_SSL_CACERT_BADFILE;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
    for (X509* cert : *certs)
        X509_STORE_add_cert(store, cert);
    ERR_clear_error(); // a certificate listed twice
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN); // as libcurl sets on the stores it fills
    return CURLE_OK;
}

Error curlError(CURLcode code, const char* detail, const std::string& url) {
    std::string msg = std::string("Error de red con ") + url + ": " + curl_easy_strerror(code);
    if (detail && *detail)
        msg += std::string(" (") + detail + ")";
    return makeError(code == CURLE_OPERATION_TIMEDOUT ? "timeout" : "network", msg);
}

struct Request {
    CURL* handle = nullptr; // owned by the thread's handle cache
    // On the heap: the request is moved around, and libcurl keeps this pointer.
    std::unique_ptr<char[]> errorBuffer = std::make_unique<char[]>(CURL_ERROR_SIZE);
};

// One handle per thread and trusted CA set, reused, so that it keeps its live connections. Handles
// are never shared between CA sets, so a connection verified with the extra CA is only reused by
// clients that trust it too.
CURL* handleFor(const std::string& caFile) {
    thread_local std::map<std::string, CurlPtr> handles;
    auto& h = handles[caFile];
    if (!h)
        h.reset(curl_easy_init());
    else
        curl_easy_reset(h.get());
    return h.get();
}

Result<Request> prepare(const std::string& url, const std::string& caFile, const HttpOptions& options) {
    globalInit();
    Request req;
    req.handle = handleFor(caFile);
    CURL* c = req.handle;
    if (!c)
        return makeError("network", "No se pudo iniciar el cliente HTTP");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, req.errorBuffer.get());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    long stallSeconds = static_cast<long>((options.stallTimeout.count() + 999) / 1000);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytes > 0 ? options.lowSpeedBytes : 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stallSeconds > 0 ? stallSeconds : 1L);
    if (options.deadline.count() > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.deadline.count()));
    if (options.maxBodyBytes > 0) // refused at once when the answer announces more
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodyBytes));
    if (options.stop.stop_possible()) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &checkStop);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::stop_token*>(&options.stop));
    }
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Torvela/0.1");
    // Certificates are checked against the ones added below; libcurl loads no CA file of its own
    // and keeps no store of its own in a cache (it would put that in place of the filled one).
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &addTrustedCertificates);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&caFile));
    return req;
}

Result<HttpResponse> perform(Request& req, const std::string& url, const HttpOptions& options, BodySink& sink) {
    CURL* c = req.handle;
    sink.cap = options.maxBodyBytes;
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(c);
    if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        return makeError("toolarge", "La respuesta de " + url + " supera el límite de " +
                                         std::to_string(options.maxBodyBytes) + " bytes y se abandonó");
    if (rc == CURLE_ABORTED_BY_CALLBACK && options.stop.stop_requested())
        return stoppedError();
    if (rc != CURLE_OK)
        return curlError(rc, req.errorBuffer.get(), url);
    HttpResponse r;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        r.contentLength = static_cast<long long>(length);
    return r;
}

} // namespace

HttpClient::HttpClient(std::string extraCaFile, HttpOptions options)
    : m_extraCaFile(std::move(extraCaFile)), m_options(options) {}

HttpClient HttpClient::fromSettings(const Settings& settings) { return HttpClient(settings.caBundle()); }

Result<HttpResponse> HttpClient::get(const std::string& url) const { return get(url, m_options); }

Result<HttpResponse> HttpClient::get(const std::string& url, const HttpOptions& options) const {
    auto req = prepare(url, m_extraCaFile, options);
    if (!req)
        return req.error();
    std::string body;
    BodySink sink{&body};
    auto r = perform(*req, url, options, sink);
    if (r)
        r->body = std::move(body);
    return r;
}

Result<HttpResponse> HttpClient::probe(const std::string& url, const HttpOptions& options) const {
    auto req = prepare(url, m_extraCaFile, options);
    if (!req)
        return req.error();
    BodySink sink;
    return perform(*req, url, options, sink);
}

Result<HttpResponse> HttpClient::getToFile(const std::string& url, const std::filesystem::path& file) const {
    return getToFile(url, file, m_options);
}

Result<HttpResponse> HttpClient::getToFile(const std::string& url, const std::filesystem::path& file,
                                           const HttpOptions& options) const {
    auto req = prepare(url, m_extraCaFile, options);
    if (!req)
        return req.error();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wb"), &std::fclose);
    if (!out)
        return makeError("file", "No se pudo escribir el archivo " + file.string());
    BodySink sink;
    sink.file = out.get();
    return perform(*req, url, options, sink);
}

Result<HttpResponse> HttpClient::getStream(const std::string& url, const StreamReceiver& onData) const {
    auto req = prepare(url, m_extraCaFile, m_options);
    if (!req)
        return req.error();
    BodySink sink;
    sink.receiver = &onData;
    sink.handle = req->handle;
    curl_easy_setopt(req->handle, CURLOPT_BUFFERSIZE, 256L * 1024L);
    auto r = perform(*req, url, m_options, sink);
    if (sink.abandoned)
        return makeError("aborted", "Descarga interrumpida: " + url);
    // An empty body never reached the receiver: it still learns the status.
    if (r && !sink.started && !onData(std::string_view(), *r))
        return makeError("aborted", "Descarga interrumpida: " + url);
    return r;
}

Result<HttpResponse> HttpClient::head(const std::string& url) const {
    auto req = prepare(url, m_extraCaFile, m_options);
    if (!req)
        return req.error();
    curl_easy_setopt(req->handle, CURLOPT_NOBODY, 1L);
    BodySink sink;
    return perform(*req, url, m_options, sink);
}

Result<HttpResponse> HttpClient::post(const std::string& url, const Params& params) const {
    std::string full = withQuery(url, params);
    auto req = prepare(full, m_extraCaFile, m_options);
    if (!req)
        return req.error();
    std::string body;
    CURL* c = req->handle;
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
    BodySink sink{&body};
    // The query string may carry a password hash: report errors against the bare address.
    auto r = perform(*req, url, m_options, sink);
    if (r)
        r->body = std::move(body);
    return r;
}

std::string HttpClient::urlEncode(const std::string& text) {
    std::string out;
    for (unsigned char ch : text) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
            ch == '_' || ch == '.' || ch == '~') {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            appendHex(out, ch, HexCase::Upper);
        }
    }
    return out;
}

std::string HttpClient::withQuery(const std::string& url, const Params& params) {
    std::string full = url;
    char sep = url.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [k, v] : params) {
        full += sep;
        full += urlEncode(k) + "=" + urlEncode(v);
        sep = '&';
    }
    return full;
}

} // namespace torvela
