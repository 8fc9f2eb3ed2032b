// How every command ends: the status block, the pickpocket, the thug's blow
// and the visitor's death, the thug's death and its loot, and the step to the
// next thug, the next street or Times Square.
#include "door/door.h"
#include "game/game.h"
#include "game/rules.h"

namespace {

const char* plural(int n) { return n > 1 ? "s" : ""; }

}  // namespace

// Changes nothing in game, so refused commands call it directly to show the state without ending a
// turn.
void show_status() {
    const Thug& thug = present_thug();
    door_newline(1);
    const char* g = k_bright_green;
    const char* y = k_bright_yellow;
    print_format("%s  Current Location     : %s%s\r\n", g, y, street_names[game.street]);
    print_format("%s  Your Strength        : %s%d\r\n", g, y, game.strength);
    print_format("%s  Present Thug         : %s%s\r\n", g, y, thug.name);
    print_format("%s  Thug Strength        : %s%d\r\n", g, y, thug.strength);
    print_format("%s  Thugs Left On Street : %s%d\r\n", g, y, 5 - game.passed);
    print_format("%s  Money Left           : %s%d\r\n", g, y, game.items[k_item_dollar]);
    print_format("%s  Smelly Poops Left    : %s%d\r\n", g, y, game.items[k_item_poop]);
    print_format("%s  Bullets Left         : %s%d\r\n", g, y, game.items[k_item_bullet]);
    print_format("%s  Shotgun Rounds Left  : %s%d\r\n", g, y, game.items[k_item_round]);
    // Each collected item has its own padding so the colons line up.
    if (game.items[5] != 0) print_format("%s  %s          : %s%d\r\n", g, item_names[5], y, game.items[5]);
    if (game.items[6] != 0) print_format("%s  %s    : %s%d\r\n", g, item_names[6], y, game.items[6]);
    if (game.items[7] != 0) print_format("%s  %s       : %s%d\r\n", g, item_names[7], y, game.items[7]);
    door_newline(1);
}

void end_turn() {
    show_status();
    if (door_random(1, 8) != 8) return;
    door_message(format_message("%sYou've been %sPickPocketed!%s", k_bright_white, k_bright_red,
                                k_bright_yellow),
                 1, 1);
    // The seven items are equally likely and one piece goes, be it a single dollar. The status
    // block above was printed before the theft, so the loss shows in the next one.
    int16_t i = door_random(1, 7);
    if (game.items[i] != 0) {
        format_message("Someone has made off with one %s!", item_names[i]);
        --game.items[i];
    } else {
        format_message("Luckily, he got nothing!  He wanted %ss!", item_names[i]);
    }
    door_message(message, 0, 1);
    door_newline(1);
}

// The blow costs the thug's kind, 1 to 5 points of strength. It may end the game, so callers that
// go on to end_turn check game.over first.
void thug_strikes() {
    door_color(k_bright_cyan);
    door_print("You have been Weakened!\r\n");
    game.strength = int16_t(game.strength - present_thug().kind);
    if (game.strength < 0) game.strength = 0;
    if (game.strength >= 1) return;
    door_newline(1);
    print_format("%sYou didn't make it %s%s%s!  You are Dead!\r\n", k_bright_green, k_bright_white,
                 door_info.first_name, k_bright_green);
    door_color(k_bright_cyan);
    door_print("Don't bother moving here. You'll never cut it in New York!\r\n\r\n");
    // Set before record_score, which then counts the kill points alone.
    game.over = 1;
    record_score();
}

// Does not look at the thug's strength: the caller has decided that it is dead. Points and loot
// are settled before pass_thug, after which present_thug may be another one.
void thug_dies() {
    Thug& thug = present_thug();
    print_format("%sThe %s%s%s Is Dead!\r\n", k_bright_white, k_bright_red, thug.name, k_bright_white);
    game.kill_points = int16_t(game.kill_points + thug.points);
    // Drawn at every death, also when a dog's poop is all there is to find.
    int16_t i = door_random(2, 7);
    if (thug.kind == k_rabid_dog) {
        int16_t n = door_random(4, 15);
        format_message("%sOn the street you found %s%d Smelly Poop%s%s.", k_bright_cyan, k_bright_red, n,
                       plural(n), k_bright_cyan);
        game.items[k_item_poop] = int16_t(game.items[k_item_poop] + n);
    } else {
        // i runs from 2 to 7, so poop is found on dogs only: with i = 3 and n = 4 the caller gets
        // 4 Shotgun Rounds.
        int16_t n = door_random(1, 6);
        format_message("%sYou inherit his stash which consists of %s%d %s%s%s.", k_bright_cyan,
                       k_bright_red, n, item_names[i], plural(n), k_bright_cyan);
        game.items[i] = int16_t(game.items[i] + n);
    }
    // Shown before pass_thug, whose status block would overwrite message.
    door_message(message, 0, 1);
    pass_thug();
}

// passed runs from 0 to 4. The fifth thug of street 8 leads to street 7 with passed back at 0; the
// fifth of street 1 wins, with no end_turn, and the main loop does the scoring.
void pass_thug() {
    if (game.passed != 4) {
        ++game.passed;
        end_turn();
    } else if (game.street != 1) {
        --game.street;
        game.passed = 0;
        end_turn();
    } else {
        game.won = 1;
    }
}

void attack_missed() {
    door_color(k_bright_red);
    door_print("Oh No! You Missed!\r\n");
    thug_strikes();
    if (game.over == 0) end_turn();
}

// A thug down to 1 counts as dead. A living one strikes back, so an attack settled here costs
// either the thug's life or some of the caller's strength.
void resolve_attack() {
    if (present_thug().strength <= 1) {
        thug_dies();
        return;
    }
    thug_strikes();
    if (game.over == 0) end_turn();
}
