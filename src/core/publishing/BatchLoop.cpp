/*
 * Runs a batch one listing at a time, leaving the work itself to the publish function it is given.
 * Each listing that is not skipped passes the same order: announcement, stop check, possible batch
 * pause, publish, done. An empty result means that no listing stopped the run.
 */
#include "publishing/BatchLoop.h"

namespace torvela::publishing {

BatchLoop::BatchLoop(Pacer& pacer, RandomSource& rng, const JobControl& control, RunObserver& observer)
    : m_pacer(pacer), m_rng(rng), m_control(control), m_observer(observer) {}

std::optional<RunStop> BatchLoop::run(const std::vector<std::string>& ids, const std::vector<bool>& skipped,
                                      bool firstOnly, const Publish& publish, const std::function<void()>& done) {
    const std::size_t total = ids.size();
    for (std::size_t position = 0; position < total; ++position) {
        // Skipping comes before the pause check, so a skipped listing at position 5 takes its
        // pause with it and the next one falls before position 10.
        if (skipped[position])
            continue;
        m_control.count(position + 1, total);
        m_observer.listing(position, total, ids[position]);
        // A safe point: nothing of this listing has been done yet.
        if (m_control.stopRequested())
            return RunStop{RunEnd::Stopped, {}, "Detenido por el usuario"};
        if (pausesBefore(position)) {
            constexpr const char* kStep = "Pausa del lote";
            m_control.step("Inmueble " + std::to_string(position + 1) + " de " + std::to_string(total) + ": " + kStep);
            const std::chrono::milliseconds batchPause = std::chrono::seconds(m_rng.uniformInt(90, 150));
            if (auto paused = m_pacer.pause(batchPause, "batch"); !paused)
                return RunStop{isStopped(paused.error()) ? RunEnd::Stopped : RunEnd::Failed, kStep,
                               paused.error().message};
        }
        auto stopped = publish(position);
        // Called before the result is looked at, so that it also runs for the listing that ends
        // the batch.
        done();
        if (stopped)
            return stopped;
        if (firstOnly)
            break;
    }
    return std::nullopt;
}

} // namespace torvela::publishing
