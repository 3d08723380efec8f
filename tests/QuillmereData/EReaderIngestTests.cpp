#include <gtest/gtest.h>

#include "QuillmereData/EReaderIngest.hpp"

using quillmere::EReaderIngest;
using quillmere::ImportedLookup;

TEST(EReaderIngest, CollapseKeepsFirstOfEachWord) {
    std::vector<ImportedLookup> lookups{
        {"Serendipity", "first", {}, {}, {}},  {"caf\xC3\xA9", {}, {}, {}, {}},  {"  ", {}, {}, {}, {}},
        {"serendipity", "second", {}, {}, {}}, {"cafe\xCC\x81", {}, {}, {}, {}},
    };
    auto kept = EReaderIngest::collapse(lookups);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], lookups[0]);
    EXPECT_EQ(kept[1], lookups[1]);
}
