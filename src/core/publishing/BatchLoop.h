#pragma once

#include "publishing/Pacing.h"
#include "publishing/RunObserver.h"
#include "publishing/RunReport.h"
#include "util/Job.h"
#include "util/Random.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace torvela::publishing {

// The course of a batch, listing after listing, apart from what each listing takes: the run gives
// it a listing's work as a function, so that the order of the listings, the stops and the batch
// pauses hold for any such work.
class BatchLoop {
public:
    // Publishes the listing at a position of the batch; how it stops the run, or none.
    using Publish = std::function<std::optional<RunStop>(std::size_t position)>;

    BatchLoop(Pacer& pacer, RandomSource& rng, const JobControl& control, RunObserver& observer);

    // Every position of `ids` whose `skipped` is false, in order: listing i of n is announced (the
    // job's count and the observer's listing), a stop asked for ends the run there with nothing of
    // the listing done, the batch pause (90 to 150 s, drawn anew) comes before the positions 5, 10,
    // 15… (skipped listings keep their positions), then `publish`, then `done`, whatever became of
    // the listing. Ends at the first listing that stops the run, or after the first one tried when
    // `firstOnly`.
    std::optional<RunStop> run(const std::vector<std::string>& ids, const std::vector<bool>& skipped, bool firstOnly,
                               const Publish& publish, const std::function<void()>& done);

    // Whether the batch pause comes before the listing at `position` (from 0).
    static bool pausesBefore(std::size_t position) { return position > 1 && position % 5 == 0; }

private:
    Pacer& m_pacer;
    RandomSource& m_rng;
    const JobControl& m_control;
    RunObserver& m_observer;
};

} // namespace torvela::publishing
