#pragma once

#include "gui/AppContext.h"
#include "gui/BackgroundJob.h"
#include "gui/Feedback.h"
#include "publishing/MarketplaceWork.h"
#include "publishing/PublishingRun.h"
#include "util/Random.h"

#include <QWidget>

#include <filesystem>
#include <string>
#include <utility>

namespace torvela {

// Runs `work(session)` on a Marketplace session of the account off the GUI thread, with the browser,
// selectors and pacing of the settings, then `done(result)` on the GUI thread. A bad setting is
// told to the agent and nothing starts: false.
template <class T, class Work, class Done>
bool startMarketplaceJob(QWidget* owner, const AppContext& context, std::filesystem::path dbFolder, long long accountId,
                         std::string lockHolder, Work work, Done done) {
    auto runOptions = publishing::RunOptions::fromSettings(context.settings);
    auto pauseScale = context.settings.pauseScale();
    if (!runOptions || !pauseScale) {
        const Error& error = !runOptions ? runOptions.error() : pauseScale.error();
        reportFailure(owner, error.message, QString::fromStdString(error.message));
        return false;
    }
    publishing::MarketplaceOptions options = publishing::MarketplaceOptions::from(*runOptions);
    options.lockHolder = std::move(lockHolder);
    BackgroundJob::start(
        owner,
        [options = std::move(options), dbFolder = std::move(dbFolder), accountId, scale = *pauseScale,
         work = std::move(work)](const JobControl& control) -> Result<T> {
            publishing::ScaledPacer pacer(scale, control);
            MersenneRandom rng;
            publishing::RunObserver observer;
            publishing::MarketplaceSession session(dbFolder, accountId, options, pacer, rng, control, observer);
            return work(session);
        },
        std::move(done));
    return true;
}

} // namespace torvela
