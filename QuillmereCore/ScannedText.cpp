/*
 * Turns recognised lines into one running text in a single pass. assemble first trims and filters
 * the lines, then appends each one after a space or, where a word was split, straight onto the
 * stem that hyphenatedStem returns. The offset lastLine ties the steps together and must point at
 * the start of the line appended last.
 */
#include "QuillmereCore/ScannedText.hpp"

#include "QuillmereCore/Text.hpp"

namespace quillmere {

namespace {

bool isPageNumber(std::string_view line) {
    // Strips the ornaments around a number, so "- 12 -" leaves "12". A line of ornaments alone
    // leaves nothing and is dropped too.
    std::string_view bare =
        text::trimmingScalars(line, {U' ', U'.', 0x00B7, 0x2014, U'-', 0x2013, U'[', U']', U'(', U')'});
    if (bare.empty()) return true;
    bool numeric = true;
    text::forEachCharacter(bare, [&](std::size_t start, std::size_t end) {
        if (!text::isNumberCharacter(bare.substr(start, end - start))) numeric = false;
    });
    return numeric;
}

bool isLineEndHyphen(std::string_view character) {
    return character == "-" || character == "\xE2\x80\x90" || character == "\xC2\xAD";
}

} // namespace

std::optional<std::string> ScannedText::hyphenatedStem(std::string_view of) {
    text::CharacterWalker walker(of);
    if (of.empty()) return std::nullopt;
    std::size_t hyphen = walker.previous(of.size());
    if (!isLineEndHyphen(of.substr(hyphen)) || hyphen == 0) return std::nullopt;
    // A hyphen after a digit, as in "1990-", is no split word and stays.
    std::size_t letter = walker.previous(hyphen);
    if (!text::isLetterCharacter(of.substr(letter, hyphen - letter))) return std::nullopt;
    return std::string(of.substr(0, hyphen));
}

std::string ScannedText::assemble(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const auto& line : lines) {
        std::string trimmed = text::trimmingWhitespaceAndNewlines(line);
        if (trimmed.empty() || isPageNumber(trimmed)) continue;
        kept.push_back(std::move(trimmed));
    }
    if (kept.empty()) return {};
    std::string result = kept.front();
    // Only the last line can end with the hyphen to mend: looking at it alone keeps this linear in the
    // length of the text, however many lines there are.
    std::size_t lastLine = 0;
    for (std::size_t i = 1; i < kept.size(); ++i) {
        const std::string& line = kept[i];
        std::string_view first = text::characterPrefix(line, 1);
        // A capital keeps the hyphen: "Anglo-" and "Saxon" become "Anglo- Saxon".
        bool continuesWord = text::isLetterCharacter(first) && text::isLowercaseCharacter(first);
        if (continuesWord) {
            if (auto stem = hyphenatedStem(std::string_view(result).substr(lastLine))) {
                // "exam-" followed by "ple" is cut to "exam", lastLine becomes 4, and the result
                // is "example".
                result.resize(lastLine + stem->size());
                lastLine = result.size();
                result += line;
                continue;
            }
        }
        result += ' ';
        lastLine = result.size();
        result += line;
    }
    return result;
}

} // namespace quillmere
