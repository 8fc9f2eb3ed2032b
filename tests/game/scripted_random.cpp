/*
 * Answers the game's random draws from a queue that the test fills beforehand. deal queues the 44
 * draws of a new game, and door_random takes one per call. An empty queue or a different range
 * records a failure and throws.
 */
#include "game/scripted_random.h"

#include <gtest/gtest.h>

#include "door/door.h"

namespace game_test {

std::deque<Draw> draws;

void deal(int16_t poops, int16_t bullets, int16_t rounds, int16_t dollars, const std::array<int16_t, 41>& kinds) {
    draw(10, 20, poops);
    draw(6, 15, bullets);
    draw(3, 10, rounds);
    draw(1000, 3000, dollars);
    for (int k = 1; k <= 40; ++k) draw(1, 5, kinds[size_t(k)]);
}

void deal_all(int16_t poops, int16_t bullets, int16_t rounds, int16_t dollars, int16_t kind) {
    std::array<int16_t, 41> kinds;
    kinds.fill(kind);
    deal(poops, bullets, rounds, dollars, kinds);
}

}  // namespace game_test

int16_t door_random(int16_t lo, int16_t hi) {
    using game_test::draws;
    if (draws.empty()) {
        ADD_FAILURE() << "a draw from " << lo << " to " << hi << " that the script does not have";
        // ADD_FAILURE only records the failure, so the throw is what stops the game.
        throw game_test::UnexpectedDraw{};
    }
    game_test::Draw d = draws.front();
    draws.pop_front();
    if (d.lo != lo || d.hi != hi) {
        ADD_FAILURE() << "drew from " << lo << " to " << hi << ", the script expected " << d.lo << " to " << d.hi;
        throw game_test::UnexpectedDraw{};
    }
    // Only the range was compared; the value is returned even if it lies outside that range.
    return d.value;
}
