#pragma once

#include <string>
#include <vector>

#include "QuillmereCore/DistractorPicker.hpp"

namespace quillmere::testing {

// The right answer of the quiz tests: 32 characters, content words large, grey, animal, trunk.
inline DistractorCandidate elephant() {
    return {"c", "elephant", "elephant", "noun", "a large grey animal with a trunk"};
}

// Six candidates that score alike against elephant() (same part of speech, same length, no shared words),
// so that only the seeded jitter orders them: p0 to p5.
inline std::vector<DistractorCandidate> evenPool() {
    std::vector<DistractorCandidate> pool;
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i);
        pool.push_back({"p" + n, "word" + n, "Word" + n, "Noun", std::string(31, 'q') + n});
    }
    return pool;
}

} // namespace quillmere::testing
