#pragma once

#include <cstddef>
#include <vector>

namespace quillmere {

// The short interface sounds of the learning screens, rendered from tiny scores of sine notes to mono
// 32-bit float samples. Playing them belongs to the app.
struct ToneSynth {
    struct Note {
        double frequency; // hertz
        double start;     // seconds from the start of the sound
        double duration;  // seconds
        double amplitude; // peak level, 0 to 1

        bool operator==(const Note&) const = default;
    };

    static constexpr double sampleRate = 44100;
    // A score longer than this (about six minutes at 44100), of no finite length, or with a note whose
    // frequency or amplitude is not finite, renders to nothing.
    static constexpr std::size_t maximumSamples = std::size_t{1} << 24;

    // The five preset scores, built once.
    struct Score {
        static const std::vector<Note>& flip();
        static const std::vector<Note>& correct();
        static const std::vector<Note>& again();
        static const std::vector<Note>& added();
        static const std::vector<Note>& complete();
    };

    // Every note starts at phase 0 with a short linear attack and an exponential decay; overlapping notes
    // sum, and the result is scaled down when its peak exceeds 1.
    static std::vector<float> render(const std::vector<Note>& score, double sampleRate);

    // The presets rendered at 44100.
    static std::vector<float> flip() { return render(Score::flip(), sampleRate); }
    static std::vector<float> correct() { return render(Score::correct(), sampleRate); }
    static std::vector<float> again() { return render(Score::again(), sampleRate); }
    static std::vector<float> added() { return render(Score::added(), sampleRate); }
    static std::vector<float> complete() { return render(Score::complete(), sampleRate); }

    // score with every frequency times pitch and every start and duration times duration, at 44100.
    static std::vector<float> shaped(const std::vector<Note>& score, double pitch, double duration);

  private:
    static void limit(std::vector<float>& samples);
};

} // namespace quillmere
