/*
 * Recognises dictionary glosses that merely point to another word. One part extracts the correct
 * spelling from a misspelling notice, for a single gloss or for all glosses of a word together;
 * the other tells whether a gloss opens like a reference to a base form. Both lowercase and trim
 * the gloss before comparing it with fixed English openings, so those lists have to be in lower
 * case.
 */
#include "QuillmereCore/MisspellingNotice.hpp"

#include "QuillmereCore/Text.hpp"

namespace quillmere {

namespace {

// Tried in this order; each ends in one space, so a line break after the opening is no notice.
constexpr std::array<std::string_view, 7> prefixes{
    "misspelling of ",       "common misspelling of ",   "misspelt form of ",        "misspelled form of ",
    "informal spelling of ", "eye dialect spelling of ", "nonstandard spelling of ",
};

// In characters after trimming: a gloss of 29 is still tolerated beside a notice, one of 30 counts
// as a real definition.
constexpr std::size_t longestNonNotice = 29;

// NFC comes last, so the result is composed whatever form lowercasing leaves. Trimming also means
// that a bare "misspelling of " loses its final space and matches no prefix.
std::string trimmedLowercase(std::string_view text) {
    return text::nfc(text::lowercased(text::trimmingWhitespaceAndNewlines(text)));
}

bool endsTheCorrection(std::string_view character) {
    return character == "." || character == "," || character == ";" || character == ":" || character == "(";
}

} // namespace

const std::array<std::string_view, 37> FormOfGloss::openings{
    "plural of",
    "plurals of",
    "singular of",
    "past tense of",
    "past participle of",
    "present participle of",
    "past tense and past participle of",
    "third-person singular of",
    "third person singular of",
    "simple past tense and past participle of",
    "simple past of",
    "comparative of",
    "comparative form of",
    "superlative of",
    "superlative form of",
    "alternative spelling of",
    "alternative form of",
    "alternate spelling of",
    "archaic spelling of",
    "obsolete spelling of",
    "misspelling of",
    "common misspelling of",
    "inflection of",
    "gerund of",
    "participle of",
    "abbreviation of",
    "initialism of",
    "contraction of",
    "feminine of",
    "feminine form of",
    "masculine of",
    "diminutive of",
    "genitive of",
    "accusative of",
    "dative of",
    "nominative of",
    "vocative of",
};

// "Misspelling of their (possessive)" is lowercased, leaves "their (possessive)" after the prefix,
// is cut at "(" and trimmed to "their". A correction of several words or of a single character is
// refused. The result is in lower case, whatever the gloss had.
std::optional<std::string> MisspellingNotice::correction(std::string_view in) {
    const std::string lowered = trimmedLowercase(in);
    std::string_view rest;
    bool found = false;
    for (auto prefix : prefixes)
        if (text::hasCharacterPrefix(lowered, prefix)) {
            rest = std::string_view(lowered).substr(prefix.size());
            found = true;
            break;
        }
    if (!found) return std::nullopt;
    // The full length stands for "no end found yet", so only the first ending character sets the
    // cut, and a text without one is kept whole.
    std::size_t cut = rest.size();
    text::forEachCharacter(rest, [&](std::size_t start, std::size_t end) {
        if (cut == rest.size() && endsTheCorrection(rest.substr(start, end - start))) cut = start;
    });
    std::string suggestion = text::trimmingWhitespaceAndNewlines(rest.substr(0, cut));
    if (suggestion.empty() || text::containsCharacters(suggestion, " ") ||
        text::characterCount(suggestion) < 2)
        return std::nullopt;
    return suggestion;
}

// The first gloss has to be a notice and supplies the answer. Later ones may be notices, even
// naming another word, or short remarks; one longer definition rejects the whole list.
std::optional<std::string> MisspellingNotice::correction(const std::vector<std::string>& inAllOf) {
    if (inAllOf.empty()) return std::nullopt;
    auto suggestion = correction(inAllOf.front());
    if (!suggestion) return std::nullopt;
    for (std::size_t i = 1; i < inAllOf.size(); ++i) {
        if (correction(inAllOf[i])) continue;
        if (text::characterCount(text::trimmingWhitespaceAndNewlines(inAllOf[i])) > longestNonNotice)
            return std::nullopt; // a real definition: the word is more than a misspelling
    }
    return suggestion;
}

bool FormOfGloss::isRedirect(std::string_view gloss) {
    std::string lowered = trimmedLowercase(gloss);
    if (lowered.empty()) return false;
    std::string_view rest = lowered;
    // Skips one leading label: "(archaic) plural of ox" is tested as "plural of ox". Without a
    // closing bracket nothing is left to test, so the answer is false.
    if (text::hasCharacterPrefix(rest, "(")) {
        const auto close = text::findCharacters(rest, ")");
        rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
        rest = text::trimmedView(rest, text::isSpaceOrTab);
    }
    for (auto opening : openings)
        if (text::hasCharacterPrefix(rest, opening)) return true;
    return false;
}

} // namespace quillmere
