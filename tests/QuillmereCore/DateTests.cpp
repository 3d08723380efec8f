/*
 * Checks that Date converts between the 1970 epoch and its 2001 reference date, prints UTC text
 * with milliseconds, and does arithmetic in seconds.
 */
#include <gtest/gtest.h>

#include "QuillmereCore/Date.hpp"

using quillmere::Date;

TEST(Date, EpochConversionsRoundTrip) {
    EXPECT_EQ(Date::fromSecondsSince1970(978307200.0).secondsSinceReferenceDate(), 0.0);
    EXPECT_EQ(Date::fromMillisecondsSince1970(1700000000123.0).secondsSince1970(), 1700000000.123);
    // A fractional value has to come back exactly, so storing it may not round it.
    double odd = 721692263.5412345;
    EXPECT_EQ(Date::fromSecondsSinceReferenceDate(odd).secondsSinceReferenceDate(), odd);
    EXPECT_EQ(Date::fromSecondsSince1970(0).iso8601(), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(Date::fromSecondsSinceReferenceDate(0.5).iso8601(), "2001-01-01T00:00:00.500Z");
}

TEST(Date, OrderAndArithmetic) {
    Date a = Date::fromSecondsSince1970(100);
    Date b = a + 86400;
    EXPECT_LT(a, b);
    EXPECT_EQ(b - a, 86400.0);
    EXPECT_EQ(b - 86400.0, a);
}
