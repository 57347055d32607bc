#pragma once

#include "util/Job.h"
#include "util/Result.h"

#include <chrono>
#include <string_view>

namespace torvela::publishing {

// The pauses of the walk and the run are of two kinds: the human-like ones, which the setting
// pause_scale multiplies, and the short waits between passes of a lookup that repeats, which keep
// their length so that a bound in time still means what it says.
enum class PauseKind { Paced, Poll };

// Every pause of a run goes through one pacer. A pause ends early with the job's stopped error when
// the run is asked to stop meanwhile.
class Pacer {
public:
    virtual ~Pacer() = default;
    [[nodiscard]] virtual Result<void> pause(std::chrono::milliseconds nominal, std::string_view label,
                                             PauseKind kind = PauseKind::Paced) = 0;
};

// Waits on the job's control: paced pauses for nominal × scale, poll pauses as they are. A scale
// below 0 counts as 0, one that is not a number as 1; no product is cut short by its conversion
// (a huge one waits kLongestPause).
class ScaledPacer final : public Pacer {
public:
    ScaledPacer(double scale, const JobControl& control);
    Result<void> pause(std::chrono::milliseconds nominal, std::string_view label, PauseKind kind) override;

    // How long a pause of `nominal` lasts.
    std::chrono::milliseconds scaled(std::chrono::milliseconds nominal, PauseKind kind) const;
    static constexpr std::chrono::milliseconds kLongestPause = std::chrono::hours(24 * 365);

private:
    double m_scale;
    const JobControl& m_control;
};

} // namespace torvela::publishing
