#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// Collects chosen elements of an XML document with an event-driven parser (expat, namespace processing
// off, so names arrive as written, prefix included). Never fails: a malformed document gives what was
// collected before the parser stopped.
struct XMLElements {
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
};

} // namespace quillmere
