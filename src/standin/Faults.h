#pragma once

#include "service/Wrappings.h"
#include "util/Result.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvela::standin {

// A switch that makes the stand-in misbehave, so tests can show the application's failure handling.
//   slow            answers after `delay_ms` (default 3000)
//   error500        answers HTTP 500
//   broken_envelope enveloped answers lose their last two base64 symbols
//   wrong_token     the token list and the group records carry wrong keys (for `group`, or all)
//   missing_photo   listing photos answer 404
//   trickle_photo   listing photos come one byte a second
//   huge_photo      listing photos are 600 MB long, without Content-Length
//   page_photo      listing photos are a web page, answered 200 as image/jpeg
// and, for the mobile pages, with `element` naming a part of them (see MobilePages.h):
//   fb_missing      the element is not on the page
//   fb_late         the element shows up `delay_ms` after the page (default 3000)
//   fb_second_form  the element comes in its second form
//   fb_autologin    the login page signs in by itself after `delay_ms`
//   fb_publish_disabled  the publish button is disabled (the site's own listing limit)
//   fb_slow_publish the publish button sends the ad, then starts a page load that the stand-in answers
//                   `delay_ms` late: a click waiting for it past the page-load time-out ends in
//                   WebDriver "timeout" although the ad arrived
//   fb_checkpoint   the page named by `element` (home, marketplace, selling, create, published) sends
//                   the browser to a security check whose "Continuar" button leads on to that page
// `path` limits a switch to requests whose path contains that text; `count` N limits a page switch
// to the first N pages that show its element (0: every page).
struct Fault {
    std::string name;
    std::string path;
    long long group = 0; // wrong_token: 0 means every group
    int delayMs = 3000;  // slow, fb_late, fb_autologin, fb_slow_publish
    std::string element; // the fb_ switches
    int count = 0;       // the fb_ switches: pages left to apply to; 0 means every page

    Json toJson() const;
};

const std::vector<std::string>& faultNames();

// Reads a switch from query-like text: "NAME[&path=TEXT][&group=N][&delay_ms=MS]".
Result<Fault> parseFault(std::string_view text);
// The same from parameters that were already split (the control call).
Result<Fault> faultFromParams(const std::vector<std::pair<std::string, std::string>>& params);

class FaultSwitches {
public:
    void add(Fault fault);
    void clear();
    Json toJson() const;
    // The first switch of that name that applies to the path.
    std::optional<Fault> match(std::string_view name, std::string_view path) const;
    // The first page switch of that name for that element, counting one use of a limited switch
    // (a switch whose pages are used up stays listed with count -1 and no longer applies).
    std::optional<Fault> takeForElement(std::string_view name, std::string_view element);

private:
    mutable std::mutex m_mutex;
    std::vector<Fault> m_faults;
};

} // namespace torvela::standin
