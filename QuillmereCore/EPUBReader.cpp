#include "QuillmereCore/EPUBReader.hpp"

#include <array>
#include <map>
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

// ASCII letters compared without case, byte by byte; the needle's first byte must be caseless.
std::size_t findIgnoringASCIICase(std::string_view text, std::string_view needle, std::size_t from) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    // The needle starts with "<", which has no case: jump from one to the next.
    for (auto i = text.find(needle.front(), from); i != std::string_view::npos && i + needle.size() <= text.size();
         i = text.find(needle.front(), i + 1)) {
        std::size_t j = 1;
        while (j < needle.size() && lower(text[i + j]) == lower(needle[j])) ++j;
        if (j == needle.size()) return i;
    }
    return std::string_view::npos;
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
        if (text.find(opener) == std::string::npos) continue;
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
                auto start = text.find(opener, read);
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

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhitespaceButNotLineBreak(char32_t c) {
    return text::isWhitespaceOrNewline(c) && !isLineBreak(c);
}

constexpr std::array<std::string_view, 14> blockTags{"p",  "div", "br", "li", "tr", "h1", "h2", "h3",
                                                      "h4", "h5", "h6", "blockquote", "section", "article"};

} // namespace

std::string EPUBReader::text(std::string_view fromXHTML) {
    std::string html = removing("style", removing("script", fromXHTML));
    // A piece starts before every "<tag" and "</tag" of a block tag, in either written case.
    std::vector<std::string> patterns;
    for (auto tag : blockTags) {
        for (const auto& name : {std::string(tag), text::uppercased(tag)}) {
            patterns.push_back("<" + name);
            patterns.push_back("</" + name);
        }
    }
    std::vector<std::size_t> cuts{0};
    for (std::size_t i = html.find('<'); i != std::string::npos; i = html.find('<', i + 1)) {
        std::string_view rest = std::string_view(html).substr(i);
        for (const auto& pattern : patterns) {
            if (rest.starts_with(pattern)) {
                cuts.push_back(i);
                break;
            }
        }
    }
    cuts.push_back(html.size());
    std::string out;
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        if (cuts[k + 1] <= cuts[k]) continue;
        auto plain = HTMLText::plain(std::string_view(html).substr(cuts[k], cuts[k + 1] - cuts[k]));
        auto piece = text::trimmedView(plain, isWhitespaceButNotLineBreak);
        if (piece.empty()) continue;
        if (!out.empty()) out += "\n\n";
        out += piece;
    }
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
    for (const auto& idref : package.spine) {
        auto href = package.manifest.find(idref);
        if (href == package.manifest.end()) continue;
        auto chapter = archive->data(resolve(href->second, folder));
        if (!chapter) continue;
        // A spine may name one small, highly compressed entry any number of times.
        extracted += chapter->size();
        if (extracted > maximumChapterBytes) break;
        auto plain = text::isValidUTF8(*chapter) ? text(*chapter) : text(latin1ToUTF8(*chapter));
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
