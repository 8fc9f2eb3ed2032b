// A game on a bound virtual PC with a plain-text caller named John, a
// scripted generator and the door doubles; helpers for the status block.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "door/door.h"
#include "support/door_doubles.h"
#include "game/game.h"
#include "game/scripted_random.h"

namespace game_test {

struct GameTest : ::testing::Test {
    support::TempDir dir;
    support::BoundMachine pc;

    void SetUp() override;
    void TearDown() override;

    // The visitor (strength 100, 10 poops, 6 bullets, 3 rounds, 1000
    // dollars) faces a full-strength thug of `kind` on `street`, with
    // `passed` thugs behind on it.
    void face(int16_t kind, int16_t street = 8, int16_t passed = 0);
    std::string board() const { return dir.read("ROAMNIK.DAT"); }
    bool board_exists() const;
};

// The status block as a plain-text caller receives it.
struct Status {
    const char* street = "West 35th Street";
    int strength = 100;
    const char* thug = "Rapist";
    int thug_strength = 500;
    int left = 5;
    int money = 1000;
    int poops = 10;
    int bullets = 6;
    int rounds = 3;
};
std::string status_text(const Status& s);

// The points field of scoreboard record i.
uint32_t board_points(const std::string& file, int i);

}  // namespace game_test
