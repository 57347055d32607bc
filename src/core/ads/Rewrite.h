#pragma once

#include "util/Random.h"

#include <string>
#include <string_view>

namespace torvela {

enum class CaseForm { Lower, FirstUpper, Title, Upper };

// Applies one case form to the whole text.
std::string applyCaseForm(std::string_view text, CaseForm form);

// At most one substitution (the first rule whose key occurs in the lower-cased text, every
// occurrence replaced by one drawn replacement), then one of the four case forms.
std::string rewriteText(std::string_view text, RandomSource& rng);

// rewriteText, then, when the result holds a period, the whole text in lower case with every
// period replaced by one drawn substitute.
std::string rewriteTextAndPeriods(std::string_view text, RandomSource& rng);

// Every occurrence of `from` (not empty) replaced by `to`.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

} // namespace torvela
