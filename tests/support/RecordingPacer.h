// A pacer for tests that look at the order and length of a run's pauses rather than live them.
#pragma once

#include "publishing/Pacing.h"

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace torvela::test {

// Records every human-like pause as "pause LABEL MILLISECONDS" in `events` instead of sleeping it;
// the short waits between the passes of a lookup are slept as they are. `onPause` may act on a
// pause (throw to play a process that dies there). Once `stop` is asked, every pause ends with the
// stopped error.
class RecordingPacer : public publishing::Pacer {
public:
    explicit RecordingPacer(std::vector<std::string>& events, std::stop_token stop = {})
        : m_events(events), m_stop(std::move(stop)) {}

    Result<void> pause(std::chrono::milliseconds nominal, std::string_view label, publishing::PauseKind kind) override {
        if (kind == publishing::PauseKind::Paced) {
            m_events.push_back("pause " + std::string(label) + " " + std::to_string(nominal.count()));
            if (onPause)
                onPause(label);
        } else {
            std::this_thread::sleep_for(nominal);
        }
        if (m_stop.stop_requested())
            return stoppedError();
        return {};
    }

    std::function<void(std::string_view)> onPause;

private:
    std::vector<std::string>& m_events;
    std::stop_token m_stop;
};

} // namespace torvela::test
