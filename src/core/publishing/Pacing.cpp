#include "publishing/Pacing.h"

#include <condition_variable>
#include <mutex>

namespace torvela::publishing {

Error stoppedRunError() { return makeError("stopped", "Detenido por el usuario"); }

bool isStoppedRun(const Error& error) { return error.code == "stopped"; }

ScaledPacer::ScaledPacer(double scale, std::stop_token stop) : m_scale(scale < 0 ? 0 : scale), m_stop(std::move(stop)) {}

Result<void> ScaledPacer::pause(std::chrono::milliseconds nominal, std::string_view, PauseKind kind) {
    const auto length = kind == PauseKind::Paced
                            ? std::chrono::milliseconds(static_cast<long long>(static_cast<double>(nominal.count()) * m_scale))
                            : nominal;
    if (length.count() > 0) {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        (void)woken.wait_for(lock, m_stop, length, [] { return false; });
    }
    if (m_stop.stop_requested())
        return stoppedRunError();
    return {};
}

} // namespace torvela::publishing
