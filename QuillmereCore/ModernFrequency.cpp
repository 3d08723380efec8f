/*
 * Turns a ranked word list into a table and tells how common a word is. load reads the bundled
 * text, parse gives each word its line's number, and shared keeps one table for the process. A
 * question enters through rank, which normalises the word and takes the best rank among it and its
 * lemma candidates; isCommonplace compares that rank with the cutoff.
 */
#include "QuillmereCore/ModernFrequency.hpp"

#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/Tokenizer.hpp"
#include "QuillmereCore/detail/ResourceLines.hpp"

namespace quillmere {

namespace {

bool isASCIISpace(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Trims white space and newlines; most lines need no work, so ASCII ends skip the scalar walk.
std::string_view trimmedLine(std::string_view line) {
    // front() and back() need at least one character, so the line passed in must not be empty.
    auto first = static_cast<unsigned char>(line.front());
    auto last = static_cast<unsigned char>(line.back());
    if (first < 0x80 && last < 0x80 && !isASCIISpace(first) && !isASCIISpace(last)) return line;
    return text::trimmedView(line, text::isWhitespaceOrNewline);
}

std::optional<std::int32_t> bestRank(const ModernFrequency::Table& table, const std::string& word) {
    std::optional<std::int32_t> best = table.find(word);
    for (const auto& form : Tokenizer::lemmaCandidates(word)) {
        auto found = table.find(form);
        // A lower number is commoner: a word ranked 900 with a base form ranked 120 gives 120.
        if (found && (!best || *found < *best)) best = found;
    }
    return best;
}

} // namespace

ModernFrequency::Table ModernFrequency::Table::parse(std::string_view text) {
    Table table;
    table.ranks.reserve(static_cast<std::size_t>(depth));
    std::int32_t number = 0;
    detail::forEachLine(text, [&](std::string_view line) {
        ++number;
        std::string_view word = trimmedLine(line);
        if (!word.empty()) table.ranks.try_emplace(text::nfc(word), number);
    });
    return table;
}

ModernFrequency::Table ModernFrequency::Table::load(const std::optional<std::filesystem::path>& bundle) {
    auto contents = CoreResources::text("modern-frequency", "txt", bundle);
    if (!contents) return Table{};
    return parse(*contents);
}

std::optional<std::int32_t> ModernFrequency::Table::find(std::string_view key) const {
    auto found = ranks.find(key);
    if (found == ranks.end()) return std::nullopt;
    return found->second;
}

std::optional<std::int32_t> ModernFrequency::Table::rank(std::string_view word) const {
    if (ranks.empty()) return std::nullopt;
    std::string w = Tokenizer::normalize(word);
    if (w.empty()) return std::nullopt;
    if (auto best = bestRank(*this, w)) return best;
    std::string folded = text::foldingDiacritics(w);
    // Folding changed nothing, so a second search would only repeat the first.
    if (folded == w) return std::nullopt;
    return bestRank(*this, folded);
}

bool ModernFrequency::Table::isCommonplace(std::string_view word) const {
    auto found = rank(word);
    return found && *found <= commonplaceCutoff;
}

bool ModernFrequency::Table::isLoaded() const {
    return ranks.size() > 125000;
}

const ModernFrequency::Table& ModernFrequency::shared() {
    // A function-local static is initialised once, even when several threads arrive together.
    static const Table table = Table::load(CoreResources::bundle());
    return table;
}

} // namespace quillmere
