#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "QuillmereCore/ToneSynth.hpp"

using quillmere::ToneSynth;
using Note = ToneSynth::Note;

namespace {

float peak(const std::vector<float>& samples) {
    float value = 0;
    for (float sample : samples)
        value = std::max(value, std::fabs(sample));
    return value;
}

} // namespace

TEST(ToneSynth, FlipLengthAndSamples) {
    auto flip = ToneSynth::flip();
    // 44100 × 0.07 lies just above 3087: the buffer rounds up, the note fills samples 0 to 3086.
    ASSERT_EQ(flip.size(), 3088u);
    EXPECT_EQ(flip[0], 0.0f);
    EXPECT_EQ(flip[3087], 0.0f);
    // Values computed independently in double precision, then rounded to float.
    EXPECT_EQ(flip[1], 0.0005322876968421042f);
    EXPECT_EQ(flip[30], 0.0535898320376873f);
    EXPECT_EQ(flip[1000], -0.018385328352451324f);
    EXPECT_EQ(flip[3086], 0.003574008820578456f);
}

TEST(ToneSynth, PresetsHaveTheirLengthsAndStayWithinRange) {
    struct Case {
        std::vector<float> samples;
        const std::vector<Note>& score;
        std::size_t size;
    };
    const Case cases[] = {{ToneSynth::correct(), ToneSynth::Score::correct(), 11907},
                          {ToneSynth::again(), ToneSynth::Score::again(), 10805},
                          {ToneSynth::added(), ToneSynth::Score::added(), 8159},
                          {ToneSynth::complete(), ToneSynth::Score::complete(), 19625}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.samples.size(), c.size);
        EXPECT_LE(peak(c.samples), 1.0f);
        EXPECT_GT(peak(c.samples), 0.1f);
        // Every note, alone, starts at 0 at its first sample.
        for (const Note& note : c.score) {
            auto alone = ToneSynth::render({note}, ToneSynth::sampleRate);
            auto first = static_cast<std::size_t>(ToneSynth::sampleRate * note.start);
            EXPECT_EQ(alone.at(first), 0.0f);
            EXPECT_NE(alone.at(first + 1), 0.0f);
        }
    }
}

TEST(ToneSynth, LimitsAndEdgesOfNotes) {
    // Two full-amplitude notes in unison peak near 2 and are scaled back to exactly 1.
    auto unison = ToneSynth::render({{440, 0, 0.1, 1}, {440, 0, 0.1, 1}}, 44100);
    EXPECT_EQ(peak(unison), 1.0f);
    auto single = ToneSynth::render({{440, 0, 0.1, 1}}, 44100);
    EXPECT_LE(peak(single), 1.0f);

    // A negative start plays from sample 0 with the note's full length.
    auto early = ToneSynth::render({{440, -0.01, 0.02, 0.5}}, 44100);
    auto whole = ToneSynth::render({{440, 0, 0.02, 0.5}}, 44100);
    ASSERT_EQ(early.size(), 441u);
    EXPECT_TRUE(std::equal(early.begin(), early.end(), whole.begin()));

    // A note shorter than a sample adds nothing but still makes the buffer longer.
    auto silent = ToneSynth::render({{440, 0.5, 1e-6, 1}}, 44100);
    EXPECT_EQ(silent.size(), 22051u);
    EXPECT_EQ(peak(silent), 0.0f);
    EXPECT_EQ(ToneSynth::render({{440, 0, 0, 1}}, 44100).size(), 1u);
    EXPECT_TRUE(ToneSynth::render({}, 44100).empty());
}

TEST(ToneSynth, ShapedScores) {
    auto shaped = ToneSynth::shaped(ToneSynth::Score::flip(), 2, 0.5);
    EXPECT_EQ(shaped, ToneSynth::render({{1320.0, 0.0, 0.035, 0.35}}, 44100));
    EXPECT_EQ(shaped.size(), 1544u);
    EXPECT_EQ(ToneSynth::shaped(ToneSynth::Score::correct(), 1, 1), ToneSynth::correct());
}

TEST(ToneSynth, NonFiniteOrHugeLengthsGiveNothing) {
    const std::vector<std::vector<Note>> scores{{{440, 0, INFINITY, 1}},
                                                {{440, 0, NAN, 1}},
                                                {{440, NAN, 0.1, 1}},
                                                {{440, 0, 1e9, 1}},
                                                {{440, 0, 0.1, 1}, {440, 1e300, 0.1, 1}},
                                                {{440, -INFINITY, INFINITY, 1}},
                                                // A pitch or a level that is no number spoils every sample.
                                                {{NAN, 0, 0.1, 1}},
                                                {{440, 0, 0.1, 1}, {440, 0.05, 0.1, NAN}},
                                                {{INFINITY, 0, 0.1, 1}},
                                                {{440, 0, 0.1, 1}, {-INFINITY, 0.05, 0.1, 1}},
                                                {{440, 0, 0.1, -INFINITY}}};
    for (const auto& score : scores)
        EXPECT_TRUE(ToneSynth::render(score, 44100).empty());
    EXPECT_TRUE(ToneSynth::render({{440, 0, 0.1, 1}}, NAN).empty());
    EXPECT_TRUE(ToneSynth::render({{440, 0, 0.1, 1}}, INFINITY).empty());
    EXPECT_TRUE(ToneSynth::shaped(ToneSynth::Score::flip(), 1, 1e12).empty());
    // A rate of zero or below leaves the one silent sample of an empty length.
    EXPECT_EQ(ToneSynth::render({{440, 0, 0.1, 1}}, -44100), std::vector<float>{0.0f});
    // A note that starts far beyond a long score's end is skipped rather than indexed.
    auto beyond = ToneSynth::render({{440, 0, 0.1, 1}, {440, 5, -4.9, 1}}, 44100);
    EXPECT_EQ(beyond.size(), 4410u);
}
