#include "publishing/Pacing.h"

#include <cmath>

namespace torvela::publishing {

ScaledPacer::ScaledPacer(double scale, const JobControl& control)
    : m_scale(std::isnan(scale) ? 1.0 : scale < 0 ? 0.0 : scale), m_control(control) {}

std::chrono::milliseconds ScaledPacer::scaled(std::chrono::milliseconds nominal, PauseKind kind) const {
    if (kind == PauseKind::Poll)
        return nominal;
    // In double, and bounded before the conversion back: a product past the range of the count
    // would turn into nothing or a negative wait.
    const double product = static_cast<double>(nominal.count()) * m_scale;
    if (!(product > 0))
        return std::chrono::milliseconds(0);
    if (product >= static_cast<double>(kLongestPause.count()))
        return kLongestPause;
    return std::chrono::milliseconds(static_cast<long long>(product));
}

Result<void> ScaledPacer::pause(std::chrono::milliseconds nominal, std::string_view, PauseKind kind) {
    return m_control.waitFor(scaled(nominal, kind));
}

} // namespace torvela::publishing
