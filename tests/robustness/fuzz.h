// A seeded source of test input: the same seed gives the same bytes on every
// run and machine (the generator's raw output only, no distributions whose
// results differ between standard libraries), so a failure names its seed
// and repeats; and the cuts of a stream into reads, drawn from it or from a
// fuzz target's choices alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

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

// Lengths of reads that together take at least total bytes: a single byte
// single_percent of the time, else 1 to longest. From any source with
// below(n) and chance(percent): a Fuzz, or a fuzz target's choices.
template <class Choose>
std::vector<size_t> some_cuts(Choose& choose, size_t total, uint32_t single_percent, uint32_t longest) {
    std::vector<size_t> cuts;
    for (size_t sum = 0; sum < total;) {
        const size_t n = choose.chance(single_percent) ? 1 : 1 + choose.below(longest);
        cuts.push_back(n);
        sum += n;
    }
    return cuts;
}

}  // namespace robustness
