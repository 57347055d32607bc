#pragma once

#include <map>
#include <string>
#include <vector>

namespace torvela::test {

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end and captures both streams. `env` entries are added to (or replace
// those of) the current environment.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});

} // namespace torvela::test
