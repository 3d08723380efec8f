// Reads arbitrary bytes as an answer of the free dictionary, Wiktionary or the definition server (the first
// byte picks which). Only DictionaryError may come out, and an entry that comes back has senses whose ids
// follow the headword, and no text holding a NUL.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "QuillmereCore/AIDictionaryClient.hpp"
#include "QuillmereCore/LiveDictionaryClient.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/WiktionaryClient.hpp"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::optional<DictionaryEntry> entry;
    try {
        switch (data[0] % 3) {
        case 0:
            entry = LiveDictionaryClient::entry(answer);
            break;
        case 1:
            entry = WiktionaryClient::entry(answer, LearningLanguage::en, "word", "https://en.wiktionary.org");
            break;
        default:
            entry = AIDictionaryClient::entry(answer, "word");
            break;
        }
    } catch (const DictionaryError& error) {
        if (error.kind != DictionaryError::Kind::decoding) std::abort();
        return 0;
    }
    if (!entry) return 0;
    if (entry->senses.empty()) std::abort();
    const std::string prefix = text::lowercased(entry->headword) + "#";
    for (std::size_t i = 0; i < entry->senses.size(); ++i)
        if (entry->senses[i].id != prefix + std::to_string(i) || entry->senses[i].definition.empty()) std::abort();
    auto clean = [](const std::string& text) {
        if (text.find('\0') != std::string::npos) std::abort();
    };
    clean(entry->headword);
    if (entry->phonetic) clean(*entry->phonetic);
    for (const auto& sense : entry->senses) {
        for (const auto* text : {&sense.partOfSpeech, &sense.definition})
            clean(*text);
        for (const auto* text : {&sense.example, &sense.note})
            if (*text) clean(**text);
        for (const auto& text : sense.synonyms)
            clean(text);
        for (const auto& text : sense.antonyms)
            clean(text);
    }
    return 0;
}
