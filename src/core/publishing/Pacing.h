#pragma once

#include "inventory/Listing.h"
#include "util/Job.h"
#include "util/Result.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace torvela {
struct Ad;
}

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

// The shared state's values after a recorded publication (what `sharedStateChanged` copies).
struct SharedStateUpdate {
    int publishedToday = 0;
    int toPublishCount = 0;
    std::vector<ListingRow> toPublishRows;
    std::vector<std::vector<Json>> publishedRows;
};

// What a run reports besides the job channel's steps, counts and trace lines. Called on the run's
// thread; the GUI re-emits each call to its own thread, where `sharedStateChanged` is applied to the shared
// state.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // Listing `index` (from 0) of `total` is being published.
    virtual void listing(std::size_t /*index*/, std::size_t /*total*/, std::string_view /*id_mls*/) {}
    // The ad composed for listing `index`, before it is typed.
    virtual void adComposed(std::size_t /*index*/, const Ad& /*ad*/) {}
    virtual void sharedStateChanged(const SharedStateUpdate& /*update*/) {}
    // The run waits for the agent to act in the browser (sign in); an empty text when it no longer does.
    virtual void agentNeeded(std::string_view /*message*/) {}
};

} // namespace torvela::publishing
