/*
 * Cuts a raw title down to the one worth showing, and separately reduces a title to a looser key
 * for telling whether two name the same book. The clean-up works in NFC and in a fixed order:
 * edition notes are peeled off the end until none is left, then come file extension, underscores,
 * final stop and capitals, each step taking the result of the one before. Comparison keys are
 * built straight from the text given, without that clean-up, so an edition note left in a title
 * becomes part of its key.
 */
#include "QuillmereCore/BookTitleNormaliser.hpp"

#include <vector>

#include "QuillmereCore/Text.hpp"

namespace quillmere {

namespace {

std::string trimmedSpacesAndTabs(std::string_view text) {
    return text::trimmingSpacesAndTabs(text);
}

std::string_view trimmedSpacesAndTabsView(std::string_view text) {
    return text::trimmedView(text, text::isSpaceOrTab);
}

// Declared here because the parenthesis check needs it, while its body stands after the marker
// table it reads.
bool isEditionMarker(std::string_view inside);

// The title without a final parenthesis that only names the edition, as a view into it; every pass of the
// clean-up shortens one view, so that a title of many such notes costs time in proportion to its length.
std::optional<std::string_view> withoutTrailingParenthetical(std::string_view title) {
    // The parenthesis has to be the very last character, so callers pass a title already trimmed
    // at the end.
    if (!text::hasCharacterSuffix(title, ")")) return std::nullopt;
    // Taking the last opening parenthesis peels one note at a time: "Emma (Annotated)
    // (Illustrated)" loses "(Illustrated)" here and the other note on the next pass.
    std::size_t open = text::findLastCharacters(title, "(");
    if (open == std::string_view::npos) return std::nullopt;
    // The length leaves out both parentheses: in "Emma (ebook)" the title has 12 bytes and open is
    // 5, so 5 bytes from position 6 are tested.
    if (!isEditionMarker(title.substr(open + 1, title.size() - 1 - (open + 1)))) return std::nullopt;
    std::string_view rest = trimmedSpacesAndTabsView(title.substr(0, open));
    // A title that is nothing but a note, such as "(Illustrated)", stays whole instead of becoming
    // empty.
    if (rest.empty()) return std::nullopt;
    return rest;
}

// Whether the lower-cased title ends with suffix; only the title's last characters are lower-cased.
bool endsWithLowercased(std::string_view title, std::string_view suffix, std::size_t suffixCharacters) {
    // A few characters more than the suffix, so that the cut never falls where it could change the end.
    text::CharacterWalker walker(title);
    std::size_t start = title.size();
    // Steps back by whole characters and stops at the start, so a title shorter than the suffix is
    // compared in full.
    for (std::size_t k = 0; k < suffixCharacters + 4 && start > 0; ++k)
        start = walker.previous(start);
    return text::hasCharacterSuffix(text::nfc(text::lowercased(title.substr(start))), suffix);
}

// Expects a lower-case word. Its caller only asks about titles without capitals, so nothing is
// lower-cased here.
bool isSmallWord(std::string_view word) {
    static const std::unordered_set<std::string_view> small{"a",   "an",   "and", "as",   "at",  "but", "by",
                                                            "for", "from", "in",  "into", "nor", "of",  "on",
                                                            "or",  "over", "the", "to",   "up",  "with"};
    return small.count(word) != 0;
}

} // namespace

// Entries must be lower case and in NFC, since the text looked up is brought to that form first;
// an entry with a capital would never match.
const std::unordered_set<std::string>& BookTitleNormaliser::editionMarkers() {
    static const std::unordered_set<std::string> markers{"kindle edition",
                                                         "kindle single",
                                                         "illustrated",
                                                         "annotated",
                                                         "unabridged",
                                                         "abridged",
                                                         "ebook",
                                                         "e-book",
                                                         "paperback",
                                                         "hardcover",
                                                         "audiobook",
                                                         "penguin classics",
                                                         "oxford world's classics",
                                                         "modern library",
                                                         "complete",
                                                         "collector's edition",
                                                         "deluxe edition",
                                                         "revised edition",
                                                         "reissue",
                                                         "new edition",
                                                         "translated"};
    return markers;
}

namespace {
// The whole content has to equal a marker once outer spaces are trimmed: "( Kindle Edition )"
// matches, "illustrated by the author" does not.
bool isEditionMarker(std::string_view inside) {
    std::string marker = text::nfc(text::lowercased(text::trimmingSpacesAndTabs(inside)));
    return BookTitleNormaliser::editionMarkers().count(marker) != 0;
}
} // namespace

// Entries are lower case and carry no dot, because the lookup starts after it.
const std::unordered_set<std::string>& BookTitleNormaliser::fileExtensions() {
    static const std::unordered_set<std::string> extensions{"epub", "fb2",  "mobi",  "azw",  "azw3", "pdf",
                                                            "txt",  "djvu", "prc",   "rtf",  "chm",  "html",
                                                            "htm",  "zip",  "epub2", "epub3"};
    return extensions;
}

std::optional<std::string> BookTitleNormaliser::clean(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    // Compared and cut in NFC, so a decomposed title cleans like its composed spelling.
    std::string title = text::nfc(text::trimmingWhitespaceAndNewlines(*raw));
    if (title.empty()) return std::nullopt;

    // The same ending after a hyphen, an en dash and an em dash, already in lower case as
    // endsWithLowercased requires.
    static const std::string_view editionSuffixes[] = {"- kindle edition", "\xE2\x80\x93 kindle edition",
                                                       "\xE2\x80\x94 kindle edition"};
    // Each pass only shortens this view of the title.
    std::string_view rest = title;
    // Removing one note can bring another to the end. "Emma - Kindle Edition (Illustrated)" loses
    // the parenthesis in the first pass and the suffix in the second; the third changes nothing
    // and ends the loop.
    while (true) {
        const std::string_view before = rest;
        for (auto suffix : editionSuffixes) {
            std::size_t length = text::characterCount(suffix);
            if (endsWithLowercased(rest, suffix, length))
                rest = trimmedSpacesAndTabsView(text::droppingLastCharacters(rest, length));
        }
        if (auto shorter = withoutTrailingParenthetical(rest)) rest = *shorter;
        // Position and length are enough to tell that nothing was cut, as both views lie in the
        // same string.
        if (rest.data() == before.data() && rest.size() == before.size()) break;
    }
    // The view points into title itself, so a separate string is built before the assignment
    // replaces the buffer.
    title = std::string(rest);

    // Runs before the later steps so that they see only words: "war_and_peace.epub" becomes
    // "war_and_peace", then "war and peace", then "War and Peace".
    title = droppingFileExtension(title);
    // Underscores count as word separators only in a title without a single space; otherwise they
    // stay as written.
    if (!text::containsCharacters(title, " ")) title = text::replacingCharacters(title, "_", " ");
    title = droppingTrailingStop(title);
    title = titleCasedIfShouting(title);
    title = text::trimmingWhitespaceAndNewlines(text::collapsingWhitespace(title));
    // The steps above can use up everything: "___" turns into spaces and collapses to nothing.
    if (title.empty()) return std::nullopt;
    return title;
}

std::optional<std::string> BookTitleNormaliser::droppingTrailingParenthetical(std::string_view title) {
    auto rest = withoutTrailingParenthetical(title);
    if (!rest) return std::nullopt;
    return std::string(*rest);
}

std::string BookTitleNormaliser::droppingFileExtension(std::string_view original) {
    // Stacked extensions are dropped from one view, so that many of them cost no more than one copy.
    std::string_view title = original;
    while (true) {
        // Works from the last dot, so stacked endings go one by one: "emma.fb2.zip" loses "zip",
        // then "fb2". A tail that is not listed stops the loop, as in "Dr. No".
        std::size_t dot = text::findLastCharacters(title, ".");
        if (dot == std::string::npos) break;
        std::string_view after = title.substr(dot + 1);
        // No listed extension is longer than five letters; a long tail is no extension, and is not lowered.
        if (after.size() > 16) break;
        std::string extension = text::nfc(text::lowercased(after));
        if (fileExtensions().count(extension) == 0) break;
        std::string_view rest = trimmedSpacesAndTabsView(title.substr(0, dot));
        // A title made only of an extension, such as ".epub", is kept.
        if (rest.empty()) break;
        title = rest;
    }
    return std::string(title);
}

// Removes a final stop only after a word of at least four letters: "The Trial." loses it, "Acme
// Inc." keeps it. "Emma..." stays too, because the word before the last stop is then "Emma..",
// which is not all letters.
std::string BookTitleNormaliser::droppingTrailingStop(std::string_view original) {
    std::string title = trimmedSpacesAndTabs(original);
    while (text::hasCharacterSuffix(title, ".")) {
        std::string_view shortened = std::string_view(title).substr(0, title.size() - 1);
        auto words = text::splitAtWhitespace(shortened);
        // With no word before the stop, the empty view fails the length test below and the loop
        // ends.
        std::string_view last = words.empty() ? std::string_view() : words.back();
        bool allLetters = true;
        text::forEachCharacter(last, [&](std::size_t start, std::size_t end) {
            if (!text::isLetterCharacter(last.substr(start, end - start))) allLetters = false;
        });
        // Initials and short abbreviations keep their stop.
        if (text::characterCount(last) < 4 || !allLetters) break;
        title = trimmedSpacesAndTabs(shortened);
    }
    // A blank title comes back as given; the caller's later trimming deals with it.
    if (title.empty()) return std::string(original);
    return title;
}

// Capitalises the words of a title that has no capital anywhere. A single capital is taken as
// deliberate spelling, and the title is returned unchanged.
std::string BookTitleNormaliser::titleCasedIfShouting(std::string_view title) {
    bool hasCapital = false;
    text::forEachCharacter(title, [&](std::size_t start, std::size_t end) {
        if (!hasCapital && text::isUppercaseCharacter(title.substr(start, end - start))) hasCapital = true;
    });
    if (hasCapital) return std::string(title);

    auto words = text::splitAtWhitespace(title);
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out.push_back(' ');
        std::string_view word = words[i];
        // The first and last words are capitalised even when small: "the lord of the rings"
        // becomes "The Lord of the Rings".
        bool inner = i > 0 && i + 1 < words.size();
        if (inner && isSmallWord(word)) {
            out.append(word);
            continue;
        }
        std::string_view first = text::characterPrefix(word, 1);
        out.append(text::uppercased(first));
        // Continues after the original first character, measured before upper-casing, since the
        // capital may take a different number of bytes.
        out.append(word.substr(first.size()));
    }
    return text::nfc(out);
}

std::string BookTitleNormaliser::comparable(std::string_view title) {
    std::string lowered = text::lowercased(text::nfc(title));
    // Punctuation turns into a space instead of vanishing, so "Catch-22" gives "catch 22" and its
    // parts stay separate words.
    std::string spaced = text::replacingNonAlphanumericsWithSpaces(lowered);
    auto words = text::splitAtWhitespace(spaced);
    std::size_t first = 0;
    // The article goes only when another word follows, so a book called "A" still has a key.
    if (words.size() >= 2 && (words[0] == "the" || words[0] == "a" || words[0] == "an")) first = 1;
    std::string out;
    for (std::size_t i = first; i < words.size(); ++i) {
        if (i > first) out.push_back(' ');
        out.append(words[i]);
    }
    return text::nfc(out);
}

bool BookTitleNormaliser::isSameBook(std::string_view first, std::string_view second) {
    std::string key = comparable(first);
    // Titles without letters or numbers have an empty key and match nothing, not even each other.
    return !key.empty() && key == comparable(second);
}

} // namespace quillmere
