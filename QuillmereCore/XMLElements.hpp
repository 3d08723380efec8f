#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// Collects chosen elements of an XML document with an event-driven parser (expat, namespace processing
// off, so names arrive as written, prefix included). Never fails: a malformed document gives what was
// collected before the parser stopped. A document declared in an encoding that expat does not read itself
// is decoded through ICU; one that ICU does not know either is malformed, and so are bytes that the
// declared encoding cannot hold, from there on.
struct XMLElements {
    // Elements open at once; a document nested deeper is malformed from the element that passes it (each
    // open element costs memory, and a few kilobytes compressed can nest millions deep).
    static constexpr std::size_t maximumDepth = 256;

    struct Element {
        std::string name;
        std::map<std::string, std::string> attributes;
        std::string text; // character data, nested elements' included; empty unless capture was asked for
        bool operator==(const Element&) const = default;
    };
    // The elements whose names are in wanting, in document order. Text inside CDATA sections is not
    // collected.
    static std::vector<Element> parse(std::string_view data, const std::set<std::string>& wanting,
                                      bool capturingText);

    // The events of one pass, as the parser reports them; text inside CDATA sections is reported too.
    struct Events {
        virtual ~Events() = default;
        virtual void started(const std::string& name, const std::map<std::string, std::string>& attributes) = 0;
        virtual void characters(std::string_view text) = 0;
        virtual void ended(const std::string& name) = 0;
    };
    // Reports the document's events in order until the end or the first fault; true when the whole
    // document was well formed.
    static bool walk(std::string_view data, Events& events);

    // The encoding that the document's XML declaration names, if it names one.
    static std::optional<std::string> declaredEncoding(std::string_view document);
    // The document in UTF-8 when its XML declaration names an encoding that ICU knows, bytes that encoding
    // cannot hold replaced by U+FFFD; none otherwise.
    static std::optional<std::string> decodedAsDeclared(std::string_view document);
};

} // namespace quillmere
