#include "QuillmereCore/HTMLText.hpp"

#include "QuillmereCore/Text.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quillmere {

namespace {

using Characters = std::vector<std::string_view>;

// Elements whose contents are never text.
const std::unordered_set<std::string>& rawText() {
    static const std::unordered_set<std::string> names{"style", "script"};
    return names;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> namedReferences{{
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&apos;", "'"},
    {"&#39;", "'"},
    {"&nbsp;", " "},
    {"&mdash;", "\u2014"},
    {"&ndash;", "\u2013"},
    {"&hellip;", "\u2026"},
}};

bool isLetterOrNumeric(std::string_view character) {
    char32_t c = text::firstScalar(character);
    return text::isAlphabetic(c) || text::isNumeric(c);
}

std::optional<std::string> tagName(const Characters& characters, std::size_t i) {
    if (i + 1 >= characters.size() || !text::isLetterCharacter(characters[i + 1])) return std::nullopt;
    std::string name;
    for (std::size_t j = i + 1; j < characters.size() && isLetterOrNumeric(characters[j]); ++j)
        name += characters[j];
    return text::lowercased(name);
}

std::size_t skipElement(const Characters& characters, const std::string& name, std::size_t contentStart) {
    const std::string closerText = "</" + name;
    const Characters closer = text::characters(closerText);
    const std::size_t n = characters.size();
    for (std::size_t p = contentStart; p + closer.size() <= n; ++p) {
        if (characters[p] != "<") continue;
        bool matches = true;
        for (std::size_t j = 0; j < closer.size() && matches; ++j)
            matches = text::lowercased(characters[p + j]) == closer[j];
        if (!matches) continue;
        for (std::size_t q = p + closer.size(); q < n; ++q)
            if (characters[q] == ">") return q + 1;
        return n;
    }
    return n;
}

// ASCII digits of the base only; nothing on overflow of 32 bits.
std::optional<std::uint32_t> parseScalar(std::string_view digits, unsigned base) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        if (digit >= base) return std::nullopt;
        value = value * base + digit;
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string decode(const std::string& reference) {
    for (const auto& [name, result] : namedReferences)
        if (reference == name) return std::string(result);
    std::string_view ref(reference);
    if (!ref.starts_with("&#") || !ref.ends_with(";")) return reference;
    std::string_view part = ref.substr(2, ref.size() - 3);
    std::optional<std::uint32_t> value;
    if (!part.empty() && (part.front() == 'x' || part.front() == 'X'))
        value = parseScalar(part.substr(1), 16);
    else
        value = parseScalar(part, 10);
    if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return reference;
    // A NUL would cut the text short downstream.
    if (*value == 0) return text::utf8(char32_t{0xFFFD});
    return text::utf8(static_cast<char32_t>(*value));
}

std::optional<std::pair<std::string, std::size_t>> readEntity(const Characters& characters, std::size_t i) {
    std::string body;
    std::size_t length = 0;
    for (std::size_t j = i + 1; j < characters.size(); ++j) {
        std::string_view c = characters[j];
        if (c == ";") {
            if (length == 0) return std::nullopt;
            return std::pair{decode("&" + body + ";"), j + 1};
        }
        if (c != "#" && !isLetterOrNumeric(c)) return std::nullopt;
        if (++length > 8) return std::nullopt;
        body += c;
    }
    return std::nullopt;
}

std::string collapseWhitespace(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    bool previousWasWhitespace = true;
    for (auto character : text::characters(input)) {
        if (text::isWhitespaceCharacter(character)) {
            if (!previousWasWhitespace && !out.empty()) out += ' ';
            previousWasWhitespace = true;
        } else {
            out += character;
            previousWasWhitespace = false;
        }
    }
    return text::trimmingWhitespaceAndNewlines(out);
}

} // namespace

std::string HTMLText::plain(std::string_view html) {
    const Characters characters = text::characters(html);
    const std::size_t n = characters.size();
    std::string out;
    out.reserve(html.size());
    std::size_t i = 0;
    while (i < n) {
        std::string_view c = characters[i];
        if (c == "<") {
            std::size_t end = n;
            for (std::size_t j = i + 1; j < n; ++j) {
                if (characters[j] == ">") {
                    end = j + 1;
                    break;
                }
            }
            auto name = tagName(characters, i);
            i = (name && rawText().contains(*name)) ? skipElement(characters, *name, end) : end;
        } else if (c == "&") {
            if (auto entity = readEntity(characters, i)) {
                out += entity->first;
                i = entity->second;
            } else {
                out += '&';
                ++i;
            }
        } else {
            // A literal NUL is replaced like "&#0;": it would cut the text short downstream.
            if (c == std::string_view("\0", 1))
                out += "\uFFFD";
            else
                out += c;
            ++i;
        }
    }
    return collapseWhitespace(out);
}

} // namespace quillmere
