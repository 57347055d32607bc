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
// `path` limits a switch to requests whose path contains that text.
struct Fault {
    std::string name;
    std::string path;
    long long group = 0; // wrong_token: 0 means every group
    int delayMs = 3000;  // slow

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

private:
    mutable std::mutex m_mutex;
    std::vector<Fault> m_faults;
};

} // namespace torvela::standin
