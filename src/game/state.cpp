// The running game, the tables every command reads, and a fresh game.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "game/game.h"
#include "game/rules.h"

GameState game;
// Each format_message or print_format call overwrites this, so a text must be shown before the
// next one is built, and must not be passed in as an argument.
char message[k_message_size];

// Indexed by Thug::kind. A name must fit in 19 characters, which the cockroach's fills exactly.
const ThugKind thug_kinds[6] = {
    {"", 0},
    {"Dirty Old Cockroach", 100},
    {"Rabid Dog", 200},
    {"Spaced-Out Pusher", 300},
    {"Ugly Mugger", 400},
    {"Rapist", 500},
};

// Indexed by game.street, which counts down from 8 to 1, so the walk starts at the end of the
// table.
const char* const street_names[9] = {
    "",
    "West 42nd Street",
    "West 41st Street",
    "West 40th Street",
    "West 39th Street",
    "West 38th Street",
    "West 37th Street",
    "West 36th Street",
    "West 35th Street",
};

const char* const item_names[8] = {
    "",
    "Poop",
    "Bullet",
    "Shotgun Round",
    "Dollar",
    "Roach Motel",
    "Lindy's Cheescake",
    "Pooper Scooper",
};

// Thugs are met from 40 down: street 8 with none passed gives 40, with four passed 36; street 7
// then starts at 35, and the last thug is 1.
Thug& present_thug() { return game.thugs[5 * game.street - game.passed]; }

void new_game() {
    game.won = 0;
    game.over = 0;
    // The order of the draws is part of the game: the same generator must
    // deal the same game.
    game.items[1] = door_random(10, 20);
    game.items[2] = door_random(6, 15);
    game.items[3] = door_random(3, 10);
    game.items[4] = door_random(1000, 3000);
    game.strength = 100;
    game.street = 8;
    game.items[5] = game.items[6] = game.items[7] = 0;
    game.passed = 0;
    for (int k = 1; k <= 40; ++k) {
        // One draw fixes the whole thug: kind 3 is a Pusher worth 300 points with strength 300.
        int16_t t = door_random(1, 5);
        Thug& thug = game.thugs[k];
        std::memset(thug.name, 0, sizeof thug.name);
        std::strncpy(thug.name, thug_kinds[t].name, sizeof thug.name - 1);
        thug.points = thug_kinds[t].points;
        thug.kind = t;
        thug.strength = int16_t(t * 100);
    }
    game.kill_points = 0;
}

const char* format_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    return message;
}

void print_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    door_print(message);
}
