#pragma once

#include <cstdint>

namespace quillmere {

// The one source of seeded randomness: the SplitMix64 sequence with its published constants. Each
// operation that needs randomness starts its own generator from its seed, so the same seed always gives
// the same draws and no state is shared between calls. Derived seeds are made by wrapping addition.
class SplitMix64 {
  public:
    static constexpr std::uint64_t golden = 0x9E3779B97F4A7C15;

    // A seed of 0 starts from the golden constant instead, so it does not begin at the all-zero state.
    constexpr explicit SplitMix64(std::uint64_t seed)
        : state_(seed == 0 ? golden : seed) {}

    constexpr std::uint64_t next() {
        state_ += golden;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
        return z ^ (z >> 31);
    }

  private:
    std::uint64_t state_;
};

} // namespace quillmere
