// What the fuzz targets share: a failed property prints what broke and
// aborts (libFuzzer keeps the input as a crash), and a small generator
// seeded from the input itself, so the same input always makes the same
// choices (cuts, inserted commands) and a crash file repeats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "property.h"

namespace fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* what, const std::string& detail) {
    std::fprintf(stderr, "\n%s:%d: property broken: %s\n", file, line, what);
    if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
    std::fflush(stderr);
    std::abort();
}

// A string of bytes as C escapes, for the messages.
using robustness::shown;

// splitmix64, seeded with an FNV-1a hash of the input.
class Choices {
public:
    Choices(const uint8_t* data, size_t size) {
        uint64_t h = 0xcbf29ce484222325ull;
        for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
        state_ = h;
    }
    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // 0 .. n - 1.
    uint32_t below(uint32_t n) { return n == 0 ? 0 : uint32_t(next() % n); }
    bool chance(uint32_t percent) { return below(100) < percent; }

private:
    uint64_t state_;
};

// Choices read from the input itself, a byte each (two for a range above
// 256), so that the fuzzer steers them; 0 once the input is used up.
class InputChoices {
public:
    InputChoices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t below(uint32_t n) {
        if (n == 0) return 0;
        uint32_t v = take();
        if (n > 256) v = v << 8 | take();
        return v % n;
    }
    // Never once the input is used up.
    bool chance(uint32_t percent) { return at_ < size_ && below(100) < percent; }

private:
    uint32_t take() { return at_ < size_ ? data_[at_++] : 0; }
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace fuzz

#define FUZZ_CHECK(cond, detail)                                            \
    do {                                                                    \
        if (!(cond)) ::fuzz::fail(__FILE__, __LINE__, #cond, (detail));     \
    } while (0)
