#pragma once

#include "account/PasswordCosts.h"
#include "service/HttpClient.h"
#include "util/Random.h"
#include "util/Settings.h"

#include <memory>
#include <string>

namespace torvela {

// What every window receives from the start of the program: the settings and the date taken at
// start (the day of the daily quota, which does not move when the program runs past midnight).
struct AppContext {
    Settings settings;
    std::string today;
    // Every random draw of the windows (the quotas) goes through it, so that tests can fix it.
    // Used on the GUI thread only.
    std::shared_ptr<RandomSource> randomSource = std::make_shared<MersenneRandom>();

    // The bcrypt costs of the sign-up and profile hashes: the product's unless a test lowers them.
    account::PasswordCosts passwordCosts;

    RandomSource& random() const { return *randomSource; }

    HttpClient http() const { return HttpClient::fromSettings(settings); }
    std::string bootstrapUrl() const { return settings.bootstrapUrl(); }
};

} // namespace torvela
