#include "QuillmereCore/SentenceExtractor.hpp"

#include <algorithm>
#include <optional>

#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/Tokenizer.hpp"

namespace quillmere {

namespace {

std::string spaced(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back(' ');
    out.append(text);
    out.push_back(' ');
    return out;
}

// The normalised words of a form, when the form is nothing but those words joined by single spaces;
// nothing for a form such as "c++", which only the spaced probe can find.
std::vector<std::string> formWords(const std::string& form) {
    std::vector<std::string> words;
    std::string joined;
    for (const auto& word : Tokenizer::words(form)) {
        words.push_back(Tokenizer::normalize(word));
        if (!joined.empty()) joined += ' ';
        joined += words.back();
    }
    if (joined != form) return {};
    return words;
}

bool isBlank(std::string_view text) {
    return text::trimmedView(text, text::isWhitespaceOrNewline).empty();
}

// Where the words stand in text as whole word tokens (normalised, so "cat," and "cat's" hold "cat"),
// consecutive and apart by white space only.
std::optional<TextRange> findWords(const std::vector<WordToken>& tokens, const std::vector<std::string>& words) {
    if (words.empty()) return std::nullopt;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        std::size_t k = i;
        std::size_t matched = 0;
        while (k < tokens.size() && matched < words.size()) {
            if (!tokens[k].isWord || Tokenizer::normalize(tokens[k].text) != words[matched]) break;
            ++matched;
            if (matched == words.size()) return TextRange{tokens[i].range.lowerBound, tokens[k].range.upperBound};
            if (k + 2 >= tokens.size() || !isBlank(tokens[k + 1].text)) break;
            k += 2;
        }
    }
    return std::nullopt;
}

// The first place where form stands in text lowercased character by character: where the looser net
// (a form inside a longer word, or followed by punctuation) caught it.
std::optional<TextRange> locate(std::string_view text, std::string_view form) {
    std::string lowered;
    std::vector<std::size_t> origin;
    text::CharacterWalker walker(text);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t next = walker.next(i);
        std::string character = text::nfc(text::lowercased(text.substr(i, next - i)));
        lowered += character;
        origin.insert(origin.end(), character.size(), i);
        i = next;
    }
    std::size_t at = text::findCharacters(lowered, form);
    if (at == std::string::npos || form.empty()) return std::nullopt;
    std::size_t last = origin[at + form.size() - 1];
    return TextRange{origin[at], walker.next(last)};
}

// clamp(), but the kept window always holds `word`: centred on it when the plain clamp would cut it off.
std::string clampAround(std::string_view sentence, std::optional<TextRange> word, std::size_t limit) {
    std::string clamped = SentenceExtractor::clamp(sentence, limit);
    if (!word || clamped == sentence || limit < 2) return clamped;
    // Where clamp() cut: at the last space of its first `limit` characters.
    std::string_view prefix = text::characterPrefix(sentence, limit);
    std::size_t space = text::findLastCharacters(prefix, " ");
    if (word->upperBound <= (space == std::string_view::npos ? prefix.size() : space)) return clamped;

    std::vector<std::size_t> bounds = text::characterBoundaries(sentence);
    const std::size_t count = bounds.size() - 1;
    auto index = [&](std::size_t offset) {
        return static_cast<std::size_t>(std::lower_bound(bounds.begin(), bounds.end(), offset) - bounds.begin());
    };
    std::size_t wordBegin = index(word->lowerBound);
    std::size_t wordEnd = std::max(index(word->upperBound), wordBegin + 1);
    // One character goes to the leading "…", so that at most limit + 1 characters come out, as from clamp().
    const std::size_t budget = limit - 1;
    std::size_t centre = (wordBegin + wordEnd) / 2;
    std::size_t begin = centre > budget / 2 ? centre - budget / 2 : 0;
    std::size_t end = std::min(count, begin + budget);
    begin = end > budget ? end - budget : 0;
    if (wordEnd - wordBegin > budget) {
        begin = wordBegin;
        end = std::min(count, begin + budget);
    }
    // Whole words at both edges, where a space outside the word allows.
    for (std::size_t k = begin; begin > 0 && k < wordBegin; ++k) {
        if (sentence.substr(bounds[k], bounds[k + 1] - bounds[k]) == " ") {
            begin = k + 1;
            break;
        }
    }
    for (std::size_t k = end; end < count && k > wordEnd; --k) {
        if (sentence.substr(bounds[k - 1], bounds[k] - bounds[k - 1]) == " ") {
            end = k - 1;
            break;
        }
    }
    std::string core = text::trimmingWhitespaceAndNewlines(sentence.substr(bounds[begin], bounds[end] - bounds[begin]));
    std::string out = begin > 0 ? "\xE2\x80\xA6" : "";
    out += text::trimmingScalars(core, {U',', U';', U':', U'-', 0x2014, U' '});
    if (end < count) out += "\xE2\x80\xA6";
    return out;
}

} // namespace

std::vector<std::string> SentenceExtractor::sentences(std::string_view in) {
    std::vector<std::string> out;
    for (auto piece : text::sentenceBreaks(in)) {
        std::string trimmed = text::trimmingWhitespaceAndNewlines(piece);
        if (!trimmed.empty()) out.push_back(std::move(trimmed));
    }
    if (out.empty()) out.emplace_back(in);
    return out;
}

std::optional<std::string> SentenceExtractor::sentence(std::string_view containing, std::string_view in) {
    std::string trimmed = text::trimmingWhitespaceAndNewlines(in);
    if (trimmed.empty()) return std::nullopt;
    std::string word = Tokenizer::normalize(containing);
    if (word.empty()) return std::nullopt;

    std::vector<std::string> forms{word};
    for (auto& candidate : Tokenizer::lemmaCandidates(word))
        forms.push_back(std::move(candidate));
    // An empty form would match everywhere; it names no word.
    forms.erase(std::remove(forms.begin(), forms.end(), std::string()), forms.end());
    std::vector<std::pair<std::size_t, std::string>> byLength;
    for (auto& form : forms)
        byLength.emplace_back(text::characterCount(form), std::move(form));
    std::stable_sort(byLength.begin(), byLength.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });

    std::vector<std::vector<std::string>> wordsOf;
    for (const auto& [length, form] : byLength)
        wordsOf.push_back(formWords(form));

    // First pass: a form standing as whole words, compared as normalised word tokens, or as a
    // space-separated piece of the normalised sentence.
    for (const auto& candidate : sentences(trimmed)) {
        std::string probe = spaced(Tokenizer::normalize(candidate));
        std::vector<WordToken> tokens = Tokenizer::tokenize(candidate);
        for (std::size_t f = 0; f < byLength.size(); ++f) {
            const std::string& form = byLength[f].second;
            if (auto found = findWords(tokens, wordsOf[f])) return clampAround(candidate, found, limit);
            if (text::containsCharacters(probe, spaced(form)))
                return clampAround(candidate, locate(candidate, form), limit);
        }
    }
    // Second pass: a form anywhere, inside a longer word too; the window kept is centred on it.
    std::string whole = Tokenizer::normalize(trimmed);
    for (const auto& [length, form] : byLength)
        if (text::containsCharacters(whole, form)) return clampAround(trimmed, locate(trimmed, form), limit);
    return std::nullopt;
}

std::string SentenceExtractor::clamp(std::string_view sentence, std::size_t to) {
    std::string_view prefix = text::characterPrefix(sentence, to);
    if (prefix.size() == sentence.size()) return std::string(sentence);
    std::size_t space = text::findLastCharacters(prefix, " ");
    if (space != std::string_view::npos) prefix = prefix.substr(0, space);
    std::string cut = text::trimmingWhitespaceAndNewlines(prefix);
    std::string out(text::trimmingScalars(cut, {U',', U';', U':', U'-', 0x2014, U' '}));
    out += "\xE2\x80\xA6";
    return out;
}

} // namespace quillmere
