#pragma once

#include "ads/AdComposer.h"
#include "browser/WebDriver.h"
#include "inventory/Listing.h"
#include "publishing/PageContext.h"
#include "publishing/RunReport.h"
#include "publishing/SharedTables.h"
#include "util/Result.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace torvela {
class PhotoPipeline;
}

namespace torvela::publishing {

// How the sell form ended: the run stops there (or, with `redo`, fills it again), or the publish
// button is ready to be clicked (none in a dry run, which stops short of it).
struct FilledForm {
    std::optional<RunStop> stop;
    std::optional<browser::Element> publishButton;
};

// The sell form of one listing, step by step as far as the publish button: title, price, category
// field, category, location, description, photos. Each step begins on the form (nothing is typed
// on a page the agent must finish first), waits for its field within its bound, types or chooses,
// and pauses as a person would. Title, price, location and description are required: a field that
// cannot be filled fails the listing before anything is published.
class FormFiller {
public:
    // Location suggestions are waited for `suggestionWait`, in each of their two forms.
    FormFiller(PageContext& page, RunRecord& record, SharedStateFeed& sharedState, PhotoPipeline& photos,
               std::chrono::milliseconds suggestionWait);

    // Fills the form of the listing at `position` of the batch with `ad`.
    FilledForm fill(std::size_t position, const Listing& listing, const Ad& ad);

private:
    std::optional<RunStop> beginStep(std::string_view step);
    std::optional<RunStop> fail(std::string_view step, const Error& error, RunEnd end);
    std::optional<RunStop> failAndResend(std::string_view step, const Error& error, RunEnd end);
    std::optional<RunStop> paused(std::chrono::milliseconds length, std::string_view label);

    std::optional<RunStop> title(const Ad& ad);
    std::optional<RunStop> price(const Ad& ad);
    std::optional<RunStop> categoryField();
    std::optional<RunStop> category(const std::string& typeTransaction);
    std::optional<RunStop> location(const std::string& place);
    std::optional<RunStop> description(const Ad& ad);
    std::optional<RunStop> photos(const Listing& listing);
    FilledForm publishButton();

    // Types `text` into the field at `key` (waited for within the field bound), with its pauses.
    Result<void> typeInto(const char* key, std::string_view what, std::chrono::milliseconds before,
                          std::chrono::milliseconds afterClick, std::chrono::milliseconds after,
                          const std::string& text);
    std::optional<RunStop> requiredField(std::string_view step, const Result<void>& typed);
    Result<void> clickCategory(const std::string& typeTransaction);
    Result<bool> chooseSuggestion(const std::string& place, bool again);
    Result<std::optional<browser::Element>> waitForSuggestion();

    PageContext& m_page;
    RunRecord& m_record;
    SharedStateFeed& m_sharedState;
    PhotoPipeline& m_photos;
    std::chrono::milliseconds m_suggestionWait;

    // The listing under way.
    std::size_t m_position = 0;
    unsigned m_detoursAtStart = 0;
    std::chrono::milliseconds m_fieldPause{0};    // drawn for each listing: 3 to 6 s
    std::chrono::milliseconds m_locationPause{0}; // drawn for each location: 3 to 6 s
};

} // namespace torvela::publishing
