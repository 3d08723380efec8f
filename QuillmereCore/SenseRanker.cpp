#include "QuillmereCore/SenseRanker.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/detail/TextPieces.hpp"

namespace quillmere {

namespace {

// Scores are sums of decimal fractions; a gap meant to be exactly the threshold must not fall short by
// the rounding of those sums.
constexpr double confidentGap = 0.75 - 1e-9;

std::string lowerNFC(std::string_view text) {
    return text::nfc(text::lowercased(text));
}

struct Scored {
    int position;
    double score;
};

// Every sense scored against the list's dominant part of speech, best first; equal scores keep list order.
std::vector<Scored> ordered(const std::vector<DictionarySense>& senses) {
    const auto dominant = SenseRanker::dominantPartOfSpeech(senses);
    std::vector<Scored> scored;
    scored.reserve(senses.size());
    for (std::size_t i = 0; i < senses.size(); ++i) {
        const int position = static_cast<int>(i);
        scored.push_back({position, SenseRanker::score(senses[i], position, dominant)});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
    return scored;
}

std::vector<int> everyPosition(std::size_t count) {
    std::vector<int> all(count);
    for (std::size_t i = 0; i < count; ++i)
        all[i] = static_cast<int>(i);
    return all;
}

} // namespace

const std::set<std::string>& SenseRanker::disusedMarkers() {
    static const std::set<std::string> markers{
        "obsolete", "archaic",     "dated",           "historical", "rare",        "poetic",      "dialectal",
        "nonstandard", "now chiefly historical", "now rare", "no longer in use", "now archaic", "now obsolete"};
    return markers;
}

const std::set<std::string>& SenseRanker::fieldMarkers() {
    static const std::set<std::string> markers{
        "anatomy",     "archaeology", "architecture",  "astronomy",    "biochemistry", "biology",    "botany",
        "chemistry",   "computing",   "ecclesiastical", "economics",   "electronics",  "engineering", "entomology",
        "finance",     "fortification", "genetics",    "geology",      "geometry",     "grammar",    "heraldry",
        "law",         "legal",       "linguistics",   "mathematics",  "mechanics",    "medicine",   "metallurgy",
        "meteorology", "military",    "mineralogy",    "music",        "mycology",     "nautical",   "ornithology",
        "pathology",   "pharmacology", "philosophy",   "physics",      "physiology",   "printing",   "psychiatry",
        "psychology",  "statistics",  "surgery",       "theology",     "veterinary",   "zoology"};
    return markers;
}

std::vector<std::string> SenseRanker::labels(std::string_view in) {
    const std::string trimmed = text::trimmingSpacesAndTabs(in);
    if (!text::hasCharacterPrefix(trimmed, "(")) return {};
    const auto close = text::findCharacters(trimmed, ")");
    if (close == std::string::npos) return {};
    const std::string group = lowerNFC(std::string_view(trimmed).substr(1, close - 1));
    std::vector<std::string> found;
    detail::forEachPiece(group, ",;",
                         [&](std::string_view piece) { found.push_back(text::trimmingSpacesAndTabs(piece)); });
    return found;
}

bool SenseRanker::isDisused(std::string_view definition) {
    const std::string trimmed = text::trimmingSpacesAndTabs(definition);
    if (trimmed.empty()) return false;
    const auto& markers = disusedMarkers();
    if (!text::hasCharacterPrefix(trimmed, "(")) {
        const std::string lower = lowerNFC(trimmed);
        return std::any_of(markers.begin(), markers.end(),
                           [&](const std::string& marker) { return text::hasCharacterPrefix(lower, marker); });
    }
    const auto found = labels(trimmed);
    return std::any_of(found.begin(), found.end(), [&](const std::string& label) { return markers.count(label) > 0; });
}

bool SenseRanker::isSpecialist(std::string_view definition) {
    const auto& markers = fieldMarkers();
    const auto found = labels(definition);
    return std::any_of(found.begin(), found.end(), [&](const std::string& label) { return markers.count(label) > 0; });
}

std::optional<std::string> SenseRanker::dominantPartOfSpeech(const std::vector<DictionarySense>& in) {
    if (in.empty()) return std::nullopt;
    std::map<std::string, int> counts; // ordered, so the first highest count is the smallest text
    for (const auto& sense : in)
        ++counts[lowerNFC(sense.partOfSpeech)];
    auto best = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it->second > best->second) best = it;
    return best->first;
}

double SenseRanker::score(const DictionarySense& sense, int at,
                          const std::optional<std::string>& dominantPartOfSpeech) {
    double total = 0;
    if (isDisused(sense.definition)) total -= 10.0;
    if (isSpecialist(sense.definition)) total -= 1.5;
    if (sense.example && !sense.example->empty()) total += 3.0;
    if (dominantPartOfSpeech && lowerNFC(sense.partOfSpeech) == lowerNFC(*dominantPartOfSpeech)) total += 1.5;
    total += 0.5 * static_cast<double>(std::min<std::size_t>(sense.synonyms.size(), 3));
    const auto length = text::characterCount(sense.definition);
    if (length < 20) total -= 1.0;
    total += std::min(static_cast<double>(length) / 50.0, 1.0);
    total -= 0.01 * at;
    return total;
}

SenseRanker::Ranking SenseRanker::rank(const std::vector<DictionarySense>& senses) {
    if (senses.size() < 2) return {0, true};
    const auto order = ordered(senses);
    return {order[0].position, order[0].score - order[1].score >= confidentGap};
}

int SenseRanker::preferredIndex(const std::vector<DictionarySense>& among) {
    return among.empty() ? 0 : rank(among).index;
}

std::vector<int> SenseRanker::keepBest(const std::vector<DictionarySense>& senses, int limit,
                                       const std::set<int>& required) {
    if (limit < 1 || static_cast<std::size_t>(limit) >= senses.size()) return everyPosition(senses.size());
    const auto order = ordered(senses);
    const auto wanted = static_cast<std::size_t>(limit);
    std::vector<int> kept;
    for (const auto& scored : order)
        if (kept.size() < wanted && required.count(scored.position)) kept.push_back(scored.position);
    for (const auto& scored : order) {
        if (kept.size() >= wanted) break;
        if (!required.count(scored.position)) kept.push_back(scored.position);
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

ShortlistDictionaryClient::ShortlistDictionaryClient(std::shared_ptr<const DictionaryClient> wrapping, int keeping)
    : wrapped_(std::move(wrapping))
    , limit_(keeping) {}

DictionaryEntry ShortlistDictionaryClient::lookup(std::string_view word) const {
    return lookup(word, std::nullopt);
}

DictionaryEntry ShortlistDictionaryClient::lookup(std::string_view word,
                                                  const std::optional<std::string>& context) const {
    return wrapped_->lookup(word, context).keepingBestSenses(limit_);
}

} // namespace quillmere
