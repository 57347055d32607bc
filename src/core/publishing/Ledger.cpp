#include "publishing/Ledger.h"

#include "publishing/PageContext.h"
#include "store/Store.h"

#include <thread>

namespace torvela::publishing {
namespace {

using namespace std::chrono_literals;

enum class FormLeft { Left, Bound, BrowserGone };

// After the publish click: Left once the page has left the sell form (its address changed or the
// button's page is gone), Bound when `bound` passed first, BrowserGone when the driver or the
// session is. A stop does not end it.
FormLeft waitUntilFormLeft(browser::Browser& b, const browser::Element& button, const std::string& formUrl,
                           std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        auto url = b.currentUrl();
        if (url && !formUrl.empty() && *url != formUrl)
            return FormLeft::Left;
        if (!url && isFatalBrowserError(url.error()))
            return FormLeft::BrowserGone;
        auto probe = b.attribute(button, "id");
        if (!probe && probe.error().code == browser::kStaleElement)
            return FormLeft::Left;
        if (!probe && isFatalBrowserError(probe.error()))
            return FormLeft::BrowserGone;
        if (std::chrono::steady_clock::now() >= deadline)
            return FormLeft::Bound;
        std::this_thread::sleep_for(250ms); // not the job's wait: a stop does not end this one
    }
}

// The new ad's id, from the address of the page after the click or from a link to the ad on it,
// looked for until `bound` has passed (the page may still be loading). Empty when none came.
std::string readAdId(browser::Browser& b, const std::vector<std::string>& xpaths, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        auto url = b.currentUrl();
        if (url)
            if (auto id = adIdInAddress(*url); !id.empty())
                return id;
        if (!url && isFatalBrowserError(url.error()))
            return {};
        for (const auto& xpath : xpaths) {
            auto links = b.findElements(xpath);
            if (!links)
                continue;
            for (const auto& link : *links)
                if (auto href = b.attribute(link, "href"))
                    if (auto id = adIdInAddress(*href); !id.empty())
                        return id;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return {};
        std::this_thread::sleep_for(250ms);
    }
}

} // namespace

std::string adIdInAddress(std::string_view url) {
    constexpr std::string_view kItem = "/marketplace/item/";
    const auto at = url.find(kItem);
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = url.substr(at + kItem.size());
    const auto end = rest.find_first_not_of("0123456789");
    const std::string_view digits = rest.substr(0, end);
    if (digits.empty() || digits.size() > 30 || (end != std::string_view::npos && rest[end] != '/' && rest[end] != '?' &&
                                                 rest[end] != '#'))
        return {};
    return std::string(digits);
}

std::string adAddress(std::string_view facebookHost, std::string_view adId) {
    std::string host(facebookHost);
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    return host + "/marketplace/item/" + std::string(adId) + "/";
}

bool provesNoClick(const Error& clickError) {
    return clickError.code == browser::kNoSuchElement || clickError.code == browser::kStaleElement ||
           clickError.code == "element not interactable" || clickError.code == "element click intercepted";
}

Ledger::Ledger(std::filesystem::path dbFolder, long long accountId, const JobControl& control)
    : m_dbFolder(std::move(dbFolder)), m_accountId(accountId), m_control(control),
      m_journal(PublishJournal::fileFor(m_dbFolder, m_accountId)) {}

Result<std::map<std::string, JournalNote>> Ledger::noted(std::stop_token stop) const {
    return m_journal.noted(std::move(stop));
}

Result<void> Ledger::noteBeforeClick(std::string_view mlsId, const JournalNote& note) {
    return m_journal.note(mlsId, note);
}

void Ledger::forget(std::string_view mlsId) {
    if (auto cleared = m_journal.clear(mlsId); !cleared)
        m_control.trace(cleared.error().message);
}

PublishClick Ledger::clickPublish(browser::Browser& browser, const browser::Element& button, Pacer& pacer,
                                  std::chrono::milliseconds afterClick, std::chrono::milliseconds submitBound,
                                  const std::vector<std::string>& adLinkXPaths, std::chrono::milliseconds idBound) {
    browser::Browser::StopShield shield(browser);
    const auto formUrl = browser.currentUrl();
    if (auto clicked = browser.click(button); !clicked)
        return PublishClick{provesNoClick(clicked.error()) ? PublishClick::Outcome::NotClicked
                                                           : PublishClick::Outcome::Unconfirmed,
                            clicked.error(), false, {}};
    PublishClick click;
    click.stopAfterRecord = !pacer.pause(afterClick, "after publish"); // a stop only shortens it
    switch (waitUntilFormLeft(browser, button, formUrl ? *formUrl : std::string(), submitBound)) {
    case FormLeft::Left:
        click.adId = readAdId(browser, adLinkXPaths, idBound);
        break;
    case FormLeft::Bound:
        click.outcome = PublishClick::Outcome::FormStayed;
        break;
    case FormLeft::BrowserGone:
        click.outcome = PublishClick::Outcome::BrowserGone;
        break;
    }
    return click;
}

Result<bool> Ledger::record(std::string_view mlsId, const JournalNote& note, std::string_view adId) {
    const auto recorded = store::recordPublication(store::storePath(m_dbFolder, m_accountId), mlsId, note.link,
                                                   note.typeTransaction, note.price, note.date, adId);
    // "constraint": the row is there already (the store printed its text).
    if (!recorded && recorded.error().code != "constraint")
        return recorded.error();
    // The note outlives its row when it cannot be cleared: the agent's check finds it recorded.
    forget(mlsId);
    return recorded.ok();
}

} // namespace torvela::publishing
