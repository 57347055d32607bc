#pragma once

#include "service/HttpClient.h"
#include "util/Settings.h"

#include <string>

namespace torvela {

// What every window receives from the start of the program: the settings and the date taken at
// start (the day of the daily quota, which does not move when the program runs past midnight).
struct AppContext {
    Settings settings;
    std::string hoy;

    HttpClient http() const { return HttpClient::fromSettings(settings); }
    std::string bootstrapUrl() const { return settings.bootstrapUrl(); }
};

} // namespace torvela
