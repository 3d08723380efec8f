#include "QuillmereCore/SentenceExtractor.hpp"

#include <algorithm>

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

    for (const auto& candidate : sentences(trimmed)) {
        std::string probe = spaced(Tokenizer::normalize(candidate));
        for (const auto& [length, form] : byLength)
            if (text::containsCharacters(probe, spaced(form))) return clamp(candidate, limit);
    }
    std::string whole = Tokenizer::normalize(trimmed);
    for (const auto& [length, form] : byLength)
        if (text::containsCharacters(whole, form)) return clamp(trimmed, limit);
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
