#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "QuillmereCore/SplitMix64.hpp"

using quillmere::SplitMix64;

namespace {

std::vector<std::uint64_t> draws(std::uint64_t seed, int count) {
    SplitMix64 generator(seed);
    std::vector<std::uint64_t> values;
    for (int i = 0; i < count; ++i)
        values.push_back(generator.next());
    return values;
}

} // namespace

TEST(SplitMix64, FirstDrawsOfKnownSeeds) {
    // Seed 0 starts at the golden constant, so its draws are the reference seed-0 stream from its second
    // value on (the reference stream begins 0xE220A8397B1DCDAF).
    EXPECT_EQ(draws(0, 4), (std::vector<std::uint64_t>{0x6E789E6AA1B965F4, 0x06C45D188009454F,
                                                       0xF88BB8A8724C81EC, 0x1B39896A51A8749B}));
    EXPECT_EQ(draws(1, 4), (std::vector<std::uint64_t>{0x910A2DEC89025CC1, 0xBEEB8DA1658EEC67,
                                                       0xF893A2EEFB32555E, 0x71C18690EE42C90B}));
    EXPECT_EQ(draws(42, 4), (std::vector<std::uint64_t>{0xBDD732262FEB6E95, 0x28EFE333B266F103,
                                                        0x47526757130F9F52, 0x581CE1FF0E4AE394}));
    // The widely published test vector for seed 1234567.
    EXPECT_EQ(draws(1234567, 5),
              (std::vector<std::uint64_t>{6457827717110365317u, 3203168211198807973u, 9817491932198370423u,
                                          4593380528125082431u, 16408922859458223821u}));
}

TEST(SplitMix64, SameSeedSameSequenceAndWrappingSeeds) {
    EXPECT_EQ(draws(7, 100), draws(7, 100));
    EXPECT_NE(draws(7, 10), draws(8, 10));
    EXPECT_EQ(draws(0, 10), draws(SplitMix64::golden, 10));
    // The state wraps modulo 2^64 without trouble.
    EXPECT_EQ(draws(UINT64_MAX, 3).size(), 3u);
    EXPECT_EQ(draws(UINT64_MAX + std::uint64_t{2}, 3), draws(1, 3));
}
