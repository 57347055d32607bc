#pragma once

#include "util/Result.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvela {

class Settings;

struct HttpResponse {
    long status = 0;
    std::string body;                      // empty when streamed to a file
    std::optional<long long> contentLength; // the "Content-Length" header, when the answer had one
};

struct HttpOptions {
    std::chrono::milliseconds connectTimeout{15000};
    // A transfer slower than `lowSpeedBytes` a second for this long is abandoned; with the
    // default of 1 byte, this is the "read" time-out: no byte at all for that long.
    std::chrono::milliseconds stallTimeout{30000};
    long lowSpeedBytes = 1;
    // The whole request, connection included, ends after this long; zero: no deadline.
    std::chrono::milliseconds deadline{0};
    // A body longer than this is abandoned as it arrives, before it is all held or written;
    // zero: no cap.
    long long maxBodyBytes = 0;
    // When a stop is requested, the transfer is abandoned within about a second (code "stopped").
    std::stop_token stop{};
};

// HTTP(S) over libcurl. Only http and https are spoken, redirects included; certificates are always
// verified against the system's CAs plus the optional extra CA file. A non-2xx status is not an
// error at this level: callers decide what a status means. Error codes: "timeout" (a time-out,
// the deadline or the low-speed limit), "toolarge" (over maxBodyBytes), "stopped", "network", "file".
class HttpClient {
public:
    using Params = std::vector<std::pair<std::string, std::string>>;

    HttpClient() = default;
    explicit HttpClient(std::string extraCaFile, HttpOptions options = {});
    static HttpClient fromSettings(const Settings& settings);

    Result<HttpResponse> get(const std::string& url) const;
    Result<HttpResponse> get(const std::string& url, const HttpOptions& options) const;
    // Streams the body into `file` (created or truncated) whatever the status.
    Result<HttpResponse> getToFile(const std::string& url, const std::filesystem::path& file) const;
    Result<HttpResponse> getToFile(const std::string& url, const std::filesystem::path& file,
                                   const HttpOptions& options) const;
    // Hands the body to `onData` piece by piece as it arrives, holding none of it; `onData` returns
    // false to abandon the transfer (the result is then code "aborted"). The first call carries
    // the status and the "Content-Length" when the answer had one.
    using StreamReceiver = std::function<bool(std::string_view piece, const HttpResponse& head)>;
    Result<HttpResponse> getStream(const std::string& url, const StreamReceiver& onData) const;
    // A HEAD request: the status and the "Content-Length", without the body.
    Result<HttpResponse> head(const std::string& url) const;
    // A GET whose body is read and dropped: the status and the Content-Length only.
    Result<HttpResponse> probe(const std::string& url, const HttpOptions& options) const;
    // Every parameter URL-encoded into the query string, empty body.
    Result<HttpResponse> post(const std::string& url, const Params& params) const;

    static std::string urlEncode(const std::string& text);
    static std::string withQuery(const std::string& url, const Params& params);

    const std::string& extraCaFile() const { return m_extraCaFile; }
    const HttpOptions& options() const { return m_options; }

private:
    std::string m_extraCaFile;
    HttpOptions m_options;
};

} // namespace torvela
