// A scripted generator for the game: each draw names the range the game
// must ask for and the number it gets, so a test fixes both the outcome and
// the order of the draws. A draw out of order, or one too many, stops the
// game at once.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

namespace game_test {

struct UnexpectedDraw {};

struct Draw {
    int16_t lo, hi, value;
};

extern std::deque<Draw> draws;

inline void draw(int16_t lo, int16_t hi, int16_t value) { draws.push_back({lo, hi, value}); }

// The draws of a new game: the kit, then the kind of each thug from the
// first (met last) to the fortieth (met first).
void deal(int16_t poops, int16_t bullets, int16_t rounds, int16_t dollars, const std::array<int16_t, 41>& kinds);
void deal_all(int16_t poops, int16_t bullets, int16_t rounds, int16_t dollars, int16_t kind);

}  // namespace game_test
