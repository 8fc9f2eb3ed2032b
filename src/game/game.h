// The street game: the game record, its tables and its commands.
#pragma once

#include <cstdint>

struct Thug {
    char name[20];
    int16_t kind;
    int16_t strength;
    int16_t points;
};

struct GameState {
    int16_t won;
    int16_t over;
    uint32_t score;
    int16_t street;
    int16_t passed;
    int16_t strength;
    int16_t kill_points;
    int16_t items[8];   // 1..7 used
    Thug thugs[41];     // 1..40 used
};

extern GameState game;

// The game's own scratch text for formatted messages.
constexpr int k_message_size = 250;
extern char message[k_message_size];

struct ThugKind {
    const char* name;
    int16_t points;
};
extern const ThugKind thug_kinds[6];   // 1..5
extern const char* const street_names[9];  // 1..8
extern const char* const item_names[8];    // 1..7

Thug& present_thug();

// The program's entry flow; ends through door_exit.
[[noreturn]] void roamnik_main(int argc, char** argv);

void show_instructions();
void show_help();
void new_game();
void show_status();
void end_turn();
void thug_strikes();
void thug_dies();
void pass_thug();
void attack_missed();
void resolve_attack();
void kick_thug();
void fire_pistol();
void fire_shotgun();
void throw_poop();
void offer_bribe();
void run_away();
void record_score();
void show_scoreboard();
