#pragma once

#include "util/Result.h"

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string_view>

namespace torvela {

// What a long job reports while it runs: the step it is on, i of n items, bytes done of a total,
// and trace lines. Called on the job's own thread; every method may be left as it is.
class JobObserver {
public:
    virtual ~JobObserver() = default;
    virtual void step(std::string_view /*text*/) {}
    virtual void count(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
    // `total` is 0 when the size is not known.
    virtual void bytes(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
    virtual void traceLine(std::string_view /*line*/) {}
};

// The code of the error that a job ends with when it was asked to stop, so that callers can tell a
// stop from a failure.
inline constexpr std::string_view kStoppedCode = "stopped";
Error stoppedError();
bool isStopped(const Error& error);

// A long job's side of the channel: where it reports, and whether it has been asked to stop. The
// job checks `checkpoint()` at its safe points and returns the error it gives. A default control
// has no observer and is never stopped, for callers that just want the result (the CLI, tests).
class JobControl {
public:
    JobControl();
    JobControl(JobObserver& observer, std::stop_token stop);

    bool stopRequested() const { return m_stop.stop_requested(); }
    const std::stop_token& stopToken() const { return m_stop; }
    // The stopped error when a stop was asked for, success otherwise.
    [[nodiscard]] Result<void> checkpoint() const;
    // Waits for `duration`, or less when a stop is asked for meanwhile (then the stopped error).
    [[nodiscard]] Result<void> waitFor(std::chrono::milliseconds duration) const;

    void step(std::string_view text) const { m_observer->step(text); }
    void count(std::uint64_t done, std::uint64_t total) const { m_observer->count(done, total); }
    void bytes(std::uint64_t done, std::uint64_t total) const { m_observer->bytes(done, total); }
    // A console trace line (console, log file) that the observer sees too.
    void trace(std::string_view line) const;

private:
    JobObserver* m_observer;
    std::stop_token m_stop;
};

} // namespace torvela
