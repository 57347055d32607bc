#pragma once

#include "browser/WebDriver.h"
#include "publishing/Pacing.h"
#include "publishing/PublishJournal.h"
#include "util/Job.h"
#include "util/Result.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace torvela::publishing {

// True when the error of a click proves that the click did not happen (the element was not there,
// was gone, could not be reached or another element would have taken the click). Any other error,
// a time-out or a driver gone among them, may have followed a click that landed.
bool provesNoClick(const Error& clickError);

// What became of a publish click.
struct PublishClick {
    enum class Outcome {
        Sent,        // clicked, and the page has left the sell form: the ad is on its way
        NotClicked,  // the driver proved that no click happened (`error` says how)
        Unconfirmed, // the click may have landed: the driver did not confirm it (`error`)
        FormStayed,  // clicked, and the page did not leave the form within the bound
        BrowserGone, // clicked, and the browser stopped answering before the page left the form
    };
    Outcome outcome = Outcome::Sent;
    Error error;
    // A stop was asked for after the click: the run stops once the listing is recorded.
    bool stopAfterRecord = false;
    // Sent: the new ad's Marketplace id, read from the page it landed on (empty when it could not be).
    std::string adId;
};

// The Marketplace ad id in an address such as https://host/marketplace/item/1234/ (empty when none).
std::string adIdInAddress(std::string_view url);
// The ad's own page on the mobile site at `facebookHost`.
std::string adAddress(std::string_view facebookHost, std::string_view adId);

// The record of what reached Marketplace, and the rule of the click between its two parts: the
// journal of clicked listings and the account's store. From the moment a publish button may have
// been clicked until the listing's row is in the store, the listing stays noted in the journal;
// only proof that no click happened clears the note without a row. The caller holds the account's
// lock.
class Ledger {
public:
    // Traces go through `control`.
    Ledger(std::filesystem::path dbFolder, long long accountId, const JobControl& control);

    // The listings an earlier run clicked and never recorded (they wait for the agent's check).
    Result<std::map<std::string, JournalNote>> noted(std::stop_token stop) const;
    // Before the click: the listing is noted (flushed to the disk). No click may follow a failure.
    [[nodiscard]] Result<void> noteBeforeClick(std::string_view mlsId, const JournalNote& note);
    // No click happened (proved by the driver, or the run stopped before it): the note goes. A
    // failure to clear it is traced; the listing then waits for the agent's check.
    void forget(std::string_view mlsId);

    // Clicks the publish button, pauses `afterClick` (a stop only shortens it) and waits, within
    // `submitBound`, for the page to leave the sell form. A stop cuts neither the click nor that
    // wait: the ad is on its way until then, and closing the browser would abandon it. Once the page
    // has left the form, the ad's id is read (within `idBound`) from the address or from the link
    // to the ad that an element at one of `adLinkXPaths` holds.
    static PublishClick clickPublish(browser::Browser& browser, const browser::Element& button, Pacer& pacer,
                                     std::chrono::milliseconds afterClick, std::chrono::milliseconds submitBound,
                                     const std::vector<std::string>& adLinkXPaths = {},
                                     std::chrono::milliseconds idBound = std::chrono::milliseconds(10000));

    // After a click that sent the ad: the store's row (a listing recorded already counts as
    // recorded), then the note cleared. Gives whether the row is new; an error leaves the listing
    // noted (pending for the agent's check) with the store's code.
    Result<bool> record(std::string_view mlsId, const JournalNote& note, std::string_view adId = {});

private:
    std::filesystem::path m_dbFolder;
    long long m_accountId;
    const JobControl& m_control;
    PublishJournal m_journal;
};

} // namespace torvela::publishing
