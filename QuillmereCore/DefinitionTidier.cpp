#include "QuillmereCore/DefinitionTidier.hpp"

#include <algorithm>
#include <utility>

#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/detail/TextPieces.hpp"

namespace quillmere {

namespace {

// A longer parenthesis is prose, not a label group.
constexpr std::size_t longestLabelGroup = 40;

bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, const std::string& y) { return text::canonicallyEqual(x, y); });
}

bool endsASentence(std::string_view text) {
    for (std::string_view end : {".", "!", "?", "\u2026"})
        if (text::hasCharacterSuffix(text, end)) return true;
    return false;
}

std::string_view trimmingLeadingWhitespace(std::string_view text) {
    const auto trimmed = text::trimmedView(text, text::isWhitespaceOrNewline);
    return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

} // namespace

const std::set<std::string>& DefinitionTidier::grammatical() {
    static const std::set<std::string> labels{
        "transitive", "intransitive", "ditransitive", "ambitransitive", "reflexive",    "countable",
        "uncountable", "attributive", "predicative",  "singular",       "plural",       "singular only",
        "plural only", "auxiliary",   "modal",        "copulative",     "impersonal"};
    return labels;
}

std::vector<std::string> DefinitionTidier::Tidied::warnings() const {
    const auto& grammar = grammatical();
    std::vector<std::string> found;
    for (const auto& label : labels)
        if (!grammar.count(text::nfc(text::lowercased(label)))) found.push_back(label);
    return found;
}

bool DefinitionTidier::Tidied::operator==(const Tidied& other) const {
    return text::canonicallyEqual(definition, other.definition) && sameTexts(labels, other.labels) &&
           wasShortened == other.wasShortened;
}

bool DefinitionTidier::Stripped::operator==(const Stripped& other) const {
    return text::canonicallyEqual(body, other.body) && sameTexts(labels, other.labels);
}

DefinitionTidier::Stripped DefinitionTidier::stripLeadingLabels(std::string_view text) {
    Stripped stripped;
    std::string_view rest = text;
    while (text::hasCharacterPrefix(rest, "(")) {
        const auto close = text::findCharacters(rest, ")");
        if (close == std::string_view::npos) break;
        const std::string_view group = rest.substr(1, close - 1);
        if (text::characterCount(group) > longestLabelGroup || text::containsCharacters(group, ".")) break;
        detail::forEachPiece(group, ",", [&](std::string_view piece) {
            std::string label = text::trimmingSpacesAndTabs(piece);
            if (!label.empty()) stripped.labels.push_back(std::move(label));
        });
        rest = trimmingLeadingWhitespace(rest.substr(close + 1));
    }
    stripped.body = std::string(rest);
    return stripped;
}

std::vector<std::string> DefinitionTidier::splitClauses(std::string_view text) {
    std::vector<std::string> clauses;
    detail::forEachPiece(text, ";", [&](std::string_view piece) {
        std::string_view clause = text::trimmedView(piece, text::isSpaceOrTab);
        while (text::hasCharacterSuffix(clause, ".")) clause.remove_suffix(1);
        clause = text::trimmedView(clause, text::isSpaceOrTab);
        if (!clause.empty()) clauses.emplace_back(clause);
    });
    return clauses;
}

DefinitionTidier::Tidied DefinitionTidier::tidy(std::string_view text, int limit) {
    const std::string trimmed = text::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) return {"", {}, false};
    auto [body, labels] = stripLeadingLabels(trimmed);
    const auto clauses = splitClauses(body);
    // Nothing but labels: the text stays as it was, and its labels are not reported a second time.
    if (clauses.empty()) return {trimmed, {}, false};

    std::string joined = clauses.front();
    std::size_t kept = 1;
    long total = static_cast<long>(text::characterCount(clauses.front())) + 2;
    for (std::size_t i = 1; i < clauses.size() && i < static_cast<std::size_t>(maximumClauses); ++i) {
        const auto length = static_cast<long>(text::characterCount(clauses[i]));
        if (total + length > limit) break;
        joined += "; ";
        joined += clauses[i];
        total += length + 2;
        ++kept;
    }
    if (!endsASentence(joined)) joined += ".";
    const bool shortened = kept < clauses.size() || !labels.empty();
    return {std::move(joined), std::move(labels), shortened};
}

std::string DefinitionTidier::short_(std::string_view text) {
    return tidy(text, comfortable).definition;
}

ConciseDictionaryClient::ConciseDictionaryClient(std::shared_ptr<const DictionaryClient> wrapping, int limit)
    : wrapped_(std::move(wrapping))
    , limit_(limit) {}

DictionaryEntry ConciseDictionaryClient::lookup(std::string_view word) const {
    return lookup(word, std::nullopt);
}

DictionaryEntry ConciseDictionaryClient::lookup(std::string_view word,
                                                const std::optional<std::string>& context) const {
    DictionaryEntry entry = wrapped_->lookup(word, context);
    for (auto& sense : entry.senses) {
        auto tidied = DefinitionTidier::tidy(sense.definition, limit_);
        if (tidied.definition.empty()) continue;
        const auto warnings = tidied.warnings();
        if (warnings.empty()) {
            sense.definition = std::move(tidied.definition);
            continue;
        }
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
