/*
 * Ranks English words by their line in a frequency list and sorts them into bands by that rank.
 * Parsing fills a map from cleaned word to line number; a look-up normalizes the word, tries it
 * and its lemma forms, then repeats both without diacritics. The band and the unranked share both
 * rest on that look-up, so they agree on what counts as listed.
 */
#include "QuillmereCore/WordRarity.hpp"

#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/Tokenizer.hpp"
#include "QuillmereCore/detail/ResourceLines.hpp"

namespace quillmere {

namespace {

std::optional<std::int64_t> firstRank(const WordRarity::Table& table, const std::string& word) {
    if (auto found = table.find(word)) return found;
    // The first listed form wins, even if a later one has a better rank.
    for (const auto& form : Tokenizer::lemmaCandidates(word))
        if (auto found = table.find(form)) return found;
    return std::nullopt;
}

} // namespace

std::optional<WordRarity::Band> WordRarity::Band::fromRawValue(int raw) {
    switch (raw) {
    case everyday:
        return Band(everyday);
    case common:
        return Band(common);
    case uncommon:
        return Band(uncommon);
    default:
        return std::nullopt;
    }
}

std::string_view WordRarity::Band::title() const {
    switch (value_) {
    case everyday:
        return "Everyday";
    case common:
        return "Common";
    case uncommon:
        break;
    }
    return "Uncommon";
}

WordRarity::Table WordRarity::Table::parse(std::string_view text) {
    Table table;
    table.ranks.reserve(10000);
    std::int64_t number = 0;
    detail::forEachLine(text, [&](std::string_view line) {
        // Counted before the blank check, so a rank is a line's position among the lines received,
        // not a count of words.
        ++number;
        std::string word = text::lowercased(text::trimmedView(line, text::isWhitespaceOrNewline));
        // try_emplace leaves an existing entry alone, so a repeated word keeps its earlier, lower
        // number.
        if (!word.empty()) table.ranks.try_emplace(text::nfc(word), number);
    });
    return table;
}

WordRarity::Table WordRarity::Table::load(const std::optional<std::filesystem::path>& bundle) {
    auto contents = CoreResources::text("english-frequency", "txt", bundle);
    // Without the list the table is empty, and every word then counts as uncommon.
    if (!contents) return Table{};
    return parse(*contents);
}

// An exact match: the key must already be lowercased and in NFC, as the stored words are.
std::optional<std::int64_t> WordRarity::Table::find(std::string_view key) const {
    auto found = ranks.find(key);
    if (found == ranks.end()) return std::nullopt;
    return found->second;
}

std::optional<std::int64_t> WordRarity::Table::rank(std::string_view word) const {
    std::string w = Tokenizer::normalize(word);
    if (w.empty()) return std::nullopt;
    if (auto found = firstRank(*this, w)) return found;
    std::string folded = text::foldingDiacritics(w);
    // Folding changed nothing, so a second search would only repeat the first.
    if (folded == w) return std::nullopt;
    return firstRank(*this, folded);
}

WordRarity::Band WordRarity::Table::band(std::string_view word) const {
    auto found = rank(word);
    if (!found) return Band::uncommon;
    // Rank 1000 is still everyday and 1001 is common; uncommon means no rank at all.
    return *found <= 1000 ? Band::everyday : Band::common;
}

std::optional<double> WordRarity::Table::uncommonFraction(const std::vector<std::string>& words) const {
    if (words.empty()) return std::nullopt;
    std::size_t unranked = 0;
    // Repeated words count each time, and one that normalizes to nothing counts as unranked. One
    // unranked word in four gives 0.25.
    for (const auto& word : words)
        if (!rank(word)) ++unranked;
    return static_cast<double>(unranked) / static_cast<double>(words.size());
}

const WordRarity::Table& WordRarity::shared() {
    static const Table table = Table::load(CoreResources::bundle());
    return table;
}

} // namespace quillmere
