/*
 * Turns the raw text of a hand-filled form into a dictionary entry with a single sense. The fields
 * stay as typed, and each question tidies them afresh, so the form can be asked at any stage of
 * typing. Word and meaning are required, and the other fields may be blank.
 */
#include "QuillmereCore/ManualEntry.hpp"

#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/detail/DictionaryText.hpp"

namespace quillmere {

namespace {

// Runs of white space (line breaks included) become one space; nothing left is none.
std::optional<std::string> tidy(std::string_view text) {
    std::string tidied = text::collapsingWhitespace(text);
    if (tidied.empty()) return std::nullopt;
    return tidied;
}

} // namespace

std::optional<std::string> ManualEntry::headword() const {
    return tidy(word);
}

// The word is checked before the meaning, so an empty form asks for the word first. The fields
// required here have to match those entry() insists on, or isComplete() would promise an entry
// that entry() does not give.
std::optional<ManualEntry::Problem> ManualEntry::problem() const {
    if (!tidy(word)) return Problem::missingWord;
    if (!tidy(meaning)) return Problem::missingMeaning;
    return std::nullopt;
}

bool ManualEntry::isComplete() const {
    return !problem();
}

std::optional<DictionaryEntry> ManualEntry::entry() const {
    auto headword = tidy(word);
    if (!headword) return std::nullopt;
    auto definition = tidy(meaning);
    if (!definition) return std::nullopt;
    // Filled by position, so a change in the order of DictionarySense's members has to be followed
    // here.
    DictionarySense sense{std::string(senseID),
                          tidy(partOfSpeech).value_or(std::string(unspecifiedPartOfSpeech)),
                          std::move(*definition),
                          tidy(example),
                          list(synonyms),
                          {},
                          std::nullopt};
    return DictionaryEntry{std::move(*headword), std::nullopt, std::nullopt,
                           {std::move(sense)},   std::nullopt, true};
}

// "big, ,  very  large" gives "big" and "very large": the blank piece tidies to none and is
// skipped.
std::vector<std::string> ManualEntry::list(std::string_view from) {
    std::vector<std::string> items;
    detail::forEachPiece(from, ",", [&](std::string_view piece) {
        if (auto item = tidy(piece)) items.push_back(std::move(*item));
    });
    return items;
}

// Compares the fields as typed, not tidied: composed and decomposed accents are equal, but an
// extra space makes two forms differ.
bool ManualEntry::operator==(const ManualEntry& other) const {
    return text::canonicallyEqual(word, other.word) &&
           text::canonicallyEqual(partOfSpeech, other.partOfSpeech) &&
           text::canonicallyEqual(meaning, other.meaning) && text::canonicallyEqual(example, other.example) &&
           text::canonicallyEqual(synonyms, other.synonyms);
}

} // namespace quillmere
