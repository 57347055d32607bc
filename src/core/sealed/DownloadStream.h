#pragma once

#include "sealed/SealedSource.h"
#include "service/HttpClient.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace torvela {

// A file as it downloads: a thread of its own receives the body while the reader takes it in
// pieces of about a megabyte; at most a few pieces wait between the two, so the file is never held
// whole. A status other than 2xx is an error (code "status"); a stop asked for through `stop` ends
// the transfer with the stopped error.
class DownloadStream : public ByteStream {
public:
    // Called on the download's thread with the bytes received so far and the announced size.
    using Progress = std::function<void(std::uint64_t received, std::optional<long long> size)>;

    DownloadStream(HttpClient http, std::string url, std::stop_token stop, Progress progress = {});
    // Abandons a transfer still running and waits for its thread.
    ~DownloadStream() override;
    DownloadStream(const DownloadStream&) = delete;
    DownloadStream& operator=(const DownloadStream&) = delete;

    Result<std::string_view> next() override;
    // Starts the download over (a second request).
    Result<void> rewind() override;

    static constexpr std::size_t kPiece = 1u << 20;
    static constexpr std::size_t kWaitingPieces = 4;

private:
    void start();
    void finish();
    void receive();

    HttpClient m_http;
    std::string m_url;
    std::stop_token m_stop;
    Progress m_progress;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_pieces;
    bool m_ended = false;
    bool m_abandon = false;
    std::optional<Error> m_error;
    std::thread m_thread;
    std::string m_current; // the piece handed out last
};

} // namespace torvela
