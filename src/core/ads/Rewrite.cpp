/*
 * Varies ad text through random draws from the vocabulary: a word substitution, a case form and,
 * in one variant, a substitute for periods. How many draws a call takes from rng depends on what
 * the text contains.
 */
#include "ads/Rewrite.h"

#include "ads/TextCase.h"
#include "ads/Vocabulary.h"

namespace torvela {

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t start = 0;
    // The search resumes after each match, so inserted text is never searched again. An empty
    // `from` would keep start in place and loop forever.
    for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string applyCaseForm(std::string_view text, CaseForm form) {
    switch (form) {
    case CaseForm::Lower:
        return toLowerText(text);
    case CaseForm::FirstUpper:
        return capitalizeText(text);
    case CaseForm::Title:
        return titleText(text);
    case CaseForm::Upper:
        return toUpperText(text);
    }
    return std::string(text);
}

std::string rewriteText(std::string_view text, RandomSource& rng) {
    std::string lower = toLowerText(text);
    std::string result(text);
    for (const auto& rule : vocab::rules) {
        if (lower.find(rule.key) != std::string::npos) {
            // Built from the lower-cased copy, where the key was found; without a match, the
            // original capitals reach the case form.
            result = replaceAll(lower, rule.key, selectRandom(rng, rule.replacements));
            break;
        }
    }
    return applyCaseForm(result, static_cast<CaseForm>(rng.uniformInt(0, 3)));
}

std::string rewriteTextAndPeriods(std::string_view text, RandomSource& rng) {
    std::string result = rewriteText(text, rng);
    // Periods brought in by a replacement count too.
    if (result.find('.') == std::string::npos)
        return result;
    return replaceAll(toLowerText(result), ".", selectRandom(rng, vocab::periodWords));
}

} // namespace torvela
