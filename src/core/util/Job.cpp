/*
 * Gives a long job its stop checks, its interruptible wait and its trace output. Checkpoints and
 * waits read the same stop token and report a stop as one recognisable error.
 */
#include "util/Job.h"

#include "util/Trace.h"

#include <condition_variable>
#include <mutex>

namespace torvela {
namespace {

// One shared observer that does nothing, so a default control can report without a null check.
JobObserver& silentObserver() {
    static JobObserver silent;
    return silent;
}

} // namespace

Error stoppedError() {
    return makeError(std::string(kStoppedCode), "Detenido por el usuario");
}

bool isStopped(const Error& error) {
    return error.code == kStoppedCode;
}

JobControl::JobControl() : m_observer(&silentObserver()) {}

// Only the observer's address is kept: it must outlive this control and its copies.
JobControl::JobControl(JobObserver& observer, std::stop_token stop) : m_observer(&observer), m_stop(std::move(stop)) {}

Result<void> JobControl::checkpoint() const {
    if (m_stop.stop_requested())
        return stoppedError();
    return {};
}

Result<void> JobControl::waitFor(std::chrono::milliseconds duration) const {
    // A zero or negative wait still reports a pending stop.
    if (duration.count() <= 0)
        return checkpoint();
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // Wakes early only when the stop is requested.
    (void)woken.wait_for(lock, m_stop, duration, [] { return false; });
    return checkpoint();
}

void JobControl::trace(std::string_view line) const {
    torvela::trace(line);
    m_observer->traceLine(line);
}

} // namespace torvela
