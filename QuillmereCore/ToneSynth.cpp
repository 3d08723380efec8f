/*
 * Turns small lists of sine notes into mono float samples. The preset scores are function-local
 * statics handed out by reference. render measures a score, allocates one buffer for it and adds
 * each note into that buffer. limit then runs once, on the finished sum, so the level is judged
 * after overlapping notes have met. shaped scales a copy of a score and goes through the same
 * render, so the same bounds apply to it.
 */
#include "QuillmereCore/ToneSynth.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmere {

const std::vector<ToneSynth::Note>& ToneSynth::Score::flip() {
    static const std::vector<Note> notes{{660.0, 0.0, 0.07, 0.35}};
    return notes;
}

const std::vector<ToneSynth::Note>& ToneSynth::Score::correct() {
    // Each note starts before the previous one has ended (0.055 against 0.1), so their tails
    // overlap in the buffer.
    static const std::vector<Note> notes{
        {1046.5, 0.0, 0.1, 0.6}, {1318.51, 0.055, 0.1, 0.6}, {1567.98, 0.11, 0.16, 0.6}};
    return notes;
}

const std::vector<ToneSynth::Note>& ToneSynth::Score::again() {
    static const std::vector<Note> notes{{311.13, 0.0, 0.11, 0.5}, {233.08, 0.075, 0.17, 0.5}};
    return notes;
}

const std::vector<ToneSynth::Note>& ToneSynth::Score::added() {
    static const std::vector<Note> notes{{783.99, 0.0, 0.07, 0.45}, {1174.66, 0.045, 0.14, 0.45}};
    return notes;
}

const std::vector<ToneSynth::Note>& ToneSynth::Score::complete() {
    static const std::vector<Note> notes{{1046.5, 0.0, 0.1, 0.6},
                                         {1318.51, 0.055, 0.1, 0.6},
                                         {1567.98, 0.11, 0.1, 0.6},
                                         {2093.0, 0.165, 0.28, 0.6}};
    return notes;
}

std::vector<float> ToneSynth::render(const std::vector<Note>& score, double sampleRate) {
    if (score.empty()) return {};

    double end = -INFINITY;
    for (const Note& note : score) {
        double noteEnd = note.start + note.duration;
        // A pitch or level of no finite value would turn every sample it touches, and so the peak, into NaN.
        if (std::isnan(noteEnd) || !std::isfinite(note.frequency) || !std::isfinite(note.amplitude)) return {};
        end = std::max(end, noteEnd);
    }
    // Every length is checked as a double before it becomes an index.
    double total = std::ceil(sampleRate * end);
    if (!std::isfinite(total) || total > static_cast<double>(maximumSamples)) return {};
    // A total below 1, even a negative one, still gives one silent sample, and the negative value
    // never reaches the cast. The complete score ends at 0.165 + 0.28 = 0.445 s, which at 44100 is
    // 19624.5, so 19625 samples.
    std::vector<float> samples(total < 1 ? 1 : static_cast<std::size_t>(total), 0.0f);
    const double size = static_cast<double>(samples.size());

    for (const Note& note : score) {
        // A note that starts before zero is moved to sample 0 with its length unchanged; its
        // beginning is not cut off.
        double first = std::max(0.0, std::trunc(sampleRate * note.start));
        double length = std::trunc(sampleRate * note.duration);
        // The negated tests also skip a NaN. Past this line length is at least 1, so the division
        // for u is sound, and first is a valid index.
        if (!(length >= 1) || !(first < size)) continue;
        auto offset = static_cast<std::size_t>(first);
        // Only the part of the note inside the buffer is rendered; u still runs over the whole note.
        auto count = static_cast<std::size_t>(std::min(length, size - first));
        for (std::size_t k = 0; k < count; ++k) {
            double position = static_cast<double>(k);
            double tone = std::sin(2 * std::numbers::pi * note.frequency * position / sampleRate);
            double u = position / length;
            // The first 2 % rises linearly from 0 to 1 and the rest decays from exp(0) = 1, so the
            // two parts meet without a jump. The level ends near exp(-4.5), about 0.011. A 0.1 s
            // note at 44100 has 4410 samples and reaches its full level after about 88.
            double envelope = u < 0.02 ? u / 0.02 : std::exp(-4.5 * (u - 0.02) / 0.98);
            samples[offset + k] += static_cast<float>(note.amplitude * tone * envelope);
        }
    }
    limit(samples);
    return samples;
}

// Starts and durations are stretched together, so the rhythm keeps its proportions: with duration
// 2 the second note of correct moves from 0.055 to 0.11 s. The copy leaves the shared preset
// untouched.
std::vector<float> ToneSynth::shaped(const std::vector<Note>& score, double pitch, double duration) {
    std::vector<Note> notes = score;
    for (Note& note : notes) {
        note.frequency *= pitch;
        note.start *= duration;
        note.duration *= duration;
    }
    return render(notes, sampleRate);
}

// Dividing every sample by the same peak keeps the balance between notes: with a peak of 1.5, a
// sample of 0.75 becomes 0.5. Sounds that peak at 1 or below keep their level.
void ToneSynth::limit(std::vector<float>& samples) {
    float peak = 0;
    for (float sample : samples)
        peak = std::max(peak, std::fabs(sample));
    if (!(peak > 1.0f)) return;
    for (float& sample : samples)
        sample /= peak;
}

} // namespace quillmere
