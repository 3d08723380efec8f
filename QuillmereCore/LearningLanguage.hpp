#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere {

// A writing system: ranges of Unicode scalars its letters come from.
struct Script {
    enum Value : std::uint8_t { latin, cyrillic, japanese, korean, han };
    using Range = std::pair<char32_t, char32_t>; // inclusive bounds

    constexpr Script(Value value)
        : value(value) {}
    friend constexpr bool operator==(Script a, Script b) { return a.value == b.value; }

    static const std::array<Script, 5>& allCases();
    const std::vector<Range>& blocks() const;
    // True when the text holds at least one letter and every alphabetic scalar of its letters lies in a
    // block. Marks, digits and punctuation are not tested.
    bool fits(std::string_view text) const;

    Value value;
};

// A language a learner can study; its code is its stored form.
struct LearningLanguage {
    enum Value : std::uint8_t {
        en,
        es,
        fr,
        de,
        it,
        pt,
        nl,
        ru,
        la,
        ja,
        ko,
        zh,
        english = en,
        spanish = es,
        french = fr,
        german = de,
        italian = it,
        portuguese = pt,
        dutch = nl,
        russian = ru,
        latin = la,
        japanese = ja,
        korean = ko,
        chinese = zh,
    };

    constexpr LearningLanguage(Value value)
        : value(value) {}
    friend constexpr bool operator==(LearningLanguage a, LearningLanguage b) { return a.value == b.value; }

    static const std::array<LearningLanguage, 12>& allCases();
    // The language whose code is exactly rawValue.
    static std::optional<LearningLanguage> fromRawValue(std::string_view rawValue);
    // A stored or system code ("pt-BR", "EN"); anything unknown or absent is English.
    static LearningLanguage named(const std::optional<std::string>& code);

    std::string rawValue() const { return std::string(code()); }
    std::string_view code() const;
    std::string_view id() const { return code(); }
    std::string_view name() const;
    std::string_view speechLocale() const;
    bool hasAudioSource() const;
    bool usesLatinScript() const;
    bool usesEnglishLemmaRules() const { return value == en; }
    Script script() const;
    bool couldBeWritten(std::string_view text) const { return script().fits(text); }

    Value value;
};

} // namespace quillmere

template <> struct std::hash<quillmere::LearningLanguage> {
    std::size_t operator()(quillmere::LearningLanguage language) const noexcept {
        return std::hash<std::string_view>()(language.code());
    }
};
