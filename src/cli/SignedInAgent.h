#pragma once

#include "account/AgentAccount.h"
#include "service/HttpClient.h"
#include "util/Result.h"
#include "util/Settings.h"

#include <string>

namespace torvela::cli {

// Signs in as the sign-in window does, and gives the agent as the window leaves it: its record
// fetched, its folders and store ready. A refused password is an error with the window's message.
Result<account::AgentAccount> signInAgent(const Settings& settings, const HttpClient& http, const std::string& email,
                                          const std::string& secret);

} // namespace torvela::cli
