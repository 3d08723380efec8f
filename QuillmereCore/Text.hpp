#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// The text toolkit: every rule about characters, case, trimming and equality lives here, so that no
// component decides them again. Texts are UTF-8; positions are byte offsets on character boundaries.
// A "character" is an extended grapheme cluster.
namespace quillmere::text {

// --- UTF-8 at the edges -------------------------------------------------------------------------
bool isValidUTF8(std::string_view text);
// Every byte below 0x80, eight bytes a step: the fast paths of the character functions start with it.
inline bool isASCII(std::string_view text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, sizeof word);
        if (word & 0x8080808080808080ULL) return false;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
    return true;
}
// Cuts at the first NUL and replaces every invalid sequence with U+FFFD.
std::string sanitizedUTF8(std::string_view bytes);
// The text after one leading UTF-8 byte-order mark, if it has one: JSON and text arrive with or without.
inline std::string_view droppingByteOrderMark(std::string_view text) {
    return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

// Calls body with each Unicode scalar and the byte offset where it starts. Invalid bytes read as U+FFFD.
void forEachScalar(std::string_view text,
                   const std::function<void(char32_t scalar, std::size_t offset)>& body);
std::u32string scalars(std::string_view text);
std::string utf8(char32_t scalar);
std::string utf8(std::u32string_view scalars);

// --- Scalar classes ----------------------------------------------------------------------------
bool isAlphabetic(char32_t c);          // UCHAR_ALPHABETIC
bool isNumeric(char32_t c);             // any numeric type
bool isWhitespace(char32_t c);          // u_isUWhiteSpace
bool isUppercase(char32_t c);           // UCHAR_UPPERCASE
bool isLowercase(char32_t c);           // UCHAR_LOWERCASE
bool isWhitespaceOrNewline(char32_t c); // Z* plus U+0009..U+000D and U+0085
bool isSpaceOrTab(char32_t c);          // Zs plus U+0009
bool isLetterOrMark(char32_t c);        // L* and M*

// --- Characters (extended grapheme clusters) ----------------------------------------------------
// The characters of text, in order, as views into it.
std::vector<std::string_view> characters(std::string_view text);
std::size_t characterCount(std::string_view text);
// Byte offsets of every character boundary, 0 and text.size() included.
std::vector<std::size_t> characterBoundaries(std::string_view text);
// The first scalar of a character decides its class.
char32_t firstScalar(std::string_view character);
bool isLetterCharacter(std::string_view character);
bool isWhitespaceCharacter(std::string_view character);
bool isNumberCharacter(std::string_view character);
// A single scalar with the Uppercase (Lowercase) property; a longer character when case mapping to upper
// (lower) case leaves it unchanged and it has case.
bool isUppercaseCharacter(std::string_view character);
bool isLowercaseCharacter(std::string_view character);

// Walks the characters of one text. Cheap on ASCII; otherwise it borrows a break iterator for its lifetime.
// Offsets passed in must be character boundaries.
class CharacterWalker {
  public:
    explicit CharacterWalker(std::string_view text);
    ~CharacterWalker();
    CharacterWalker(const CharacterWalker&) = delete;
    CharacterWalker& operator=(const CharacterWalker&) = delete;

    std::string_view text() const { return text_; }
    // The boundary after offset (offset < size).
    std::size_t next(std::size_t offset);
    // The boundary before offset (offset > 0).
    std::size_t previous(std::size_t offset);
    bool isBoundary(std::size_t offset);
    // The character that starts at offset.
    std::string_view characterAt(std::size_t offset) { return text_.substr(offset, next(offset) - offset); }

  private:
    struct Lease;
    Lease& lease();
    std::string_view text_;
    Lease* lease_ = nullptr;
};

// Calls body(start, end) for each character, in order.
void forEachCharacter(std::string_view text, const std::function<void(std::size_t, std::size_t)>& body);
// The first count characters (all of them when there are fewer).
std::string_view characterPrefix(std::string_view text, std::size_t count);
// text without its last count characters (empty when there are fewer).
std::string_view droppingLastCharacters(std::string_view text, std::size_t count);
// Character-wise tests: the match must start and end on character boundaries of text. Both texts are
// expected in NFC, so that byte equality of characters is canonical equality.
bool hasCharacterPrefix(std::string_view text, std::string_view prefix);
bool hasCharacterSuffix(std::string_view text, std::string_view suffix);
// Byte offset of the first (last) character-aligned occurrence of needle, or npos.
std::size_t findCharacters(std::string_view text, std::string_view needle, std::size_t from = 0);
std::size_t findLastCharacters(std::string_view text, std::string_view needle);
bool containsCharacters(std::string_view text, std::string_view needle);
// First character-aligned occurrence, ASCII letters compared without case.
std::size_t findCharactersIgnoringASCIICase(std::string_view text, std::string_view needle);
// Every character-aligned occurrence of target replaced, left to right, without rescanning replacements.
std::string replacingCharacters(std::string_view text, std::string_view target, std::string_view replacement,
                                bool ignoringASCIICase = false);

// --- Trimming (per scalar, from both ends) ------------------------------------------------------
std::string_view trimmedView(std::string_view text, bool (*keepOut)(char32_t));
std::string trimmingWhitespaceAndNewlines(std::string_view text);
std::string trimmingSpacesAndTabs(std::string_view text);
// Removes everything but letters and marks from both ends.
std::string trimmingNonLetters(std::string_view text);
// Splits at every white-space character (u_isUWhiteSpace), dropping empty pieces.
std::vector<std::string_view> splitAtWhitespace(std::string_view text);
// Split at white space, joined with single spaces.
std::string collapsingWhitespace(std::string_view text);
// Removes the given scalars from both ends.
std::string_view trimmingScalars(std::string_view text, std::initializer_list<char32_t> set);
// Every character that is neither a letter nor a number becomes one space.
std::string replacingNonAlphanumericsWithSpaces(std::string_view text);

// --- Sentences ----------------------------------------------------------------------------------
// The text split at Unicode sentence boundaries (no abbreviation rules), untrimmed, covering it whole.
std::vector<std::string_view> sentenceBreaks(std::string_view text);

// --- Case, normalisation, folding ---------------------------------------------------------------
// Each scalar mapped on its own with its full mapping, no locale: no final-sigma rule, and a Turkish
// process locale never changes "I".
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// Canonical composition: texts that differ only in normalisation have the same NFC form.
std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
bool canonicallyEqual(std::string_view a, std::string_view b);
// "café" -> "cafe": NFD, non-spacing marks removed, NFC.
std::string foldingDiacritics(std::string_view text);

} // namespace quillmere::text
