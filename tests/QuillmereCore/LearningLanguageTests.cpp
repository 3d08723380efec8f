/*
 * Pins the fixed table of learning languages and the scripts they are written in. Language codes
 * are read in two ways: named accepts loose tags and falls back to English, while fromRawValue
 * takes exact codes and can return nothing. The last test covers the check whether a text fits a
 * script, directly and through a language.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "QuillmereCore/LearningLanguage.hpp"

using quillmere::LearningLanguage;
using quillmere::Script;

TEST(LearningLanguage, TwelveLanguagesInOrderWithTheirFacts) {
    // Joining the codes into one string checks their number, order and spelling in a single
    // comparison.
    std::string codes;
    for (auto language : LearningLanguage::allCases())
        codes += std::string(language.code()) + " ";
    EXPECT_EQ(codes, "en es fr de it pt nl ru la ja ko zh ");
    LearningLanguage latin = LearningLanguage::latin;
    EXPECT_EQ(latin.name(), "Latin");
    EXPECT_EQ(latin.speechLocale(), "it-IT");
    EXPECT_FALSE(latin.hasAudioSource());
    EXPECT_TRUE(latin.usesLatinScript());
    EXPECT_EQ(LearningLanguage(LearningLanguage::pt).hasAudioSource(), false);
    EXPECT_EQ(LearningLanguage(LearningLanguage::ru).script(), Script::cyrillic);
    EXPECT_EQ(LearningLanguage(LearningLanguage::zh).script(), Script::han);
    EXPECT_EQ(LearningLanguage(LearningLanguage::ko).speechLocale(), "ko-KR");
    // Counted over the whole table, so a second language that claimed the English rules would fail
    // the test.
    int englishRules = 0;
    for (auto language : LearningLanguage::allCases()) {
        englishRules += language.usesEnglishLemmaRules() ? 1 : 0;
        EXPECT_EQ(language.id(), language.code());
        EXPECT_EQ(LearningLanguage::fromRawValue(language.rawValue()), language);
    }
    EXPECT_EQ(englishRules, 1);
    // The set drops equal elements, so a size of 12 shows that no two languages compare equal.
    std::unordered_set<LearningLanguage> set(LearningLanguage::allCases().begin(),
                                             LearningLanguage::allCases().end());
    EXPECT_EQ(set.size(), 12u);
}

TEST(LearningLanguage, NamedAndRawValue) {
    // The first non-empty piece between hyphens decides, in any case: "-fr" gives French and
    // "zh-Hant-TW" Chinese. Unknown or missing codes give English, so "en_US" passes whether or
    // not the underscore separates.
    struct Case {
        std::optional<std::string> code;
        LearningLanguage::Value language;
    } cases[] = {
        {std::nullopt, LearningLanguage::en}, {"", LearningLanguage::en},
        {"--", LearningLanguage::en},         {"-fr", LearningLanguage::fr},
        {"FR-ca", LearningLanguage::fr},      {"en-GB", LearningLanguage::en},
        {"EN", LearningLanguage::en},         {"pt-BR", LearningLanguage::pt},
        {"zh-Hant-TW", LearningLanguage::zh}, {"en_US", LearningLanguage::en},
        {"xx", LearningLanguage::en},         {"ru", LearningLanguage::ru},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LearningLanguage::named(c.code), c.language) << c.code.value_or("(none)");
    // The strict counterpart: the same "EN" that named accepts is no raw value.
    EXPECT_EQ(LearningLanguage::fromRawValue("EN"), std::nullopt);
    EXPECT_EQ(LearningLanguage::fromRawValue("ja"), LearningLanguage::japanese);
}

TEST(LearningLanguage, ScriptsFit) {
    // A text fits if it has at least one letter and no letter from outside the script. Digits,
    // punctuation and emoji are passed over, which is why "1984" and the empty text fail for want
    // of a letter.
    struct Case {
        Script script;
        std::string text;
        bool fits;
    } cases[] = {
        {Script::latin, "naïve café", true},
        {Script::latin, "nai\u0308ve", true}, // the combining mark is not tested
        {Script::latin, "1984", false},
        {Script::latin, "", false},
        {Script::latin, "Straße", true},
        {Script::latin, "Ωmega", false},
        {Script::latin, "Ɛwe", true}, // U+0190 lies in Latin Extended-B
        {Script::latin, "hi 👍🏽!", true},
        {Script::japanese, "ひらがなカタカナ漢字", true},
        {Script::japanese, "한국", false},
        {Script::korean, "한국어 漢字", true},
        {Script::korean, "\uF900", false}, // compatibility ideograph
        {Script::han, "\uF900漢", true},
        {Script::cyrillic, "Привет, 2024!", true},
        {Script::cyrillic, "Привеt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.script.fits(c.text), c.fits) << c.text;
    // A single Latin x is enough to refuse the text, while the dash, digits and full stop in the
    // next line do no harm.
    EXPECT_FALSE(LearningLanguage(LearningLanguage::ru).couldBeWritten("Прива x"));
    EXPECT_TRUE(LearningLanguage(LearningLanguage::ru).couldBeWritten("Привет — 42."));
    EXPECT_EQ(Script::allCases().size(), 5u);
    EXPECT_EQ(Script(Script::korean).blocks().size(), 5u);
}
