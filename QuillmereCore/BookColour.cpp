/*
 * Gives each shelf colour its stored name and its colour components from one table, and picks the
 * next colour by counting those in use. The enum value is the row index, so the rows must keep the
 * enum's order.
 */
#include "QuillmereCore/BookColour.hpp"

namespace quillmere {

namespace {

struct Row {
    std::string_view raw;
    BookColour::Components components;
};

constexpr std::array<Row, 6> rows{{
    {"clay", {0.78, 0.42, 0.32}},
    {"moss", {0.42, 0.55, 0.36}},
    {"indigo", {0.35, 0.42, 0.72}},
    {"plum", {0.60, 0.36, 0.56}},
    {"amber", {0.85, 0.62, 0.24}},
    {"slate", {0.42, 0.48, 0.55}},
}};

} // namespace

std::string_view BookColour::rawValue() const {
    return rows[value_].raw;
}

std::optional<BookColour> BookColour::fromRawValue(std::string_view raw) {
    for (auto value : allCases)
        if (rows[value].raw == raw) return BookColour(value);
    return std::nullopt;
}

std::string_view BookColour::id() const {
    return rawValue();
}

std::string_view BookColour::label() const {
    return rawValue();
}

BookColour::Components BookColour::components() const {
    return rows[value_].components;
}

BookColour BookColour::next(const std::vector<BookColour>& after) {
    std::array<std::size_t, allCases.size()> counts{};
    for (auto colour : after) ++counts[Value(colour)];
    Value choice = clay;
    // The strict comparison keeps the earlier colour on a tie: an empty list gives clay, and clay,
    // moss, clay gives indigo.
    for (auto value : allCases)
        if (counts[value] < counts[choice]) choice = value;
    return choice;
}

} // namespace quillmere
