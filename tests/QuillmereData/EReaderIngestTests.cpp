/*
 * Checks how a list of look-ups is reduced to one entry per word before an import. Each row of the
 * table gives a list and the indices expected to survive, and collapse() must return exactly those
 * entries in their original order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuillmereCore/Date.hpp"
#include "QuillmereData/EReaderIngest.hpp"

using quillmere::Date;
using quillmere::EReaderIngest;
using quillmere::ImportedLookup;

namespace {
// Here the sentence comes before the book, in the order in which ImportedLookup is filled.
ImportedLookup lookup(std::string word, std::optional<std::string> sentence = {},
                      std::optional<std::string> book = {}, std::optional<Date> at = {}) {
    return {std::move(word), std::move(sentence), std::move(book), std::string("An Author"), at};
}
} // namespace

TEST(EReaderIngest, CollapseKeepsTheFirstLookupOfEachWordKey) {
    // A full stop, letter case, a possessive ending and composed or decomposed accents do not make
    // a new word, but a skin tone does. A capital sigma folds to σ, so "οδος" with its final ς
    // stays separate.
    struct Case {
        const char* name;
        std::vector<ImportedLookup> lookups;
        std::vector<std::size_t> kept; // indices into lookups
    } cases[] = {
        {"empty", {}, {}},
        {"all empty keys", {lookup(""), lookup("  \n"), lookup(".,;:!?\"'()[]{}“”‘’")}, {}},
        {"spelling and punctuation",
         {lookup("Serendipity", "first", "Book A"), lookup("serendipity", "second", "Book B"),
          lookup("serendipity.  ")},
         {0}},
        {"no merge of missing fields", {lookup("word"), lookup("Word", "has a sentence", "Book")}, {0}},
        {"list order, not dates",
         {lookup("late", {}, {}, Date::fromSecondsSince1970(2000)),
          lookup("late", {}, {}, Date::fromSecondsSince1970(1000))},
         {0}},
        {"order kept", {lookup("a1"), lookup("b1"), lookup("A1"), lookup("c1"), lookup("B1")}, {0, 1, 3}},
        {"canonical spellings are one word", {lookup("caf\u00E9"), lookup("  "), lookup("cafe\u0301")}, {0}},
        {"possessives", {lookup("Dog's"), lookup("dog’s"), lookup("dog")}, {0}},
        {"emoji and marks", {lookup("👍🏽"), lookup("👍"), lookup("👍🏽!")}, {0, 1}},
        {"Greek sigma", {lookup("ΟΔΟΣ"), lookup("οδοσ"), lookup("οδος")}, {0, 2}},
    };
    for (const auto& c : cases) {
        // Copies whole entries, so the comparison also covers sentence, book and date: the first
        // look-up must come through unchanged, with nothing filled in from later ones.
        std::vector<ImportedLookup> expected;
        for (auto i : c.kept)
            expected.push_back(c.lookups[i]);
        EXPECT_EQ(EReaderIngest::collapse(c.lookups), expected) << c.name;
    }
}
