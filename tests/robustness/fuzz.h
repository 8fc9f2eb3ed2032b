// A seeded source of test input: the same seed gives the same bytes on every
// run and machine (the generator's raw output only, no distributions whose
// results differ between standard libraries), so a failure names its seed
// and repeats.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace robustness {

class Fuzz {
public:
    explicit Fuzz(uint32_t seed) : rng_(seed) {}
    // 0 .. n - 1.
    uint32_t below(uint32_t n) { return n == 0 ? 0 : uint32_t(rng_() % n); }
    // lo .. hi, both included.
    int between(int lo, int hi) { return lo + int(below(uint32_t(hi - lo + 1))); }
    bool chance(uint32_t percent) { return below(100) < percent; }
    uint8_t byte() { return uint8_t(rng_()); }
    char pick(const std::string& from) { return from[below(uint32_t(from.size()))]; }

private:
    std::mt19937 rng_;
};

}  // namespace robustness
