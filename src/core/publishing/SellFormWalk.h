#pragma once

#include "publishing/PageContext.h"
#include "util/Result.h"

#include <string>

namespace torvela::publishing {

// The walk from Facebook's login page to Marketplace's sell form, as the agent would click it.

// The start of a run after the browser is open: wait 3 s, open the login page of `facebookHost`,
// wait 3 s.
[[nodiscard]] Result<void> openLoginPage(PageContext& ctx, const std::string& facebookHost);
std::string loginPageUrl(const std::string& facebookHost);

// From whatever page the browser shows to the sell form: waits until the agent is signed in, opens
// the main menu, Marketplace, the "Venta" section and the sell button, starting over after four
// failed looks for that button. The wait for the main menu has no bound only while the browser
// shows Facebook's sign-in or a security check; on any other page (or one that does not answer)
// the menu must come within bounds.lookupLimit, or the walk fails naming its selector.
[[nodiscard]] Result<void> walkToSellForm(PageContext& ctx);

// Waits, as the walk does first, until the agent is signed in (the main menu shows).
[[nodiscard]] Result<void> waitForSignedIn(PageContext& ctx);

} // namespace torvela::publishing
