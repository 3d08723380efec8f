#include "QuillmereCore/GutenbergText.hpp"

#include <optional>

#include "QuillmereCore/Text.hpp"

namespace quillmere {

namespace {

constexpr std::string_view projectGutenberg = "PROJECT GUTENBERG";

// Where keyword starts on a line that holds "PROJECT GUTENBERG" after it.
std::optional<std::size_t> marker(std::string_view text, std::string_view keyword) {
    std::size_t from = 0;
    while (true) {
        std::size_t found = text.find(keyword, from);
        if (found == std::string_view::npos) return std::nullopt;
        std::size_t lineEnd = text.find('\n', found);
        std::string_view stretch =
            text.substr(found, lineEnd == std::string_view::npos ? text.npos : lineEnd - found);
        if (stretch.find(projectGutenberg) != std::string_view::npos) return found;
        // A later occurrence on this line sees a part of the same stretch, so it cannot match either.
        if (lineEnd == std::string_view::npos) return std::nullopt;
        from = lineEnd + 1;
    }
}

bool isBlank(std::string_view text) {
    return text::trimmedView(text, text::isWhitespaceOrNewline).empty();
}

// What may stand in front of the END OF keyword on its own line without being the book: "*** ".
bool isMarkerLeadIn(std::string_view text) {
    return text.find_first_not_of("* \t") == std::string_view::npos;
}

} // namespace

std::string GutenbergText::body(std::string_view of) {
    const auto start = marker(of, "START OF");
    const auto end = marker(of, "END OF");
    std::size_t begin = 0;
    if (start) {
        std::size_t lineFeed = of.find('\n', *start);
        if (lineFeed != std::string_view::npos) begin = lineFeed + 1;
    }
    std::size_t stop = of.size();
    if (end && *end > begin) {
        stop = *end;
        // Markers on lines of their own around nothing but blank lines leave the text as it is, the
        // asterisks in front of the end keyword not counting as the book. Book text on the end marker's
        // line, or a start marker with no line feed after it (lines ended by carriage returns alone), is
        // no such case.
        std::size_t endLine = of.rfind('\n', *end);
        endLine = endLine == std::string_view::npos || endLine < begin ? begin : endLine + 1;
        if (start && begin > *start && isBlank(of.substr(begin, endLine - begin)) &&
            isMarkerLeadIn(of.substr(endLine, *end - endLine)))
            return std::string(of);
    }
    std::string_view trimmed = text::trimmedView(of.substr(begin, stop - begin), text::isWhitespaceOrNewline);
    if (trimmed.empty()) return std::string(of);
    return unwrapped(trimmed);
}

std::string GutenbergText::unwrapped(std::string_view text) {
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lines += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            lines += text[i];
        }
    }

    std::string result;
    result.reserve(lines.size());
    std::string_view rest = lines;
    bool firstParagraph = true;
    while (true) {
        std::size_t breakAt = rest.find("\n\n");
        std::string_view paragraph = rest.substr(0, breakAt);
        if (!firstParagraph) result += "\n\n";
        firstParagraph = false;
        bool firstLine = true;
        std::size_t lineStart = 0;
        while (lineStart <= paragraph.size()) {
            std::size_t lineEnd = paragraph.find('\n', lineStart);
            if (lineEnd == std::string_view::npos) lineEnd = paragraph.size();
            std::string_view line = paragraph.substr(lineStart, lineEnd - lineStart);
            if (!line.empty()) {
                if (!firstLine) result += ' ';
                firstLine = false;
                result += text::trimmedView(line, text::isSpaceOrTab);
            }
            lineStart = lineEnd + 1;
        }
        if (breakAt == std::string_view::npos) break;
        rest.remove_prefix(breakAt + 2);
    }
    return result;
}

} // namespace quillmere
