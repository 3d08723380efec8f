/*
 * Turns a text list of words and book counts into a table, and answers in what share of the books
 * a word occurs. Parsing stores keys in NFC and skips data lines it cannot read. A query
 * normalises its word, takes the largest count among the word and its base forms, and divides it
 * by the corpus size. A missing list yields an empty table, for which spread() returns none. The
 * shared table is built on first use and stays constant.
 */
#include "QuillmereCore/LiteraryFrequency.hpp"

#include "QuillmereCore/Numbers.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/Tokenizer.hpp"
#include "QuillmereCore/detail/ResourceLines.hpp"

#include <limits>
#include <vector>

namespace quillmere {

namespace {

// Empty pieces are dropped, so two spaces between word and count still give two pieces. After the
// last piece start becomes size() + 1, which ends the loop.
std::vector<std::string_view> piecesBetween(std::string_view line, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t end = line.find(separator, start);
        if (end == std::string_view::npos) end = line.size();
        if (end > start) pieces.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Takes the largest count rather than a sum, since one book may hold several forms and would be
// counted twice. If the word has 12 and a base form 40, the result is 40.
std::optional<std::int32_t> largestCount(const LiteraryFrequency::Table& table, const std::string& word) {
    std::optional<std::int32_t> best = table.find(word);
    for (const auto& form : Tokenizer::lemmaCandidates(word)) {
        auto found = table.find(form);
        if (found && *found > best.value_or(0)) best = found;
    }
    return best;
}

} // namespace

LiteraryFrequency::Table LiteraryFrequency::Table::parse(std::string_view text) {
    Table table;
    table.counts.reserve(80000);
    detail::forEachLine(text, [&](std::string_view raw) {
        // Trimmed like the other lists' lines, so that CR LF line ends read as LF.
        std::string_view line = text::trimmedView(raw, text::isWhitespaceOrNewline);
        if (line.empty()) return;
        if (line.front() == '#') {
            auto pieces = piecesBetween(line, '=');
            // "# books=120" splits into "# books" and "120", giving 120. The last "#" line
            // decides, and one without a number leaves 0, for which spread() returns none.
            table.books = pieces.empty() ? 0 : numbers::integer<std::int64_t>(pieces.back()).value_or(0);
            return;
        }
        auto pieces = piecesBetween(line, ' ');
        if (pieces.size() != 2) return;
        auto count = numbers::integer<std::int32_t>(pieces[1]);
        // A repeated word keeps its last count.
        if (count) table.counts.insert_or_assign(text::nfc(pieces[0]), *count);
    });
    return table;
}

LiteraryFrequency::Table LiteraryFrequency::Table::load(const std::optional<std::filesystem::path>& bundle) {
    auto contents = CoreResources::text("literary-spread", "txt", bundle);
    if (!contents) return Table{};
    return parse(*contents);
}

std::optional<std::int32_t> LiteraryFrequency::Table::find(std::string_view key) const {
    auto found = counts.find(key);
    if (found == counts.end()) return std::nullopt;
    return found->second;
}

std::optional<double> LiteraryFrequency::Table::spread(std::string_view word) const {
    if (books < 1) return std::nullopt;
    std::string w = Tokenizer::normalize(word);
    if (w.empty()) return std::nullopt;
    auto best = largestCount(*this, w);
    if (!best) {
        // Reached only when neither the word nor a base form has a count, so an accented key wins
        // over its plain spelling. Folding that changes nothing would repeat a failed search.
        std::string folded = text::foldingDiacritics(w);
        if (folded == w) return std::nullopt;
        best = find(folded);
        if (!best) return std::nullopt;
    }
    return static_cast<double>(*best) / static_cast<double>(books);
}

const LiteraryFrequency::Table& LiteraryFrequency::table() {
    static const Table table = Table::load(CoreResources::bundle());
    return table;
}

} // namespace quillmere
