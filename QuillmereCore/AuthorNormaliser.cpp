/*
 * Cleans an untidy author credit in a fixed chain of steps run by clean. Markup, entities and list
 * wrappers go first, text that looks like data is refused, then the first credit is cut out, its
 * role dropped and its catalogue order turned round, and what is left must pass as a name. Each
 * step relies on the ones before it: "Doe, Jane (Translator); Roe, Ann" becomes "Doe, Jane
 * (Translator)", then "Doe, Jane", then "Jane Doe".
 */
#include "QuillmereCore/AuthorNormaliser.hpp"

#include <utility>
#include <vector>

#include "QuillmereCore/Text.hpp"

namespace quillmere {

namespace {

std::string collapsedAndTrimmed(std::string_view text) {
    return text::trimmingWhitespaceAndNewlines(text::collapsingWhitespace(text));
}

// At least two characters, told without counting them all.
bool hasTwoCharactersOrMore(std::string_view text) {
    // A second character exists exactly when the first one ends before the text does, so one step
    // of the walker is enough.
    return !text.empty() && text::CharacterWalker(text).next(0) < text.size();
}

template <typename Body> void eachCharacter(std::string_view text, Body&& body) {
    text::forEachCharacter(
        text, [&](std::size_t start, std::size_t end) { body(text.substr(start, end - start)); });
}

} // namespace

// Entries must be spelt as simplified spells them, in lower case and without punctuation, or the
// look-ups in droppingRole would miss them.
const std::unordered_set<std::string>& AuthorNormaliser::roles() {
    static const std::unordered_set<std::string> set{
        "translator", "translators", "trans",       "translated by",  "editor",       "editors",
        "ed",         "eds",         "illustrator", "illustrated by", "introduction", "introduction by",
        "foreword",   "afterword",   "compiler",    "compiled by",    "narrator",     "read by",
        "author",     "aut",         "contributor", "adapter",        "annotator"};
    return set;
}

// Compared with the output of simplified, which turns punctuation into spaces; that is why "N.A"
// is listed as "n a".
const std::unordered_set<std::string>& AuthorNormaliser::placeholders() {
    static const std::unordered_set<std::string> set{"unknown",
                                                     "unknown author",
                                                     "unknown authors",
                                                     "author unknown",
                                                     "anonymous",
                                                     "anon",
                                                     "n a",
                                                     "na",
                                                     "none",
                                                     "null",
                                                     "nil",
                                                     "undefined",
                                                     "no author",
                                                     "not available",
                                                     "calibre",
                                                     "calibre ebook converter",
                                                     "epub",
                                                     "ebook",
                                                     "default",
                                                     "user",
                                                     "admin",
                                                     "various",
                                                     "various authors",
                                                     "unspecified",
                                                     "untitled",
                                                     "0",
                                                     "1"};
    return set;
}

std::optional<std::string> AuthorNormaliser::clean(const std::optional<std::string>& credit) {
    if (!credit) return std::nullopt;
    // Work in NFC so that decomposed credits match the lists and compare like composed ones.
    std::string text = text::nfc(*credit);
    // Tags go before entities are decoded, so a "<" written as "&lt;" stays text and is not taken
    // for markup.
    text = strippingTags(text);
    text = decodingEntities(text);
    text = unwrappingSerialisedList(text);
    text = collapsedAndTrimmed(text);
    // Checked before the credit is cut, so that a brace or slash anywhere refuses the whole text,
    // not just the part it stands in.
    if (looksLikeData(text)) return std::nullopt;
    auto first = firstCredit(text);
    if (!first) return std::nullopt;
    text = collapsedAndTrimmed(droppingRole(*first));
    text = flippingCatalogueOrder(text);
    // Clears punctuation left at the ends: "Jane Doe," has an empty second piece, so it is not
    // flipped, and loses its comma here.
    text = std::string(
        text::trimmingScalars(text, {U' ', U'\t', U'\n', U',', U';', U':', U'-', 0x2013, 0x2014, U'_'}));
    text = collapsedAndTrimmed(text);
    if (!isPlausibleName(text)) return std::nullopt;
    return text::nfc(text);
}

// Drops everything between angle brackets, counting depth so that nested ones close properly:
// "a<b<c>>d" gives "ad". A text with nothing outside the brackets comes back whole rather than
// empty.
std::string AuthorNormaliser::strippingTags(std::string_view text) {
    if (!text::containsCharacters(text, "<")) return std::string(text);
    std::string copy;
    int depth = 0;
    eachCharacter(text, [&](std::string_view c) {
        if (c == "<")
            ++depth;
        else if (c == ">")
            depth = depth > 0 ? depth - 1 : 0;
        else if (depth == 0)
            copy.append(c);
    });
    if (text::trimmingSpacesAndTabs(copy).empty()) return std::string(text);
    return copy;
}

std::string AuthorNormaliser::decodingEntities(std::string_view input) {
    if (!text::containsCharacters(input, "&")) return std::string(input);
    static const std::pair<std::string_view, std::string_view> entities[] = {
        {"&amp;", "&"},  {"&lt;", "<"},   {"&gt;", ">"},   {"&quot;", "\""},
        {"&apos;", "'"}, {"&#39;", "'"},  {"&#x27;", "'"}, {"&#34;", "\""},
        {"&nbsp;", " "}, {"&#160;", " "}, {"&#38;", "&"},  {"&#x26;", "&"}};
    std::string text(input);
    // The table's order matters: "&amp;" is replaced first, so "&amp;lt;" becomes "&lt;" and then
    // "<" within the same run.
    for (const auto& [entity, replacement] : entities)
        text = text::replacingCharacters(text, entity, replacement, true);
    // A doubly encoded ampersand ends as "&"; deeper nesting stays.
    if (text::findCharactersIgnoringASCIICase(text, "&amp;") != std::string::npos)
        text = text::replacingCharacters(text, "&amp;", "&", true);
    return text;
}

std::string AuthorNormaliser::unwrappingSerialisedList(std::string_view input) {
    // Each pass only narrows this view, so that deep nesting costs time in proportion to its length.
    std::string_view text = text::trimmedView(input, text::isWhitespaceOrNewline);
    static const std::pair<std::string_view, std::string_view> wrappers[] = {
        {"[", "]"}, {"(", ")"}, {"\"", "\""}, {"'", "'"}, {"`", "`"}};
    while (true) {
        const std::string_view before = text;
        // A pass tries each pair once, and passes repeat until nothing changes. ["Jane Doe"] loses
        // brackets and quotes in one pass, while "[Jane Doe]" with the quotes outside needs a
        // second pass for its brackets.
        for (const auto& [open, close] : wrappers) {
            // A lone quote mark is its own prefix and suffix; without the two-character test the
            // length below would wrap round zero.
            if (hasTwoCharactersOrMore(text) && text::hasCharacterPrefix(text, open) &&
                text::hasCharacterSuffix(text, close))
                text = text::trimmedView(text.substr(open.size(), text.size() - open.size() - close.size()),
                                         text::isSpaceOrTab);
        }
        // Both views lie in the same buffer, so equal start and length prove that nothing was
        // removed, without comparing the text.
        if (text.data() == before.data() && text.size() == before.size()) break;
    }
    return std::string(text);
}

bool AuthorNormaliser::looksLikeData(std::string_view text) {
    // One mark anywhere is enough, so "N/A" is already refused here and does not reach the
    // placeholder list.
    for (std::string_view mark : {"{", "}", "\":", "/", "\\"})
        if (text::containsCharacters(text, mark)) return true;
    std::string lower = text::lowercased(text);
    for (std::string_view extension : {".epub", ".fb2", ".mobi", ".azw", ".azw3", ".pdf", ".txt", ".zip"})
        if (text::hasCharacterSuffix(lower, extension)) return true;
    return false;
}

std::optional<std::string> AuthorNormaliser::firstCredit(std::string_view in) {
    std::string_view text = in;
    // Each search runs in what the earlier cuts left, so the leftmost separator wins whatever its
    // place in the list: "Jane Doe; Ann Roe & Lee Poe" is cut to "Jane Doe; Ann Roe" and then to
    // "Jane Doe". The spaces in " and " keep names such as "Alexandra" whole. A comma is no
    // separator, since it may mark catalogue order.
    for (std::string_view separator : {" & ", "&", ";", " and ", " \xC2\xB7 ", "|"}) {
        std::size_t at = text::findCharactersIgnoringASCIICase(text, separator);
        if (at != std::string_view::npos) text = text.substr(0, at);
    }
    std::string trimmed = text::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Removes bracketed roles from the end until none is left, then one role after a comma. "Jane Doe
// [editor] (translator)" becomes "Jane Doe", while "Jane Doe (Junior)" stays because its bracket
// holds no listed role.
std::string AuthorNormaliser::droppingRole(std::string_view from) {
    // Narrowed as a view, pass by pass, like the serialised list above.
    std::string_view text = text::trimmedView(from, text::isWhitespaceOrNewline);
    static const std::pair<std::string_view, std::string_view> brackets[] = {{"(", ")"}, {"[", "]"}};
    while (true) {
        const std::string_view before = text;
        for (const auto& [open, close] : brackets) {
            if (!text::hasCharacterSuffix(text, close)) continue;
            std::size_t at = text::findLastCharacters(text, open);
            if (at == std::string::npos) continue;
            std::string_view inside = text.substr(at + open.size(), text.size() - close.size() - at - open.size());
            if (roles().count(simplified(inside)) == 0) continue;
            text = text::trimmedView(text.substr(0, at), text::isSpaceOrTab);
        }
        if (text.data() == before.data() && text.size() == before.size()) break;
    }
    // Words after the last comma go only when they are a listed role, so the comma in "Doe, Jane"
    // survives for flippingCatalogueOrder.
    std::size_t comma = text::findLastCharacters(text, ",");
    if (comma != std::string::npos && roles().count(simplified(text.substr(comma + 1))) != 0)
        text = text.substr(0, comma);
    return text::trimmingSpacesAndTabs(text);
}

std::string AuthorNormaliser::flippingCatalogueOrder(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text::findCharacters(text, ",", start);
        pieces.push_back(text::trimmingSpacesAndTabs(
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // Exactly one comma is read as catalogue order; "Doe, Jane, Jr" has three pieces and is
    // returned as it came.
    if (pieces.size() != 2) return std::string(text);
    for (const auto& piece : pieces) {
        // A side with more than three words, or with no letter as in "Doe, 1950", is hardly half
        // of a name, so the text is left alone.
        if (piece.empty() || text::splitAtWhitespace(piece).size() > 3) return std::string(text);
        bool hasLetter = false;
        eachCharacter(piece,
                      [&](std::string_view c) { hasLetter = hasLetter || text::isLetterCharacter(c); });
        if (!hasLetter) return std::string(text);
    }
    return pieces[1] + " " + pieces[0];
}

// The common form for both word lists. Lower-casing and replacing punctuation come before
// collapsing, which then closes the gaps they leave; NFC comes last so that accents compare equal.
std::string AuthorNormaliser::simplified(std::string_view text) {
    return text::nfc(
        text::collapsingWhitespace(text::replacingNonAlphanumericsWithSpaces(text::lowercased(text))));
}

bool AuthorNormaliser::isPlausibleName(std::string_view text) {
    if (text.empty() || text::characterCount(text) > 120) return false;
    if (placeholders().count(simplified(text)) != 0) return false;
    std::size_t letters = 0, others = 0;
    eachCharacter(text, [&](std::string_view c) {
        if (text::isLetterCharacter(c))
            ++letters;
        else if (!text::isWhitespaceCharacter(c) && c != "'" && c != "\xE2\x80\x99" && c != "-" && c != ".")
            ++others;
    });
    // Blanks, apostrophes, hyphens and full stops count on neither side. "Jane Doe 3rd" passes
    // with 9 letters against 1 other, while "R2D2" fails with 2 against 2.
    return letters >= 2 && letters > 2 * others;
}

} // namespace quillmere
