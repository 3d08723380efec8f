/*
 * Holds fixed facts about twelve study languages and five scripts in two constant tables read by
 * enum value. A stored or system code is first turned into a language; its row then gives the
 * name, voice and script, and the script's ranges judge whether a text could be written in that
 * language. The row order of both tables has to follow the enums in the header. Nothing changes
 * once the tables are built, so the calls need no particular order.
 */
#include "QuillmereCore/LearningLanguage.hpp"

#include "QuillmereCore/Text.hpp"

namespace quillmere {

namespace {

struct Facts {
    std::string_view code;
    std::string_view name;
    std::string_view speechLocale;
    bool hasAudioSource;
    bool usesLatinScript;
    Script::Value script;
};

// Indexed directly by LearningLanguage::Value: ru is 7, so its row has to stay at index 7. A
// language added to the enum needs its row at the same place here, and an entry in allCases() so
// that fromRawValue() can find it.
constexpr Facts facts[12] = {
    {"en", "English", "en-GB", true, true, Script::latin},
    {"es", "Spanish", "es-ES", true, true, Script::latin},
    {"fr", "French", "fr-FR", true, true, Script::latin},
    {"de", "German", "de-DE", true, true, Script::latin},
    {"it", "Italian", "it-IT", true, true, Script::latin},
    {"pt", "Portuguese", "pt-PT", false, true, Script::latin},
    {"nl", "Dutch", "nl-NL", false, true, Script::latin},
    {"ru", "Russian", "ru-RU", true, false, Script::cyrillic},
    // Latin is read aloud with the Italian voice.
    {"la", "Latin", "it-IT", false, true, Script::latin},
    {"ja", "Japanese", "ja-JP", true, false, Script::japanese},
    {"ko", "Korean", "ko-KR", true, false, Script::korean},
    {"zh", "Chinese", "zh-CN", true, false, Script::han},
};

} // namespace

const std::array<Script, 5>& Script::allCases() {
    static const std::array<Script, 5> all{latin, cyrillic, japanese, korean, han};
    return all;
}

const std::vector<Script::Range>& Script::blocks() const {
    // Rows follow Script::Value, from latin at 0 to han at 4. Korean takes two Han blocks besides
    // its own, so a Korean word written with Chinese characters fits as well.
    static const std::vector<Range> table[5] = {
        {{0x0041, 0x005A},
         {0x0061, 0x007A},
         {0x00C0, 0x00FF},
         {0x0100, 0x017F},
         {0x0180, 0x024F},
         {0x1E00, 0x1EFF}},
        {{0x0400, 0x04FF}, {0x0500, 0x052F}},
        {{0x3040, 0x309F},
         {0x30A0, 0x30FF},
         {0x31F0, 0x31FF},
         {0x3400, 0x4DBF},
         {0x4E00, 0x9FFF},
         {0xF900, 0xFAFF}},
        {{0x1100, 0x11FF}, {0x3130, 0x318F}, {0xAC00, 0xD7AF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}},
        {{0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}},
    };
    return table[value];
}

// Walks whole characters and stops at the first letter outside the blocks. For latin, "été 2"
// passes: é (U+00E9) and t lie in a range, while the space and the digit are skipped. "12" is
// refused because no letter was seen.
bool Script::fits(std::string_view text) const {
    const auto& ranges = blocks();
    bool sawLetter = false;
    bool fitting = true;
    text::CharacterWalker walker(text);
    for (std::size_t i = 0; i < text.size() && fitting;) {
        std::size_t end = walker.next(i);
        auto character = text.substr(i, end - i);
        i = end;
        if (!text::isLetterCharacter(character)) continue;
        sawLetter = true;
        text::forEachScalar(character, [&](char32_t c, std::size_t) {
            // The callback cannot end forEachScalar(), so once a scalar has failed it passes over
            // the rest of the character.
            if (!fitting || !text::isAlphabetic(c)) return;
            bool inside = false;
            for (const auto& [low, high] : ranges)
                if (c >= low && c <= high) inside = true;
            if (!inside) fitting = false;
        });
    }
    return fitting && sawLetter;
}

const std::array<LearningLanguage, 12>& LearningLanguage::allCases() {
    static const std::array<LearningLanguage, 12> all{en, es, fr, de, it, pt, nl, ru, la, ja, ko, zh};
    return all;
}

std::optional<LearningLanguage> LearningLanguage::fromRawValue(std::string_view rawValue) {
    for (auto language : allCases())
        if (language.code() == rawValue) return language;
    return std::nullopt;
}

// "pt-BR" is cut to "pt", and "EN" is lowercased before the exact match. A lone "-" has no piece,
// stays whole, matches no code and ends as English.
LearningLanguage LearningLanguage::named(const std::optional<std::string>& code) {
    if (!code) return en;
    std::string_view whole = *code;
    std::string_view first = whole;
    // The first non-empty piece between hyphens; none at all means the whole text.
    std::size_t start = whole.find_first_not_of('-');
    if (start != std::string_view::npos) {
        std::size_t end = whole.find('-', start);
        first = whole.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    }
    return fromRawValue(text::lowercased(first)).value_or(en);
}

std::string_view LearningLanguage::code() const {
    return facts[value].code;
}
std::string_view LearningLanguage::name() const {
    return facts[value].name;
}
std::string_view LearningLanguage::speechLocale() const {
    return facts[value].speechLocale;
}
bool LearningLanguage::hasAudioSource() const {
    return facts[value].hasAudioSource;
}
bool LearningLanguage::usesLatinScript() const {
    return facts[value].usesLatinScript;
}
Script LearningLanguage::script() const {
    return facts[value].script;
}

} // namespace quillmere
