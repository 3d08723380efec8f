/*
 * Chooses a sense by counting the distinct content words a sentence shares with each sense's
 * definition, example and synonyms. The headword's candidate forms are left out on both sides, so
 * a sense gains nothing by repeating the word that was looked up. The result is a position in the
 * given list, or nothing when there is no real choice or too little overlap.
 */
#include "QuillmereCore/ContextualSensePicker.hpp"

#include <set>

#include "QuillmereCore/DistractorPicker.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/Tokenizer.hpp"
#include "QuillmereCore/detail/DictionaryText.hpp"

namespace quillmere {

std::optional<int> ContextualSensePicker::index(const std::vector<DictionarySense>& in,
                                                const std::optional<std::string>& sentence,
                                                std::string_view headword) {
    if (in.size() < 2 || !sentence || sentence->empty()) return std::nullopt;

    std::set<std::string> forms;
    for (const auto& form : Tokenizer::lemmaCandidates(Tokenizer::normalize(headword)))
        forms.insert(detail::lowerNFC(form));

    auto context = DistractorPicker::contentWords(*sentence);
    for (const auto& form : forms)
        context.erase(form);
    // The overlap can't exceed the size of context, so scanning the senses would be pointless
    // here.
    if (context.size() < minimumOverlap) return std::nullopt;

    std::optional<int> candidate;
    std::size_t best = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto& sense = in[i];
        auto words = DistractorPicker::contentWords(sense.definition);
        if (sense.example) words.merge(DistractorPicker::contentWords(*sense.example));
        for (const auto& synonym : sense.synonyms)
            words.merge(DistractorPicker::contentWords(synonym));
        std::size_t overlap = 0;
        for (const auto& word : words)
            if (!forms.count(word) && context.count(word)) ++overlap;
        // Strictly greater, so the earlier sense wins a tie: overlaps of 2, 3 and 3 give index 1.
        if (overlap > best) {
            best = overlap;
            candidate = static_cast<int>(i);
        }
    }
    if (best < minimumOverlap) return std::nullopt;
    return candidate;
}

} // namespace quillmere
