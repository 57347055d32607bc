#pragma once

#include "publishing/SharedTables.h"

#include <cstddef>
#include <string_view>

namespace torvela {
struct Ad;
}

namespace torvela::publishing {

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
