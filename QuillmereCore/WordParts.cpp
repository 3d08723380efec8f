/*
 * Finds a shorter everyday word inside a longer one by cutting at its spelling and checking what
 * is left against two frequency lists. The normalized word is tried in a fixed order: a pointing
 * word with a listed tail, two rounds of suffix and prefix removal, a compound head, and last the
 * stem before "able" or "ible". The first hit is returned, so the order of these steps and of the
 * entries in the tables decides which base wins.
 */
#include "QuillmereCore/WordParts.hpp"

#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/Tokenizer.hpp"

#include <array>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quillmere {

namespace {

// A shortened form with the terms it is judged on: the highest modern rank number that still
// passes, and whether the literary list may vouch for it instead.
struct Stem {
    std::string stem;
    std::int32_t everyday;
    bool mayUseBooks;
};

// Tried from the top, and more than one rule can fit a word, so the ending that gives the better
// stem has to stand first: "shrilly" becomes "shrill" by "lly" before "ly" makes it "shril".
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> suffixRules{{
    {"iness", "y"},
    {"ness", ""},
    {"ically", "ic"},
    {"ally", "al"},
    {"fully", "ful"},
    {"ably", "able"},
    {"ibly", "ible"},
    {"bly", "ble"},
    {"ily", "y"},
    {"lly", "ll"},
    {"ly", ""},
    {"less", ""},
    {"iest", "y"},
    {"est", "e"},
    {"est", ""},
    {"ier", "y"},
    {"er", "e"},
    {"er", ""},
}};

// Prefixes may overlap: "underpaid" is cut to "derpaid" by "un" and to "paid" by "under", and both
// are judged.
constexpr std::array<std::string_view, 10> prefixes{"un",  "dis", "over", "under", "mis",
                                                    "non", "in",  "im",   "ir",    "il"};

constexpr std::array<std::string_view, 3> pointingWords{"here", "there", "where"};

// A tail may end in another one: "policewoman" is cut to "policewo" by "man" before "woman" leaves
// "police". A head that is not ranked well enough is passed over and the search goes on.
constexpr std::array<std::string_view, 57> compoundTails{
    "maid",  "son",    "daughter", "wife",     "husband", "mother", "father", "brother", "sister", "boy",
    "girl",  "keeper", "master",   "mistress", "room",    "house",  "yard",   "way",     "work",   "shop",
    "book",  "paper",  "box",      "boat",     "coach",   "cart",   "gate",   "door",    "wall",   "floor",
    "chair", "table",  "hall",     "street",   "town",    "place",  "stone",  "wood",    "field",  "water",
    "fire",  "light",  "cloth",    "clothes",  "bed",     "lady",   "man",    "men",     "woman",  "women",
    "smith", "maker",  "monger",   "wright",   "broker",  "ache",   "top"};

constexpr std::array<std::string_view, 2> adjectiveEndings{"able", "ible"};

const std::unordered_set<std::string_view>& pointingTails() {
    static const std::unordered_set<std::string_view> tails{
        "about", "abouts", "after", "as", "at", "by",    "ever", "for",  "fore", "from",
        "in",    "into",   "of",    "on", "to", "under", "unto", "upon", "with", "soever"};
    return tails;
}

// Whole characters only: "un" is no prefix of "un\u0308…", whose second character is "n" with a mark.
bool endsWith(std::string_view text, std::string_view ending) {
    return text::hasCharacterSuffix(text, ending);
}
bool beginsWith(std::string_view text, std::string_view start) {
    return text::hasCharacterPrefix(text, start);
}

struct Judge {
    const ModernFrequency::Table& modern;
    const LiteraryFrequency::Table& literary;

    std::optional<std::int32_t> modernRank(std::string_view s) const { return modern.find(s); }

    bool isRankedAtMost(std::string_view s, std::int32_t limit) const {
        auto rank = modernRank(s);
        return rank && *rank <= limit;
    }

    bool attested(std::string_view s) const {
        // An empty literary list attests nothing, and the division below never meets zero. With
        // 500 books a count of 20 gives 0.04 and passes, while 19 does not.
        if (literary.books < 1) return false;
        auto count = literary.find(s);
        return count && static_cast<double>(*count) / static_cast<double>(literary.books) >=
                            WordParts::attestedInBooks;
    }
};

// Suffix stems come before prefix stems, each in table order. The same stem can appear twice, as
// "notable" does for "notably" by "ably" and by "bly"; the caller copes with that.
std::vector<Stem> stems(std::string_view form) {
    std::vector<Stem> result;
    for (const auto& [ending, replacement] : suffixRules) {
        if (!endsWith(form, ending)) continue;
        std::string candidate(form.substr(0, form.size() - ending.size()));
        candidate += replacement;
        if (text::characterCount(candidate) >= 3)
            result.push_back({std::move(candidate), WordParts::aWordForASuffix, true});
    }
    for (auto prefix : prefixes) {
        if (!beginsWith(form, prefix)) continue;
        std::string candidate(form.substr(prefix.size()));
        if (text::characterCount(candidate) >= 4)
            result.push_back({std::move(candidate), WordParts::everydayForAPrefix, false});
    }
    return result;
}

std::optional<std::string> compoundHead(std::string_view w, const Judge& judge) {
    for (auto tail : compoundTails) {
        if (!endsWith(w, tail)) continue;
        std::string_view head = w.substr(0, w.size() - tail.size());
        // Only the head is judged, and by modern rank alone; being in many books does not help it.
        if (text::characterCount(head) >= 3 &&
            judge.isRankedAtMost(head, WordParts::everydayForACompoundHead))
            return std::string(head);
    }
    return std::nullopt;
}

std::optional<std::string> openedAdjective(std::string_view w, const Judge& judge) {
    // These are views into w, which must outlive them; the result is copied out as a string.
    std::vector<std::string_view> bases{w};
    for (auto prefix : prefixes) {
        if (!beginsWith(w, prefix)) continue;
        std::string_view rest = w.substr(prefix.size());
        if (text::characterCount(rest) >= 4) bases.push_back(rest);
    }
    for (auto base : bases) {
        for (auto ending : adjectiveEndings) {
            if (!endsWith(base, ending)) continue;
            std::string_view stem = base.substr(0, base.size() - ending.size());
            // Both lists must accept the stem, and no lost "e" is put back. "unreasonable" is
            // tried as "unreason" first, then, without "un", as "reason".
            if (text::characterCount(stem) >= 5 &&
                judge.isRankedAtMost(stem, ModernFrequency::commonplaceCutoff) && judge.attested(stem))
                return std::string(stem);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> WordParts::everydayBase(std::string_view word) {
    return everydayBase(word, ModernFrequency::shared(), LiteraryFrequency::table());
}

std::optional<std::string> WordParts::everydayBase(std::string_view word,
                                                   const ModernFrequency::Table& modern,
                                                   const LiteraryFrequency::Table& literary) {
    const std::string w = Tokenizer::normalize(word);
    if (text::characterCount(w) < 6) return std::nullopt;
    // A commonplace word needs no base. One without any rank goes on to the search.
    auto ownRank = modern.rank(w);
    if (ownRank && *ownRank <= ModernFrequency::commonplaceCutoff) return std::nullopt;

    for (auto pointing : pointingWords) {
        // The whole remainder must be a listed tail, and no rank is asked for: "hereof" gives
        // "here", but "heresy" leaves "sy" and falls through.
        if (beginsWith(w, pointing) && pointingTails().contains(std::string_view(w).substr(pointing.size())))
            return std::string(pointing);
    }

    const Judge judge{modern, literary};
    std::unordered_set<std::string> seen{w};
    std::vector<std::string> frontier{w};
    // Two rounds let two affixes come off, one in each.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::string> next;
        for (const auto& form : frontier) {
            for (auto& candidate : stems(form)) {
                auto rank = judge.modernRank(candidate.stem);
                // Judged before the seen check, because a stem can return on easier terms. If
                // "unfriendly" queues "unfriend" and "friendly", "friend" comes up first as a
                // prefix base with limit 25000, then as a suffix base with limit 50000 and the
                // books allowed.
                if (rank && *rank <= candidate.everyday) return candidate.stem;
                bool inBooks = judge.attested(candidate.stem);
                if (candidate.mayUseBooks && inBooks) return candidate.stem;
                if (!seen.insert(candidate.stem).second) continue;
                // Too rare to be the answer but known well enough to be cut again. A form that
                // meets neither test is dropped, so no further cuts start from it.
                if ((rank && *rank <= ModernFrequency::commonplaceCutoff) || inBooks)
                    next.push_back(std::move(candidate.stem));
            }
        }
        frontier = std::move(next);
    }

    if (auto head = compoundHead(w, judge)) return head;
    return openedAdjective(w, judge);
}

} // namespace quillmere
