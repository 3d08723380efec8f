#include "QuillmereCore/XMLElements.hpp"

#include <expat.h>
#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace quillmere {

namespace {

// What every pass tracks: how deep it is, and whether it stopped the parser there. Once stopped, expat may
// still report an event or two (the end of an empty element); they are dropped.
struct Pass {
    XML_Parser parser = nullptr;
    std::size_t depth = 0;
    bool stopped = false;

    // False when the element just started passes the depth limit: the document is malformed from there.
    bool entered() {
        if (stopped) return false;
        if (++depth <= XMLElements::maximumDepth) return true;
        stopped = true;
        XML_StopParser(parser, XML_FALSE);
        return false;
    }
    bool left() {
        if (stopped) return false;
        --depth;
        return true;
    }
};

struct Collector : Pass {
    Collector(const std::set<std::string>& wanting, bool capturingText)
        : wanting(wanting)
        , capturingText(capturingText) {}
    const std::set<std::string>& wanting;
    bool capturingText;
    std::vector<XMLElements::Element> found;
    bool capturing = false;
    bool inCDATA = false;
};

void XMLCALL started(void* user, const XML_Char* name, const XML_Char** attributes) {
    auto& c = *static_cast<Collector*>(user);
    if (!c.entered() || !c.wanting.contains(name)) return;
    XMLElements::Element element;
    element.name = name;
    for (const XML_Char** a = attributes; a && a[0]; a += 2) element.attributes.emplace(a[0], a[1]);
    c.found.push_back(std::move(element));
    c.capturing = c.capturingText;
}

void XMLCALL ended(void* user, const XML_Char* name) {
    auto& c = *static_cast<Collector*>(user);
    if (c.left() && c.wanting.contains(name)) c.capturing = false;
}

void XMLCALL characters(void* user, const XML_Char* text, int length) {
    auto& c = *static_cast<Collector*>(user);
    if (c.capturing && !c.stopped && !c.inCDATA && !c.found.empty())
        c.found.back().text.append(text, std::size_t(length));
}

void XMLCALL cdataStarted(void* user) { static_cast<Collector*>(user)->inCDATA = true; }
void XMLCALL cdataEnded(void* user) { static_cast<Collector*>(user)->inCDATA = false; }

void setUpCollector(XML_Parser parser) {
    XML_SetElementHandler(parser, started, ended);
    XML_SetCharacterDataHandler(parser, characters);
    XML_SetCdataSectionHandler(parser, cdataStarted, cdataEnded);
}

struct Walk : Pass {
    explicit Walk(XMLElements::Events& events)
        : events(events) {}
    XMLElements::Events& events;
};

void XMLCALL eventStarted(void* user, const XML_Char* name, const XML_Char** attributes) {
    auto& walk = *static_cast<Walk*>(user);
    if (!walk.entered()) return;
    std::map<std::string, std::string> values;
    for (const XML_Char** a = attributes; a && a[0]; a += 2)
        values.emplace(a[0], a[1]);
    walk.events.started(name, values);
}

void XMLCALL eventEnded(void* user, const XML_Char* name) {
    auto& walk = *static_cast<Walk*>(user);
    if (walk.left()) walk.events.ended(name);
}

void XMLCALL eventCharacters(void* user, const XML_Char* text, int length) {
    auto& walk = *static_cast<Walk*>(user);
    if (!walk.stopped) walk.events.characters(std::string_view(text, std::size_t(length)));
}

void setUpWalk(XML_Parser parser) {
    XML_SetElementHandler(parser, eventStarted, eventEnded);
    XML_SetCharacterDataHandler(parser, eventCharacters);
}

using Parser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)>;

// Feeds the whole document in slices (expat takes an int length); true when it was well formed.
bool feed(XML_Parser parser, std::string_view data) {
    constexpr std::size_t slice = 1 << 20;
    std::size_t offset = 0;
    do {
        std::size_t length = std::min(slice, data.size() - offset);
        bool last = offset + length == data.size();
        if (XML_Parse(parser, data.data() + offset, int(length), last) != XML_STATUS_OK) return false;
        offset += length;
    } while (offset < data.size());
    return true;
}

// expat asks for an encoding it does not know at the XML declaration, before any element: the name is
// noted and the pass fails, to be run again over the document decoded to UTF-8.
int XMLCALL unknownEncoding(void* noted, const XML_Char* name, XML_Encoding*) {
    *static_cast<std::optional<std::string>*>(noted) = name;
    return XML_STATUS_ERROR;
}

void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

struct Decoded {
    std::string text;
    bool whole = true; // false when a byte sequence the encoding cannot read ended the text
};

// The bytes in the named encoding, through ICU, as UTF-8. Bytes the encoding cannot read end the text, or
// become U+FFFD when replacing. None when ICU does not know the encoding.
std::optional<Decoded> decoded(std::string_view bytes, const std::string& encoding, bool replacing) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(encoding.c_str(), &status),
                                                                 &ucnv_close);
    if (U_FAILURE(status) || !converter) return std::nullopt;
    if (!replacing) {
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        if (U_FAILURE(status)) return std::nullopt;
    }
    Decoded out;
    out.text.reserve(bytes.size() + bytes.size() / 2);
    const char* source = bytes.data();
    const char* const sourceLimit = source + bytes.size();
    std::array<UChar, 8192> units;
    std::optional<UChar> high; // a lead surrogate whose trail is in the next chunk
    for (;;) {
        UChar* target = units.data();
        status = U_ZERO_ERROR;
        ucnv_toUnicode(converter.get(), &target, units.data() + units.size(), &source, sourceLimit, nullptr,
                       true, &status);
        for (const UChar* u = units.data(); u < target; ++u) {
            if (high) {
                if (U16_IS_TRAIL(*u)) {
                    appendUTF8(out.text, char32_t(U16_GET_SUPPLEMENTARY(*high, *u)));
                    high.reset();
                    continue;
                }
                appendUTF8(out.text, 0xFFFD);
                high.reset();
            }
            if (U16_IS_LEAD(*u))
                high = *u;
            else
                appendUTF8(out.text, U16_IS_TRAIL(*u) ? char32_t(0xFFFD) : char32_t(*u));
        }
        if (status != U_BUFFER_OVERFLOW_ERROR) break;
    }
    if (high) appendUTF8(out.text, 0xFFFD);
    out.whole = U_SUCCESS(status);
    return out;
}

// One pass of the parser over the document, with the handlers setUp installs and pass as their user
// data; true when the document was well formed and within the depth limit.
bool run(std::string_view data, Pass& pass, void (*setUp)(XML_Parser)) {
    std::optional<std::string> encoding;
    {
        Parser parser(XML_ParserCreate(nullptr), &XML_ParserFree);
        if (!parser) return false;
        pass.parser = parser.get();
        XML_SetUserData(parser.get(), &pass);
        setUp(parser.get());
        XML_SetUnknownEncodingHandler(parser.get(), unknownEncoding, &encoding);
        if (feed(parser.get(), data)) return true;
        if (!encoding || XML_GetErrorCode(parser.get()) != XML_ERROR_UNKNOWN_ENCODING) return false;
    }
    auto text = encoding->empty() ? std::nullopt : decoded(data, *encoding, false);
    if (!text) return false;
    // The document is UTF-8 now, whatever its declaration says.
    Parser parser(XML_ParserCreate("UTF-8"), &XML_ParserFree);
    if (!parser) return false;
    pass.parser = parser.get();
    pass.depth = 0;
    XML_SetUserData(parser.get(), &pass);
    setUp(parser.get());
    return feed(parser.get(), text->text) && text->whole;
}

bool isXMLSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

std::optional<std::string> XMLElements::declaredEncoding(std::string_view document) {
    if (!document.starts_with("<?xml") || document.size() < 6 || !isXMLSpace(document[5]))
        return std::nullopt;
    auto end = document.find("?>");
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view declaration = document.substr(0, end);
    for (auto at = declaration.find("encoding"); at != std::string_view::npos;
         at = declaration.find("encoding", at + 1)) {
        if (!isXMLSpace(declaration[at - 1])) continue;
        std::size_t i = at + 8;
        while (i < declaration.size() && isXMLSpace(declaration[i]))
            ++i;
        if (i >= declaration.size() || declaration[i] != '=') continue;
        ++i;
        while (i < declaration.size() && isXMLSpace(declaration[i]))
            ++i;
        if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) continue;
        auto close = declaration.find(declaration[i], i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(declaration.substr(i + 1, close - i - 1));
    }
    return std::nullopt;
}

bool XMLElements::walk(std::string_view data, Events& events) {
    Walk walk(events);
    return run(data, walk, setUpWalk);
}

std::vector<XMLElements::Element> XMLElements::parse(std::string_view data, const std::set<std::string>& wanting,
                                                     bool capturingText) {
    Collector collector(wanting, capturingText);
    run(data, collector, setUpCollector);
    return std::move(collector.found);
}

std::optional<std::string> XMLElements::decodedAsDeclared(std::string_view document) {
    auto encoding = declaredEncoding(document);
    if (!encoding || encoding->empty()) return std::nullopt;
    auto text = decoded(document, *encoding, true);
    if (!text) return std::nullopt;
    return std::move(text->text);
}

} // namespace quillmere
