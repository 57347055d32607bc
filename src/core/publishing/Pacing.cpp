#include "publishing/Pacing.h"

namespace torvela::publishing {

ScaledPacer::ScaledPacer(double scale, const JobControl& control) : m_scale(scale < 0 ? 0 : scale), m_control(control) {}

Result<void> ScaledPacer::pause(std::chrono::milliseconds nominal, std::string_view, PauseKind kind) {
    if (kind == PauseKind::Poll)
        return m_control.waitFor(nominal);
    return m_control.waitFor(
        std::chrono::milliseconds(static_cast<long long>(static_cast<double>(nominal.count()) * m_scale)));
}

} // namespace torvela::publishing
