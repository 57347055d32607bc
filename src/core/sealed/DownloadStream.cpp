/*
 * Runs an HTTP transfer on its own thread and lets a reader pull the body through next().
 * receive() gathers bytes into pieces and queues them in m_pieces, blocking while the queue is
 * full, so a slow reader slows the transfer. The queue and the flags are shared under m_mutex, and
 * m_changed serves both directions: space freed and data or end arrived.
 */
#include "sealed/DownloadStream.h"

#include "util/Job.h"

namespace torvela {

DownloadStream::DownloadStream(HttpClient http, std::string url, std::stop_token stop, Progress progress)
    : m_http(std::move(http)), m_url(std::move(url)), m_stop(std::move(stop)), m_progress(std::move(progress)) {
    start();
}

DownloadStream::~DownloadStream() {
    finish();
}

void DownloadStream::start() {
    // No lock is needed here: start() runs in the constructor or after finish() has joined the old
    // thread.
    m_pieces.clear();
    m_ended = false;
    m_abandon = false;
    m_error.reset();
    m_thread = std::thread([this] { receive(); });
}

void DownloadStream::finish() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock so that a handOver() about to sleep cannot miss the change.
        m_abandon = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void DownloadStream::receive() {
    std::string piece;
    std::uint64_t received = 0;
    std::optional<Error> failure;
    // Hands a full piece over, waiting while enough are waiting already; false to abandon.
    auto handOver = [&](std::string&& full) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_abandon || m_stop.stop_requested() || m_pieces.size() < kWaitingPieces; });
        if (m_abandon || m_stop.stop_requested())
            return false;
        m_pieces.push_back(std::move(full));
        m_changed.notify_all();
        return true;
    };
    std::stop_callback wake(m_stop, [this] { m_changed.notify_all(); });
    auto result = m_http.getStream(m_url, [&](std::string_view bytes, const HttpResponse& head) {
        if (head.status < 200 || head.status >= 300) {
            failure = makeError("status", "El servicio respondió con el estado " + std::to_string(head.status));
            return false;
        }
        if (m_stop.stop_requested())
            return false;
        received += bytes.size();
        if (m_progress)
            m_progress(received, head.contentLength);
        piece.append(bytes);
        if (piece.size() >= kPiece) {
            if (!handOver(std::move(piece)))
                return false;
            piece = std::string();
            piece.reserve(kPiece + (256u << 10));
        }
        return true;
    });
    // The first cause wins: a bad status noted in the callback, then a stop, then the transfer's
    // own error.
    if (!failure && m_stop.stop_requested())
        failure = stoppedError();
    if (!failure && !result)
        failure = result.error();
    if (!failure && !piece.empty() && !handOver(std::move(piece)))
        failure = m_stop.stop_requested() ? stoppedError() : makeError("aborted", "Descarga interrumpida");
    // The error and the end flag change together, so a reader that sees the end also sees why.
    std::lock_guard lock(m_mutex);
    m_error = std::move(failure);
    m_ended = true;
    m_changed.notify_all();
}

// Queued pieces are delivered before an error is reported. The view points into m_current and
// lasts until the next call or rewind(); an empty view means the end.
Result<std::string_view> DownloadStream::next() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_pieces.empty() || m_ended; });
    if (!m_pieces.empty()) {
        m_current = std::move(m_pieces.front());
        m_pieces.pop_front();
        m_changed.notify_all();
        return std::string_view(m_current);
    }
    if (m_error)
        return *m_error;
    return std::string_view();
}

Result<void> DownloadStream::rewind() {
    finish();
    m_current.clear();
    start();
    return {};
}

} // namespace torvela
