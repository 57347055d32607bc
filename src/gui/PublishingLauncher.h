#pragma once

#include "account/AgentAccount.h"
#include "gui/AppContext.h"
#include "gui/SessionState.h"
#include "inventory/Listing.h"

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace torvela {

// What PUBLICAR hands to the publishing run: the batch and the agent who publishes it.
struct PublishingRequest {
    std::vector<Listing> batch; // in the order of the last search's result
    account::AgentAccount account;
};

// Starts a publishing run over `parent`. The run updates `state` on the GUI thread as it records
// each listing. `ended` runs once on the GUI thread when the run is over, whichever way it ended:
// completed, stopped, failed, refused before it started, or cut off because its window went with
// the main window (then it runs when the event loop runs again, after the windows have gone).
class PublishingLauncher {
public:
    virtual ~PublishingLauncher() = default;
    virtual void start(QWidget* parent, SessionState& state, PublishingRequest request,
                       std::function<void()> ended) = 0;
};

// The publishing run in its dialog (startPublishingRun).
std::shared_ptr<PublishingLauncher> defaultPublishingLauncher(const AppContext& context);

} // namespace torvela
