#pragma once

#include "gui/AppContext.h"
#include "gui/Data.h"
#include "inventory/Listing.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace torvela {

// What PUBLICAR hands to the publishing run: the batch and the agent's values the ads need.
struct PublishingRequest {
    std::vector<Listing> batch; // in the order of the last search's result
    std::filesystem::path saveFolder;
    std::filesystem::path dbFolder;
    long long idAgente = 0;
    long long idUser = 0;
    std::string nombreAgente;
    std::string cel;
    std::string adicional;
    std::string bootstrapUrl;
};

// Starts a publishing run over `parent`. The run updates `data` on the GUI thread as it records
// each listing and calls `ended` on the GUI thread when it is over, however it ended: completed,
// stopped, failed, refused before it started, or cut off because its window went with the main
// window (then `ended` comes once the event loop runs again, when the windows are gone).
class PublishingLauncher {
public:
    virtual ~PublishingLauncher() = default;
    virtual void start(QWidget* parent, Data& data, PublishingRequest request, std::function<void()> ended) = 0;
};

// The publishing run in its dialog (startPublishingRun).
std::shared_ptr<PublishingLauncher> defaultPublishingLauncher(const AppContext& context);

} // namespace torvela
