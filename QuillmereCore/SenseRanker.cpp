/*
 * Ranks dictionary senses by adding up small rewards and penalties read from their text, with no
 * outside data. A list goes through ordered, which finds the dominant part of speech, scores each
 * sense with scoreOf and sorts. rank and keepBest both read that order, and positions always refer
 * to the list as the caller passed it. The client at the end looks a word up in the client it
 * wraps and has the entry cut to its limit.
 */
#include "QuillmereCore/SenseRanker.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/detail/DictionaryText.hpp"

namespace quillmere {

namespace {

// Scores are sums of decimal fractions; a gap meant to be exactly the threshold must not fall short by
// the rounding of those sums.
constexpr double confidentGap = 0.75 - 1e-9;
// Longer than the longest disused marker, so that a marker's end can be checked for a character boundary.
constexpr std::size_t markerPrefixCharacters = 24;

using detail::lowerNFC;

// Labels must equal a marker exactly, so the label "rarely" does not count as "rare", unlike the
// prefix test for unlabelled definitions.
bool isAny(const std::vector<std::string>& labels, const std::set<std::string>& markers) {
    return std::any_of(labels.begin(), labels.end(),
                       [&](const std::string& label) { return markers.count(label) > 0; });
}

// The labels of a text already trimmed of spaces and tabs.
std::vector<std::string> labelsOfTrimmed(std::string_view trimmed) {
    if (!text::hasCharacterPrefix(trimmed, "(")) return {};
    const auto close = text::findCharacters(trimmed, ")");
    // A group that is never closed yields no labels, rather than reading the whole definition as
    // one.
    if (close == std::string_view::npos) return {};
    const std::string group = lowerNFC(trimmed.substr(1, close - 1));
    std::vector<std::string> found;
    // "(Obsolete, nautical) a rope" gives "obsolete" and "nautical"; trimming each piece is what
    // lets the second one match its marker.
    detail::forEachPiece(
        group, ",;", [&](std::string_view piece) { found.push_back(text::trimmingSpacesAndTabs(piece)); });
    return found;
}

// A plain prefix test on the lower-cased text, so "Rarely" begins with "rare".
bool startsWithDisusedMarker(std::string_view trimmed) {
    const auto& markers = SenseRanker::disusedMarkers();
    const std::string_view opening = trimmed.substr(0, markerPrefixCharacters);
    if (text::isASCII(opening)) {
        // Markers are lower-case ASCII letters and spaces: compare in place, and the marker's end is a
        // character boundary unless a non-ASCII scalar (a combining mark, say) follows.
        return std::any_of(markers.begin(), markers.end(), [&](const std::string& marker) {
            if (marker.size() > trimmed.size()) return false;
            for (std::size_t i = 0; i < marker.size(); ++i) {
                char c = trimmed[i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                if (c != marker[i]) return false;
            }
            return marker.size() == trimmed.size() ||
                   static_cast<unsigned char>(trimmed[marker.size()]) < 0x80 ||
                   text::hasCharacterPrefix(trimmed, trimmed.substr(0, marker.size()));
        });
    }
    // Only the opening characters need lower-casing, not the whole definition.
    const std::string head = lowerNFC(text::characterPrefix(trimmed, markerPrefixCharacters));
    return std::any_of(markers.begin(), markers.end(),
                       [&](const std::string& marker) { return text::hasCharacterPrefix(head, marker); });
}

struct Signals {
    bool disused = false, specialist = false;
};

// Both label tests from one look at the definition.
Signals signalsOf(std::string_view definition) {
    const std::string_view trimmed = text::trimmedView(definition, text::isSpaceOrTab);
    if (trimmed.empty()) return {};
    // Without a leading group only the disused test applies: a definition that merely opens with
    // "law" or "music" is not specialist.
    if (!text::hasCharacterPrefix(trimmed, "(")) return {startsWithDisusedMarker(trimmed), false};
    const auto labels = labelsOfTrimmed(trimmed);
    return {isAny(labels, SenseRanker::disusedMarkers()), isAny(labels, SenseRanker::fieldMarkers())};
}

// The counts hold views into loweredParts, so that list must outlive them; the winner is copied
// out on return. With two nouns and two verbs, "noun" wins as the smaller text, whatever the order
// of the senses.
std::optional<std::string> dominantOf(const std::vector<std::string>& loweredParts) {
    if (loweredParts.empty()) return std::nullopt;
    // Few distinct parts of speech: a short list beats a map.
    std::vector<std::pair<std::string_view, int>> counts;
    for (const auto& part : loweredParts) {
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const auto& entry) { return entry.first == part; });
        if (it == counts.end())
            counts.emplace_back(part, 1);
        else
            ++it->second;
    }
    auto best = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it->second > best->second || (it->second == best->second && it->first < best->first)) best = it;
    return std::string(best->first);
}

// For example, an unmarked sense at position 2 with an example, five synonyms, the dominant part
// of speech and a 40-character definition gets 3.0 + 1.5 + 1.5 + 0.8 - 0.02 = 6.78.
double scoreOf(const DictionarySense& sense, int at, bool matchesDominant) {
    const auto signals = signalsOf(sense.definition);
    double total = 0;
    // The rewards below add up to 7.0 at most, so a disused sense never rises above -3.0. Another
    // sense falls no lower than -2.5 before its position counts, so in lists of up to 50 senses
    // each disused one ranks below all the others. Changing any weight can upset this.
    if (signals.disused) total -= 10.0;
    if (signals.specialist) total -= 1.5;
    if (sense.example && !sense.example->empty()) total += 3.0;
    if (matchesDominant) total += 1.5;
    // Capped at three synonyms, or 1.5, so that a long synonym list cannot outweigh the other
    // signals.
    total += 0.5 * static_cast<double>(std::min<std::size_t>(sense.synonyms.size(), 3));
    const auto length = text::characterCount(sense.definition);
    // The two length rules add up: 19 characters give -1.0 + 0.38 = -0.62, while 20 give +0.4.
    // From 50 characters on, more length earns nothing.
    if (length < 20) total -= 1.0;
    total += std::min(static_cast<double>(length) / 50.0, 1.0);
    // Between otherwise equal senses the earlier one leads by 0.01 for each place.
    total -= 0.01 * at;
    return total;
}

struct Scored {
    int position;
    double score;
};

// Every sense scored against the list's dominant part of speech, best first; equal scores keep list order.
std::vector<Scored> ordered(const std::vector<DictionarySense>& senses) {
    // Lower-cased once, then used both to find the dominant part and to test each sense against
    // it. parts[i] must stay aligned with senses[i].
    std::vector<std::string> parts;
    parts.reserve(senses.size());
    for (const auto& sense : senses)
        parts.push_back(lowerNFC(sense.partOfSpeech));
    const auto dominant = dominantOf(parts);
    std::vector<Scored> scored;
    scored.reserve(senses.size());
    for (std::size_t i = 0; i < senses.size(); ++i) {
        const int position = static_cast<int>(i);
        scored.push_back({position, scoreOf(senses[i], position, dominant && parts[i] == *dominant)});
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored& a, const Scored& b) { return a.score > b.score; });
    return scored;
}

std::vector<int> everyPosition(std::size_t count) {
    std::vector<int> all(count);
    for (std::size_t i = 0; i < count; ++i)
        all[i] = static_cast<int>(i);
    return all;
}

} // namespace

// Used in two ways: as whole labels inside a group and as openings of unlabelled definitions. The
// "now …" entries are needed because "rare" does not match an opening "now rare". A new entry must
// be lower-case ASCII and shorter than markerPrefixCharacters, or the opening test can miss it.
const std::set<std::string>& SenseRanker::disusedMarkers() {
    static const std::set<std::string> markers{"obsolete",
                                               "archaic",
                                               "dated",
                                               "historical",
                                               "rare",
                                               "poetic",
                                               "dialectal",
                                               "nonstandard",
                                               "now chiefly historical",
                                               "now rare",
                                               "no longer in use",
                                               "now archaic",
                                               "now obsolete"};
    return markers;
}

// Compared with whole lower-cased labels only, so an entry with a capital would never match.
const std::set<std::string>& SenseRanker::fieldMarkers() {
    static const std::set<std::string> markers{
        "anatomy",       "archaeology",  "architecture", "astronomy",   "biochemistry",
        "biology",       "botany",       "chemistry",    "computing",   "ecclesiastical",
        "economics",     "electronics",  "engineering",  "entomology",  "finance",
        "fortification", "genetics",     "geology",      "geometry",    "grammar",
        "heraldry",      "law",          "legal",        "linguistics", "mathematics",
        "mechanics",     "medicine",     "metallurgy",   "meteorology", "military",
        "mineralogy",    "music",        "mycology",     "nautical",    "ornithology",
        "pathology",     "pharmacology", "philosophy",   "physics",     "physiology",
        "printing",      "psychiatry",   "psychology",   "statistics",  "surgery",
        "theology",      "veterinary",   "zoology"};
    return markers;
}

std::vector<std::string> SenseRanker::labels(std::string_view in) {
    return labelsOfTrimmed(text::trimmedView(in, text::isSpaceOrTab));
}

bool SenseRanker::isDisused(std::string_view definition) {
    return signalsOf(definition).disused;
}

bool SenseRanker::isSpecialist(std::string_view definition) {
    return signalsOf(definition).specialist;
}

std::optional<std::string> SenseRanker::dominantPartOfSpeech(const std::vector<DictionarySense>& in) {
    std::vector<std::string> parts;
    parts.reserve(in.size());
    for (const auto& sense : in)
        parts.push_back(lowerNFC(sense.partOfSpeech));
    return dominantOf(parts);
}

// Both sides are lower-cased here, so the caller may pass any case. Without a dominant part the
// sense simply gets no bonus for it.
double SenseRanker::score(const DictionarySense& sense, int at,
                          const std::optional<std::string>& dominantPartOfSpeech) {
    return scoreOf(sense, at,
                   dominantPartOfSpeech && lowerNFC(sense.partOfSpeech) == lowerNFC(*dominantPartOfSpeech));
}

SenseRanker::Ranking SenseRanker::rank(const std::vector<DictionarySense>& senses) {
    // An empty list also reports index 0 with confidence, so callers must check for emptiness
    // before using the index.
    if (senses.size() < 2) return {0, true};
    const auto order = ordered(senses);
    // Of two otherwise equal neighbours, one synonym more gives a gap of about 0.51, which is not
    // confident; two more give about 1.01, which is.
    return {order[0].position, order[0].score - order[1].score >= confidentGap};
}

int SenseRanker::preferredIndex(const std::vector<DictionarySense>& among) {
    return among.empty() ? 0 : rank(among).index;
}

std::vector<int> SenseRanker::keepBest(const std::vector<DictionarySense>& senses, int limit,
                                       const std::set<int>& required) {
    // A limit below 1 means no limit, not an empty result.
    if (limit < 1 || static_cast<std::size_t>(limit) >= senses.size()) return everyPosition(senses.size());
    const auto order = ordered(senses);
    const auto wanted = static_cast<std::size_t>(limit);
    std::vector<int> kept;
    // With limit 3, ranking 4, 0, 2, 1, 3 and required {1, 3}, this loop keeps 1 and 3, the next
    // adds 4, and the result is 1, 3, 4. If more are required than fit, the worst-ranked of them
    // are dropped; required positions outside the list are ignored.
    for (const auto& scored : order)
        if (kept.size() < wanted && required.count(scored.position)) kept.push_back(scored.position);
    for (const auto& scored : order) {
        if (kept.size() >= wanted) break;
        if (!required.count(scored.position)) kept.push_back(scored.position);
    }
    // Back to list order, since callers get positions to keep, not a ranking.
    std::sort(kept.begin(), kept.end());
    return kept;
}

// The wrapped client is shared, and must not be null because lookup uses it unchecked.
ShortlistDictionaryClient::ShortlistDictionaryClient(std::shared_ptr<const DictionaryClient> wrapping,
                                                     int keeping)
    : wrapped_(std::move(wrapping))
    , limit_(keeping) {}

DictionaryEntry ShortlistDictionaryClient::lookup(std::string_view word) const {
    // Goes through the overload below, so that both forms of lookup are shortlisted.
    return lookup(word, std::nullopt);
}

DictionaryEntry ShortlistDictionaryClient::lookup(std::string_view word,
                                                  const std::optional<std::string>& context) const {
    return wrapped_->lookup(word, context).keepingBestSenses(limit_);
}

} // namespace quillmere
