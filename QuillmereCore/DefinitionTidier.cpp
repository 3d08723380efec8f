/*
 * Shortens dictionary definitions for display. A text is trimmed, its leading label groups are
 * peeled off, the rest is cut into clauses, and the first few clauses that fit the limit are
 * joined again. The intermediate pieces are views into the caller's text, and strings are built
 * only for the labels and the result. The wrapping client runs this over each sense it receives
 * and puts the non-grammatical labels back in front.
 */
#include "QuillmereCore/DefinitionTidier.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/detail/DictionaryText.hpp"
#include "QuillmereCore/detail/SameText.hpp"

namespace quillmere {

using detail::sameTexts;

namespace {

// A longer parenthesis is prose, not a label group.
constexpr std::size_t longestLabelGroup = 40;

bool endsASentence(std::string_view text) {
    if (text.empty()) return false;
    // A cheap look at the last byte first ("\u2026" ends in 0xA6).
    const char last = text.back();
    if (last != '.' && last != '!' && last != '?' && last != '\xA6') return false;
    for (std::string_view end : {".", "!", "?", "\u2026"})
        if (text::hasCharacterSuffix(text, end)) return true;
    return false;
}

// Only the start of the trimmed view is used, so whitespace at the end of the text stays. The
// pointer difference relies on that view pointing into the same text.
std::string_view trimmingLeadingWhitespace(std::string_view text) {
    const auto trimmed = text::trimmedView(text, text::isWhitespaceOrNewline);
    return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// A carriage return is excluded because CR LF is two bytes but one grapheme, which would make byte
// counts differ from character counts.
bool isSimple(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; });
}

// Strips the leading label groups of a trimmed text into labels and gives the rest, a view into text.
std::string_view stripLabels(std::string_view text, std::vector<std::string>& labels) {
    std::string_view rest = text;
    // Goes round once per group, so "(informal) (rare) text" loses both. The first group that is
    // unclosed, too long or contains a full stop ends the loop and stays in the body with
    // everything after it.
    while (!rest.empty() && rest.front() == '(' && text::hasCharacterPrefix(rest, "(")) {
        const auto close = text::findCharacters(rest, ")");
        if (close == std::string_view::npos) break;
        const std::string_view group = rest.substr(1, close - 1);
        if (text::characterCount(group) > longestLabelGroup || text::containsCharacters(group, ".")) break;
        detail::forEachPiece(group, ",", [&](std::string_view piece) {
            // Empty pieces give no label, so "(informal, )" adds one label and "()" adds none,
            // though both groups are removed.
            const auto label = text::trimmedView(piece, text::isSpaceOrTab);
            if (!label.empty()) labels.emplace_back(label);
        });
        rest = trimmingLeadingWhitespace(rest.substr(close + 1));
    }
    return rest;
}

// Calls body with each clause: pieces between semicolons, trimmed of spaces and tabs and of trailing full
// stops, empty ones skipped.
template <typename Body> void forEachClause(std::string_view text, Body&& body) {
    detail::forEachPiece(text, ";", [&](std::string_view piece) {
        std::string_view clause = text::trimmedView(piece, text::isSpaceOrTab);
        // Removes stops one at a time, so an ellipsis typed as three full stops goes completely.
        while (!clause.empty() && clause.back() == '.' && text::hasCharacterSuffix(clause, "."))
            clause.remove_suffix(1);
        // Dropping a stop can expose a space, as in "a small dog .", so the clause is trimmed a
        // second time.
        clause = text::trimmedView(clause, text::isSpaceOrTab);
        if (!clause.empty()) body(clause);
    });
}

} // namespace

// Entries must be lower case, because warnings looks labels up by their lower-cased form. A label
// missing from this set is treated as a usage warning.
const std::set<std::string>& DefinitionTidier::grammatical() {
    static const std::set<std::string> labels{
        "transitive",  "intransitive", "ditransitive", "ambitransitive", "reflexive", "countable",
        "uncountable", "attributive",  "predicative",  "singular",       "plural",    "singular only",
        "plural only", "auxiliary",    "modal",        "copulative",     "impersonal"};
    return labels;
}

std::vector<std::string> DefinitionTidier::Tidied::warnings() const {
    const auto& grammar = grammatical();
    std::vector<std::string> found;
    for (const auto& label : labels)
        if (!grammar.count(detail::lowerNFC(label))) found.push_back(label);
    return found;
}

bool DefinitionTidier::Tidied::operator==(const Tidied& other) const {
    return text::canonicallyEqual(definition, other.definition) && sameTexts(labels, other.labels) &&
           wasShortened == other.wasShortened;
}

bool DefinitionTidier::Stripped::operator==(const Stripped& other) const {
    return text::canonicallyEqual(body, other.body) && sameTexts(labels, other.labels);
}

// The body is copied out of the view, so the result may outlive the text passed in.
DefinitionTidier::Stripped DefinitionTidier::stripLeadingLabels(std::string_view text) {
    Stripped stripped;
    stripped.body = std::string(stripLabels(text, stripped.labels));
    return stripped;
}

std::vector<std::string> DefinitionTidier::splitClauses(std::string_view text) {
    std::vector<std::string> clauses;
    forEachClause(text, [&](std::string_view clause) { clauses.emplace_back(clause); });
    return clauses;
}

DefinitionTidier::Tidied DefinitionTidier::tidy(std::string_view text, int limit) {
    const std::string_view trimmed = text::trimmedView(text, text::isWhitespaceOrNewline);
    if (trimmed.empty()) return {"", {}, false};
    std::vector<std::string> labels;
    const std::string_view body = stripLabels(trimmed, labels);
    // Holds views into text for the first maximumClauses clauses only, while found goes on
    // counting the rest so that dropped clauses can be noticed below.
    std::array<std::string_view, maximumClauses> first;
    std::size_t found = 0;
    forEachClause(body, [&](std::string_view clause) {
        if (found < first.size()) first[found] = clause;
        ++found;
    });
    // Nothing but labels: the text stays as it was, and its labels are not reported a second time.
    if (found == 0) return {std::string(trimmed), {}, false};

    // Every byte is a character in plain ASCII, so lengths need no grapheme walk there.
    const bool simple = isSimple(body);
    auto length = [simple](std::string_view clause) {
        return static_cast<long>(simple ? clause.size() : text::characterCount(clause));
    };
    std::string joined(first[0]);
    std::size_t kept = 1;
    // Each clause costs its length plus 2 for the "; " after it. With lengths 10 and 9 the sum is
    // 10 + 2 + 9 = 21, so a limit of 21 keeps both and a limit of 20 keeps one. The first clause
    // is kept whatever its length, and a full stop added at the end is not counted.
    long total = length(first[0]) + 2;
    for (std::size_t i = 1; i < std::min(found, first.size()); ++i) {
        const long clauseLength = length(first[i]);
        // Stops at the first clause that doesn't fit, so a shorter later one never jumps ahead and
        // leaves a gap in the meaning.
        if (total + clauseLength > limit) break;
        joined += "; ";
        joined += first[i];
        total += clauseLength + 2;
        ++kept;
    }
    if (!endsASentence(joined)) joined += ".";
    // Counts removed labels as shortening too, even when every clause was kept.
    const bool shortened = kept < found || !labels.empty();
    return {std::move(joined), std::move(labels), shortened};
}

std::string DefinitionTidier::short_(std::string_view text) {
    return tidy(text, comfortable).definition;
}

ConciseDictionaryClient::ConciseDictionaryClient(std::shared_ptr<const DictionaryClient> wrapping, int limit)
    : wrapped_(std::move(wrapping))
    , limit_(limit) {}

// Goes through the overload with context, so both lookups tidy in the same way.
DictionaryEntry ConciseDictionaryClient::lookup(std::string_view word) const {
    return lookup(word, std::nullopt);
}

DictionaryEntry ConciseDictionaryClient::lookup(std::string_view word,
                                                const std::optional<std::string>& context) const {
    DictionaryEntry entry = wrapped_->lookup(word, context);
    for (auto& sense : entry.senses) {
        auto tidied = DefinitionTidier::tidy(sense.definition, limit_);
        // A blank definition tidies to nothing, and the sense then keeps its text as it came.
        if (tidied.definition.empty()) continue;
        const auto warnings = tidied.warnings();
        if (warnings.empty()) {
            sense.definition = std::move(tidied.definition);
            continue;
        }
        // Only non-grammatical labels return to the text, joined into a single group: "(informal,
        // transitive) to run" becomes "(informal) to run."
        std::string shown = "(";
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            if (i > 0) shown += ", ";
            shown += warnings[i];
        }
        sense.definition = shown + ") " + tidied.definition;
    }
    return entry;
}

} // namespace quillmere
