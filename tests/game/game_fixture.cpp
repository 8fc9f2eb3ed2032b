/*
 * Puts the game, the caller and the scripts into a known state before each test, and fails a test
 * that leaves scripted draws or keys unused. Tests call face to build a position, run a command,
 * and compare its output with status_text, which renders the expected status block from plain
 * values.
 */
#include "game/game_fixture.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace game_test {

void GameTest::SetUp() {
    support::reset(dir.path());
    support::set_caller(false, false);
    draws.clear();
    std::strcpy(door_info.first_name, "John");
    std::strcpy(door_info.user_name, "JOHN DOE");
    door_info.minutes_left = 42;
    game = GameState{};
}

void GameTest::TearDown() {
    EXPECT_TRUE(draws.empty()) << draws.size() << " scripted draws were not made";
    EXPECT_TRUE(support::rec.keys.empty()) << support::rec.keys.size() << " scripted keys were not taken";
}

// Every slot from 1 to 40 gets the same thug, so expected values do not depend on which one is
// met.
void GameTest::face(int16_t kind, int16_t street, int16_t passed) {
    game = GameState{};
    game.street = street;
    game.passed = passed;
    game.strength = 100;
    game.items[1] = 10;
    game.items[2] = 6;
    game.items[3] = 3;
    game.items[4] = 1000;
    for (int k = 1; k <= 40; ++k) {
        Thug& t = game.thugs[k];
        std::snprintf(t.name, sizeof t.name, "%s", thug_kinds[kind].name);
        t.kind = kind;
        t.strength = int16_t(kind * 100);
        t.points = thug_kinds[kind].points;
    }
}

bool GameTest::board_exists() const { return std::filesystem::exists(dir.file("ROAMNIK.DAT")); }

std::string status_text(const Status& s) {
    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  "\r\n"
                  "  Current Location     : %s\r\n"
                  "  Your Strength        : %d\r\n"
                  "  Present Thug         : %s\r\n"
                  "  Thug Strength        : %d\r\n"
                  "  Thugs Left On Street : %d\r\n"
                  "  Money Left           : %d\r\n"
                  "  Smelly Poops Left    : %d\r\n"
                  "  Bullets Left         : %d\r\n"
                  "  Shotgun Rounds Left  : %d\r\n"
                  "\r\n",
                  s.street, s.strength, s.thug, s.thug_strength, s.left, s.money, s.poops, s.bullets, s.rounds);
    return buf;
}

uint32_t board_points(const std::string& file, int i) {
    uint32_t p = 0;
    // Reads a little-endian number at byte 41 of the 45-byte record i, counted from 0: record 1
    // uses bytes 86 to 89. The uint8_t cast prevents sign extension, and at() throws if the file
    // is too short.
    for (int b = 0; b < 4; ++b) p |= uint32_t(uint8_t(file.at(size_t(i * 45 + 41 + b)))) << (8 * b);
    return p;
}

}  // namespace game_test
