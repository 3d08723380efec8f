#include "QuillmereCore/EPUBReader.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "QuillmereCore/HTMLText.hpp"
#include "QuillmereCore/QuillmereLink.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/XMLElements.hpp"
#include "QuillmereCore/ZIPArchive.hpp"

namespace quillmere {

EPUBReader::Failure::Failure(Kind kind, std::string description)
    : Error(std::move(description)),
      kind(kind) {}

EPUBReader::Failure EPUBReader::Failure::notAnEPUB() {
    return {Kind::notAnEPUB, "That file isn't an EPUB, or it's damaged."};
}

EPUBReader::Failure EPUBReader::Failure::protectedByDRM() {
    return {Kind::protectedByDRM, "That book is locked by the shop that sold it, so its text can't be read."};
}

EPUBReader::Failure EPUBReader::Failure::noReadableText() {
    return {Kind::noReadableText, "No text could be read out of that book."};
}

namespace {

struct Package {
    std::map<std::string, std::string> manifest;
    std::vector<std::string> spine;
    std::optional<std::string> title;
    std::optional<std::string> author;
};

std::string percentDecodedOrSame(std::string_view text) {
    auto decoded = QuillmereLink::percentDecoded(text);
    return decoded ? std::move(*decoded) : std::string(text);
}

std::optional<std::string> packagePath(std::string_view container) {
    auto rootfiles = XMLElements::parse(container, {"rootfile"}, false);
    if (rootfiles.empty()) return std::nullopt;
    auto fullPath = rootfiles.front().attributes.find("full-path");
    if (fullPath == rootfiles.front().attributes.end()) return std::nullopt;
    return percentDecodedOrSame(fullPath->second);
}

Package readPackage(std::string_view data) {
    Package package;
    for (auto& element : XMLElements::parse(data, {"item", "itemref", "dc:title", "dc:creator"}, true)) {
        const auto& attributes = element.attributes;
        if (element.name == "item") {
            auto id = attributes.find("id");
            auto href = attributes.find("href");
            if (id != attributes.end() && href != attributes.end()) package.manifest[id->second] = href->second;
        } else if (element.name == "itemref") {
            auto linear = attributes.find("linear");
            if (linear != attributes.end() && text::lowercased(linear->second) == "no") continue;
            if (auto idref = attributes.find("idref"); idref != attributes.end())
                package.spine.push_back(idref->second);
        } else {
            auto& field = element.name == "dc:title" ? package.title : package.author;
            if (field) continue;
            auto trimmed = text::trimmingWhitespaceAndNewlines(element.text);
            if (!trimmed.empty()) field = std::move(trimmed);
        }
    }
    return package;
}

std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// An href inside the archive's own name space: ".." never climbs above its root, and a leading "/"
// does not reach it either.
std::string resolve(std::string_view href, std::string_view folder) {
    auto fragments = nonEmptyPieces(href, '#');
    auto path = percentDecodedOrSame(fragments.empty() ? std::string_view() : fragments.front());
    auto components = nonEmptyPieces(folder, '/');
    for (auto component : nonEmptyPieces(path, '/')) {
        if (component == ".") continue;
        if (component == "..") {
            if (!components.empty()) components.pop_back();
            continue;
        }
        components.push_back(component);
    }
    std::string joined;
    for (auto component : components) {
        if (!joined.empty()) joined += '/';
        joined += component;
    }
    return joined;
}

std::string latin1ToUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            out.push_back(char(0xC0 | c >> 6));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// A chapter's text when its bytes are not UTF-8: in the encoding its XML declaration names when ICU knows
// it, else Latin-1, which reads every byte. Bytes that fail a declaration of UTF-8 or ASCII are most often
// Windows' Latin, mislabelled: Latin-1 keeps them readable.
std::string decodedChapter(std::string_view bytes) {
    auto declared = XMLElements::declaredEncoding(bytes);
    if (declared) {
        auto name = text::lowercased(*declared);
        if (name != "utf-8" && name != "utf8" && name != "us-ascii" && name != "ascii")
            if (auto decoded = XMLElements::decodedAsDeclared(bytes)) return std::move(*decoded);
    }
    return latin1ToUTF8(bytes);
}

char lowerASCII(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

char upperASCII(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// The first occurrence of needle at from or later, ASCII letters compared without case when asked, or npos.
// Horspool's search: in a chapter of nothing but "<" it looks at one byte in every needle's length, where
// trying the needle at every "<" would compare it all each time.
std::size_t findBytes(std::string_view text, std::string_view needle, std::size_t from, bool ignoringCase) {
    const std::size_t m = needle.size();
    if (m == 0 || from > text.size() || text.size() - from < m) return std::string_view::npos;
    auto fold = [&](char c) { return ignoringCase ? lowerASCII(c) : c; };
    // Shifts past 255 are cut to 255: shorter steps miss nothing, and the table stays small to fill.
    auto step = [](std::size_t n) { return std::uint8_t(std::min<std::size_t>(n, 255)); };
    std::array<std::uint8_t, 256> shift;
    shift.fill(step(m));
    for (std::size_t j = 0; j + 1 < m; ++j)
        shift[static_cast<unsigned char>(fold(needle[j]))] = step(m - 1 - j);
    for (std::size_t at = from; at + m <= text.size();) {
        const char last = fold(text[at + m - 1]);
        if (last == fold(needle[m - 1])) {
            std::size_t j = 0;
            while (j + 1 < m && fold(text[at + j]) == fold(needle[j]))
                ++j;
            if (j + 1 == m) return at;
        }
        at += shift[static_cast<unsigned char>(last)];
    }
    return std::string_view::npos;
}

std::size_t findIgnoringASCIICase(std::string_view text, std::string_view needle, std::size_t from) {
    return findBytes(text, needle, from, true);
}

// True when text at `at` starts with prefix, ASCII letters compared without case.
bool hasPrefixIgnoringASCIICase(std::string_view text, std::size_t at, std::string_view prefix) {
    if (at > text.size() || text.size() - at < prefix.size()) return false;
    for (std::size_t j = 0; j < prefix.size(); ++j)
        if (lowerASCII(text[at + j]) != lowerASCII(prefix[j])) return false;
    return true;
}

// The next "<" at from or later, or npos. In a run of markup it is a few bytes on: those are looked at
// before searching on.
std::size_t nextOpening(std::string_view html, std::size_t from) {
    for (const std::size_t near = std::min(html.size(), from + 8); from < near; ++from)
        if (html[from] == '<') return from;
    return html.find('<', from);
}

// Removes each element opened by "<tag" (then "<TAG") through the ">" after its closer, or through the end
// when there is none. The result is that of searching the whole text again after every removal, but made
// in one pass: a removal can join the text on its two sides into a new opener, so the search resumes inside
// the kept text's tail.
std::string removing(std::string_view tag, std::string_view from) {
    std::string text(from);
    const std::string closer = "</" + std::string(tag);
    std::string asPassed = "<";
    asPassed += tag;
    std::string upper = "<";
    upper += text::uppercased(tag);
    for (const std::string& opener : {asPassed, upper}) {
        // Most chapters hold none: spare the copy.
        if (findBytes(text, opener, 0, false) == std::string::npos) continue;
        const std::size_t overlap = opener.size() - 1;
        std::string out;
        out.reserve(text.size());
        std::size_t read = 0; // the first byte of text not yet kept or removed
        for (;;) {
            std::size_t tail = out.size() > overlap ? out.size() - overlap : 0;
            std::string joined = out.substr(tail) + text.substr(read, overlap);
            std::size_t cut;       // where the removal starts, in out
            std::size_t openerEnd; // where the opener ends, in text
            if (auto at = joined.find(opener); at != std::string::npos && tail + at < out.size()) {
                cut = tail + at;
                openerEnd = read + opener.size() - (out.size() - cut);
            } else {
                auto start = findBytes(text, opener, read, false);
                if (start == std::string::npos) break;
                out.append(text, read, start - read);
                cut = out.size();
                openerEnd = start + opener.size();
            }
            auto close = findIgnoringASCIICase(text, closer, openerEnd);
            auto end = close == std::string::npos ? std::string::npos : text.find('>', close + closer.size());
            out.resize(cut);
            if (end == std::string::npos) {
                read = text.size();
                break;
            }
            read = end + 1;
        }
        out.append(text, read);
        text = std::move(out);
    }
    return text;
}

// Every comment "<!--" … "-->" taken out; one never closed runs to the end.
std::string withoutComments(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::size_t read = 0;
    for (auto open = findBytes(html, "<!--", 0, false); open != std::string_view::npos;
         open = findBytes(html, "<!--", read, false)) {
        out.append(html, read, open - read);
        auto close = findBytes(html, "-->", open + 4, false);
        read = close == std::string_view::npos ? html.size() : close + 3;
    }
    out.append(html, read);
    return out;
}

bool isMarkupSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isTagNameEnd(std::string_view html, std::size_t at) {
    return at == html.size() || isMarkupSpace(html[at]) || html[at] == '/' || html[at] == '>';
}

// The first tag named name (ASCII letters, any case) at from or later: "<" or "</", the name, then white
// space, "/" or ">", so that "<header>" is not "<head". Where its "<" stands, or npos.
std::size_t findTag(std::string_view html, std::string_view opener, std::size_t from) {
    for (auto at = findIgnoringASCIICase(html, opener, from); at != std::string_view::npos;
         at = findIgnoringASCIICase(html, opener, at + 1)) {
        if (isTagNameEnd(html, at + opener.size())) return at;
    }
    return std::string_view::npos;
}

// Where the tag that starts at `at` ends: just after its ">", or the end.
std::size_t tagEnd(std::string_view html, std::size_t at) {
    auto close = html.find('>', at);
    return close == std::string_view::npos ? html.size() : close + 1;
}

// The last end tag named name (lower case), any case, at from or later: found from the end, where it
// stands in a well-formed document.
std::size_t findLastEndTag(std::string_view html, std::string_view name, std::size_t from) {
    for (auto at = html.rfind('<'); at != std::string_view::npos && at >= from;
         at = html.rfind('<', at - 1)) {
        if (hasPrefixIgnoringASCIICase(html, at + 1, "/") && hasPrefixIgnoringASCIICase(html, at + 2, name) &&
            isTagNameEnd(html, at + 2 + name.size()))
            return at;
        if (at == 0) break;
    }
    return std::string_view::npos;
}

// What the document's body holds: from its start tag to its end tag, or the end.
std::string_view bodyOf(std::string_view html) {
    auto body = findTag(html, "<body", 0);
    if (body == std::string_view::npos) return html;
    auto start = tagEnd(html, body);
    auto end = findLastEndTag(html, "body", start);
    return html.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Without its head element, when it has one that is closed.
std::optional<std::string> withoutHead(std::string_view html) {
    auto head = findTag(html, "<head", 0);
    if (head == std::string_view::npos) return std::nullopt;
    auto close = findTag(html, "</head", tagEnd(html, head));
    if (close == std::string_view::npos) return std::nullopt;
    std::string out(html.substr(0, head));
    out.append(html.substr(tagEnd(html, close)));
    return out;
}

// What a chapter holds that its text leaves out, found in one pass over its "<"s: most chapters hold no
// comment, script or style, and each is removed only where there is one.
struct Markup {
    bool comment = false;
    bool script = false; // "<script" or "<SCRIPT"
    bool style = false;  // "<style" or "<STYLE"
    bool body = false;   // a tag named body, in any case
    bool head = false;
};

Markup markupIn(std::string_view html) {
    Markup markup;
    auto named = [&](std::size_t at, std::string_view name) {
        return hasPrefixIgnoringASCIICase(html, at, name) && isTagNameEnd(html, at + name.size());
    };
    // Compared byte by byte after a look at the first: a chapter can be nothing but "<".
    auto exactly = [&](std::size_t at, std::string_view prefix) {
        if (html.size() - at < prefix.size()) return false;
        for (std::size_t j = 0; j < prefix.size(); ++j)
            if (html[at + j] != prefix[j]) return false;
        return true;
    };
    for (auto at = nextOpening(html, 0); at != std::string_view::npos; at = nextOpening(html, at + 1)) {
        if (at + 1 == html.size()) break;
        const std::size_t name = at + 1;
        switch (html[name]) {
        case '!':
            markup.comment = markup.comment || exactly(name, "!--");
            break;
        case 's':
            markup.script = markup.script || exactly(name, "script");
            markup.style = markup.style || exactly(name, "style");
            break;
        case 'S':
            markup.script = markup.script || exactly(name, "SCRIPT");
            markup.style = markup.style || exactly(name, "STYLE");
            break;
        case 'b':
        case 'B':
            markup.body = markup.body || named(name, "body");
            break;
        case 'h':
        case 'H':
            markup.head = markup.head || named(name, "head");
            break;
        default:
            break;
        }
    }
    return markup;
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhitespaceButNotLineBreak(char32_t c) {
    return text::isWhitespaceOrNewline(c) && !isLineBreak(c);
}

constexpr std::array<std::string_view, 14> blockTags{"p",  "div", "br", "li", "tr", "h1", "h2", "h3",
                                                      "h4", "h5", "h6", "blockquote", "section", "article"};

// True when a block tag's name, all in lower or all in upper case, starts at i; a longer name that
// starts with it counts too ("pre" for "p"). A few bytes are looked at, whatever follows.
bool startsBlockName(std::string_view html, std::size_t i) {
    if (i >= html.size()) return false;
    const char first = html[i];
    const bool upper = first >= 'A' && first <= 'Z';
    for (auto tag : blockTags) {
        if (lowerASCII(first) != tag.front() || html.size() - i < tag.size()) continue;
        std::size_t j = 1;
        while (j < tag.size() && html[i + j] == (upper ? upperASCII(tag[j]) : tag[j]))
            ++j;
        if (j == tag.size()) return true;
    }
    return false;
}

bool isASCIIWhitespace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// True for a piece that is one tag and white space: no text at all. Most pieces of a book are the ends of
// its paragraphs.
bool isOnlyATag(std::string_view piece) {
    auto close = piece.find('>');
    if (close == std::string_view::npos) return true;
    return std::all_of(piece.begin() + std::ptrdiff_t(close) + 1, piece.end(), isASCIIWhitespace);
}

} // namespace

std::string EPUBReader::text(std::string_view fromXHTML) {
    // Only what the body shows is the book's: no byte-order mark, no comments, no head (its title). Each
    // step copies the chapter only when it changes something.
    std::string_view html = text::droppingByteOrderMark(fromXHTML);
    std::string changed;
    auto keep = [&](std::string next) {
        changed = std::move(next);
        html = changed;
    };
    // A removal can join the text on its two sides into a new opener: what is left is looked at again.
    Markup markup = markupIn(html);
    if (markup.comment) {
        keep(withoutComments(html));
        markup = markupIn(html);
    }
    if (markup.script) {
        keep(removing("script", html));
        markup = markupIn(html);
    }
    if (markup.style) {
        keep(removing("style", html));
        markup = markupIn(html);
    }
    std::string_view body = html;
    if (markup.body) {
        body = bodyOf(html);
    } else if (markup.head) {
        if (auto headless = withoutHead(html)) keep(std::move(*headless));
        body = html;
    }
    // A piece starts before every "<tag" and "</tag" of a block tag, in either written case. Each "<" is
    // looked at once, so the scan is linear whatever the chapter holds.
    std::string out;
    auto add = [&](std::string_view piece) {
        if (piece.empty() || (piece.front() == '<' && isOnlyATag(piece))) return;
        auto plain = HTMLText::plain(piece, HTMLText::Names::html);
        auto trimmed = text::trimmedView(plain, isWhitespaceButNotLineBreak);
        if (trimmed.empty()) return;
        if (!out.empty()) out += "\n\n";
        out += trimmed;
    };
    std::size_t start = 0;
    for (auto i = nextOpening(body, 0); i != std::string_view::npos; i = nextOpening(body, i + 1)) {
        auto name = i + 1 < body.size() && body[i + 1] == '/' ? i + 2 : i + 1;
        if (i == start || !startsBlockName(body, name)) continue;
        add(body.substr(start, i - start));
        start = i;
    }
    add(body.substr(start));
    return out;
}

EPUBReader::Book EPUBReader::read(std::string_view data) {
    auto archive = ZIPArchive::fromData(std::string(data));
    if (!archive) throw Failure::notAnEPUB();
    if (archive->entries.contains("META-INF/encryption.xml") || archive->entries.contains("META-INF/rights.xml"))
        throw Failure::protectedByDRM();
    auto container = archive->data("META-INF/container.xml");
    if (!container) throw Failure::notAnEPUB();
    auto path = packagePath(*container);
    if (!path) throw Failure::notAnEPUB();
    auto packageData = archive->data(*path);
    if (!packageData) throw Failure::notAnEPUB();
    auto package = readPackage(*packageData);
    packageData.reset();
    auto slash = path->rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path->substr(0, slash);

    // Joined once at the end: growing one text chapter by chapter copies it over and over.
    std::vector<std::string> texts;
    std::size_t extracted = 0;
    // Tools that write manuals give every section a spine entry pointing into its file
    // ("about-manual.xhtml#o8"): a file is read once, where the spine first names it.
    std::set<std::string> seen;
    for (const auto& idref : package.spine) {
        auto href = package.manifest.find(idref);
        if (href == package.manifest.end()) continue;
        auto path = resolve(href->second, folder);
        if (!seen.insert(text::nfc(path)).second) continue;
        auto chapter = archive->data(path);
        if (!chapter) continue;
        // A spine may name many small, highly compressed entries.
        extracted += chapter->size();
        if (extracted > maximumChapterBytes) break;
        // A UTF-8 byte-order mark is no text.
        std::string_view bytes = text::droppingByteOrderMark(*chapter);
        auto plain = text::isValidUTF8(bytes) ? text(bytes) : text(decodedChapter(bytes));
        if (!plain.empty()) texts.push_back(std::move(plain));
    }
    std::size_t length = 0;
    for (const auto& piece : texts) length += piece.size() + 2;
    std::string joined;
    joined.reserve(length);
    for (const auto& piece : texts) {
        if (!joined.empty()) joined += "\n\n";
        joined += piece;
    }
    texts.clear();
    if (text::trimmedView(joined, text::isWhitespaceOrNewline).empty()) throw Failure::noReadableText();
    return Book{std::move(package.title), std::move(package.author), std::move(joined)};
}

} // namespace quillmere
