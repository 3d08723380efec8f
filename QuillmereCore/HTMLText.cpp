#include "QuillmereCore/HTMLText.hpp"

#include "QuillmereCore/Text.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <utility>

namespace quillmere {

namespace {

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

// Positions are byte offsets on character boundaries of the text the walker walks.
std::string_view characterAt(text::CharacterWalker& walker, std::size_t i) {
    return walker.text().substr(i, walker.next(i) - i);
}

// True when the single byte at i is a character of its own (no mark joins it, nothing joins it before).
bool isOwnCharacter(text::CharacterWalker& walker, std::size_t i) {
    return walker.isBoundary(i) && walker.isBoundary(i + 1);
}

// The index just after the first character c (one byte) at from or later, or the end.
std::size_t after(text::CharacterWalker& walker, char c, std::size_t from) {
    std::string_view t = walker.text();
    for (std::size_t q = t.find(c, from); q != std::string_view::npos; q = t.find(c, q + 1))
        if (isOwnCharacter(walker, q)) return q + 1;
    return t.size();
}

std::optional<std::string> tagName(text::CharacterWalker& walker, std::size_t i) {
    const std::size_t n = walker.text().size();
    if (i + 1 >= n || !text::isLetterCharacter(characterAt(walker, i + 1))) return std::nullopt;
    std::string name;
    for (std::size_t j = i + 1; j < n;) {
        std::string_view c = characterAt(walker, j);
        if (!isLetterOrNumeric(c)) break;
        name += c;
        j += c.size();
    }
    return text::lowercased(name);
}

std::size_t skipElement(text::CharacterWalker& walker, const std::string& name, std::size_t contentStart) {
    // Every character of the closer is one ASCII byte, and no other character lowercases to one of them.
    const std::string closer = "</" + name;
    std::string_view t = walker.text();
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (std::size_t p = t.find('<', contentStart); p != std::string_view::npos && p + closer.size() <= t.size();
         p = t.find('<', p + 1)) {
        std::size_t j = 1;
        while (j < closer.size() && lower(t[p + j]) == closer[j]) ++j;
        if (j < closer.size() || !walker.isBoundary(p) || !walker.isBoundary(p + closer.size())) continue;
        return after(walker, '>', p + closer.size());
    }
    return t.size();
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

std::optional<std::pair<std::string, std::size_t>> readEntity(text::CharacterWalker& walker, std::size_t i) {
    std::string body;
    std::size_t length = 0;
    for (std::size_t j = i + 1, n = walker.text().size(); j < n;) {
        std::string_view c = characterAt(walker, j);
        if (c == ";") {
            if (length == 0) return std::nullopt;
            return std::pair{decode("&" + body + ";"), j + 1};
        }
        if (c != "#" && !isLetterOrNumeric(c)) return std::nullopt;
        if (++length > 8) return std::nullopt;
        body += c;
        j += c.size();
    }
    return std::nullopt;
}

bool isASCIIWhitespace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Word-at-a-time scans over the bytes that need no character walk.
constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// Nonzero when some byte of word is below limit (limit at most 128).
constexpr std::uint64_t hasByteBelow(std::uint64_t word, unsigned limit) {
    return (word - ones * limit) & ~word & highs;
}

std::uint64_t wordAt(std::string_view text, std::size_t i) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    return word;
}

// The first "<", "&" or NUL at i or later, or the end.
std::size_t nextMarkupByte(std::string_view text, std::size_t i) {
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word = wordAt(text, i);
        if (hasByteBelow(word, 1) | hasByteBelow(word ^ (ones * '<'), 1) | hasByteBelow(word ^ (ones * '&'), 1))
            break;
    }
    while (i < text.size() && text[i] != '<' && text[i] != '&' && text[i] != '\0')
        ++i;
    return i;
}

// 0x80 in each byte of word that is zero, and nothing elsewhere.
constexpr std::uint64_t zeroBytes(std::uint64_t word) {
    constexpr std::uint64_t lows = ~highs;
    return ~(((word & lows) + lows) | word | lows);
}

// The end of the run from i that collapsing copies unchanged: ASCII bytes that are characters of their own
// (no non-ASCII byte follows, which could be a joining mark), none of them white space but single spaces
// after something other than white space.
std::size_t unchangedRunEnd(std::string_view text, std::size_t i, bool afterWhitespace) {
    const std::size_t n = text.size();
    std::size_t j = i;
    for (; j + 8 < n; j += 8) {
        std::uint64_t word = wordAt(text, j);
        std::uint64_t spaces = zeroBytes(word ^ (ones * ' '));
        bool whiteBefore = j > i ? text[j - 1] == ' ' : afterWhitespace;
        // Flags the bytes that follow a space (or white space before the word).
        std::uint64_t afterSpace = std::endian::native == std::endian::little
                                       ? (spaces << 8) | (whiteBefore ? 0x80 : 0)
                                       : (spaces >> 8) | (whiteBefore ? 0x80ULL << 56 : 0);
        // Controls below 14 stop the word too; the byte loop sorts them out.
        if (((word & highs) | hasByteBelow(word, '\r' + 1) | (spaces & afterSpace)) != 0 ||
            static_cast<unsigned char>(text[j + 8]) >= 0x80)
            break;
    }
    bool white = j > i ? text[j - 1] == ' ' : afterWhitespace;
    for (; j < n; ++j) {
        const auto b = static_cast<unsigned char>(text[j]);
        if (b >= 0x80 || (b != ' ' && isASCIIWhitespace(b)) || (b == ' ' && white)) break;
        if (j + 1 < n && static_cast<unsigned char>(text[j + 1]) >= 0x80) break;
        white = b == ' ';
    }
    return j;
}

std::string collapseWhitespace(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    text::CharacterWalker walker(input);
    bool previousWasWhitespace = true;
    const std::size_t n = input.size();
    for (std::size_t i = 0; i < n;) {
        if (std::size_t run = unchangedRunEnd(input, i, previousWasWhitespace); run > i) {
            out.append(input, i, run - i);
            previousWasWhitespace = input[run - 1] == ' ';
            i = run;
            continue;
        }
        // An ASCII byte before another is a character of its own (CR LF is one, but white space either way).
        const auto c = static_cast<unsigned char>(input[i]);
        const bool ownCharacter = c < 0x80 && (i + 1 == n || static_cast<unsigned char>(input[i + 1]) < 0x80);
        std::string_view character = ownCharacter ? input.substr(i, 1) : characterAt(walker, i);
        if (ownCharacter ? isASCIIWhitespace(c) : text::isWhitespaceCharacter(character)) {
            if (!previousWasWhitespace && !out.empty()) out += ' ';
            previousWasWhitespace = true;
        } else {
            out += character;
            previousWasWhitespace = false;
        }
        i += character.size();
    }
    // Trimmed in place: the text can be a whole chapter.
    std::string_view kept = text::trimmedView(out, text::isWhitespaceOrNewline);
    const auto start = static_cast<std::size_t>(kept.data() - out.data());
    out.erase(start + kept.size());
    out.erase(0, start);
    return out;
}

} // namespace

std::string HTMLText::plain(std::string_view html) {
    // Only "<", "&" and NUL, each a character of its own, mean anything; all else is copied byte for byte,
    // so the character walk is needed only around those bytes.
    text::CharacterWalker walker(html);
    const std::size_t n = html.size();
    std::string out;
    out.reserve(n);
    std::size_t copied = 0;
    for (std::size_t i = nextMarkupByte(html, 0); i < n; i = nextMarkupByte(html, i)) {
        const char c = html[i];
        if (!isOwnCharacter(walker, i)) {
            ++i;
            continue;
        }
        out.append(html, copied, i - copied);
        if (c == '<') {
            std::size_t end = after(walker, '>', i + 1);
            auto name = tagName(walker, i);
            i = (name && rawText().contains(*name)) ? skipElement(walker, *name, end) : end;
        } else if (c == '&') {
            if (auto entity = readEntity(walker, i)) {
                out += entity->first;
                i = entity->second;
            } else {
                out += '&';
                ++i;
            }
        } else {
            // A literal NUL is replaced like "&#0;": it would cut the text short downstream.
            out += "\uFFFD";
            ++i;
        }
        copied = i;
    }
    out.append(html, copied, n - copied);
    return collapseWhitespace(out);
}

} // namespace quillmere
