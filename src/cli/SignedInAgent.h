#pragma once

#include "account/AgentAccount.h"
#include "publishing/PublishingRun.h"
#include "service/HttpClient.h"
#include "util/Result.h"
#include "util/Settings.h"

#include <string>

namespace torvela::cli {

// Signs in as the sign-in window does, and gives the agent as the window leaves it: its record
// fetched, its folders and store ready. A refused password is an error with the window's message.
Result<account::AgentAccount> signInAgent(const Settings& settings, const HttpClient& http, const std::string& email,
                                          const std::string& secret);

// What a command that drives the browser needs before signing in: the agent's password, the
// settings, the run's options and the pause scale, each checked.
struct RunSetup {
    std::string secret;
    Settings settings;
    publishing::RunOptions runOptions;
    double pauseScale = 1.0;
};
Result<RunSetup> loadRunSetup();

} // namespace torvela::cli
