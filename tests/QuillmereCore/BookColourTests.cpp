/*
 * Checks the fixed set of book colours and the rule that picks a colour for the next book. One
 * table ties each colour to its name, its components and its place in allCases; the other gives
 * colours already in use and the one that should follow.
 */
#include <gtest/gtest.h>

#include "QuillmereCore/BookColour.hpp"

namespace quillmere {
namespace {

using C = BookColour;

TEST(BookColourTests, NamesAndComponentsFollowTheTable) {
    struct Row {
        BookColour colour;
        const char* raw;
        BookColour::Components components;
    };
    std::vector<Row> rows{
        {C::clay, "clay", {0.78, 0.42, 0.32}},   {C::moss, "moss", {0.42, 0.55, 0.36}},
        {C::indigo, "indigo", {0.35, 0.42, 0.72}}, {C::plum, "plum", {0.60, 0.36, 0.56}},
        {C::amber, "amber", {0.85, 0.62, 0.24}}, {C::slate, "slate", {0.42, 0.48, 0.55}},
    };
    // Stops the test on a mismatch, since the loop indexes allCases by row number. The row order
    // is checked too, because next breaks ties by it.
    ASSERT_EQ(rows.size(), C::allCases.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(C::allCases[i], row.colour);
        EXPECT_EQ(row.colour.rawValue(), row.raw);
        EXPECT_EQ(row.colour.id(), row.raw);
        EXPECT_EQ(row.colour.label(), row.raw);
        EXPECT_EQ(row.colour.components(), row.components) << row.raw;
        EXPECT_EQ(C::fromRawValue(row.raw), row.colour);
    }
    // Names match exactly, without trimming or ignoring case.
    for (const char* raw : {"Indigo", "CLAY", "", "red", " moss"}) EXPECT_EQ(C::fromRawValue(raw), std::nullopt) << raw;
}

TEST(BookColourTests, NextIsTheLeastUsedEarliestColour) {
    struct Case {
        std::vector<BookColour> used;
        BookColour expected;
    };
    // Once each colour is used once, all tie and clay, the earliest, wins. One more clay makes its
    // count 2 against 1, so moss is next.
    std::vector<BookColour> everyOnce(C::allCases.begin(), C::allCases.end());
    auto everyOncePlusClay = everyOnce;
    everyOncePlusClay.push_back(C::clay);
    std::vector<Case> cases{
        {{}, C::clay},
        {{C::clay}, C::moss},
        {{C::clay, C::moss}, C::indigo},
        {everyOnce, C::clay},
        {everyOncePlusClay, C::moss},
        {{C::clay, C::clay, C::moss}, C::indigo},
        {{C::slate, C::slate, C::amber}, C::clay},
        {{C::clay, C::moss, C::indigo, C::plum, C::amber, C::clay, C::moss, C::indigo, C::plum, C::amber}, C::slate},
    };
    for (const auto& c : cases) EXPECT_EQ(C::next(c.used), c.expected) << c.used.size();
}

} // namespace
} // namespace quillmere
