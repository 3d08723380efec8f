#include "QuillmereCore/XMLElements.hpp"

#include <expat.h>

#include <algorithm>
#include <memory>

namespace quillmere {

namespace {

struct Collector {
    const std::set<std::string>& wanting;
    bool capturingText;
    std::vector<XMLElements::Element> found;
    bool capturing = false;
    bool inCDATA = false;
};

void XMLCALL started(void* user, const XML_Char* name, const XML_Char** attributes) {
    auto& c = *static_cast<Collector*>(user);
    if (!c.wanting.contains(name)) return;
    XMLElements::Element element;
    element.name = name;
    for (const XML_Char** a = attributes; a && a[0]; a += 2) element.attributes.emplace(a[0], a[1]);
    c.found.push_back(std::move(element));
    c.capturing = c.capturingText;
}

void XMLCALL ended(void* user, const XML_Char* name) {
    auto& c = *static_cast<Collector*>(user);
    if (c.wanting.contains(name)) c.capturing = false;
}

void XMLCALL characters(void* user, const XML_Char* text, int length) {
    auto& c = *static_cast<Collector*>(user);
    if (c.capturing && !c.inCDATA && !c.found.empty()) c.found.back().text.append(text, std::size_t(length));
}

void XMLCALL cdataStarted(void* user) { static_cast<Collector*>(user)->inCDATA = true; }
void XMLCALL cdataEnded(void* user) { static_cast<Collector*>(user)->inCDATA = false; }

} // namespace

std::vector<XMLElements::Element> XMLElements::parse(std::string_view data, const std::set<std::string>& wanting,
                                                     bool capturingText) {
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr),
                                                                                         &XML_ParserFree);
    if (!parser) return {};
    Collector collector{wanting, capturingText, {}};
    XML_SetUserData(parser.get(), &collector);
    XML_SetElementHandler(parser.get(), started, ended);
    XML_SetCharacterDataHandler(parser.get(), characters);
    XML_SetCdataSectionHandler(parser.get(), cdataStarted, cdataEnded);
    // Fed in slices: expat takes an int length.
    constexpr std::size_t slice = 1 << 20;
    std::size_t offset = 0;
    do {
        std::size_t length = std::min(slice, data.size() - offset);
        bool last = offset + length == data.size();
        if (XML_Parse(parser.get(), data.data() + offset, int(length), last) != XML_STATUS_OK) break;
        offset += length;
    } while (offset < data.size());
    return std::move(collector.found);
}

} // namespace quillmere
