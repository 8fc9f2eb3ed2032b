// The ways past a thug without a gun: dog poop, a bribe, running away.
#include <cstdlib>

#include "door/door.h"
#include "game/game.h"
#include "game/rules.h"

namespace {

constexpr int16_t k_amount_field = 6;  // five digits and the terminator
constexpr long k_least_bribe = 100;

void weaken(Thug& thug, int loss) { thug.strength = int16_t(thug.strength - loss); }

}  // namespace

void throw_poop() {
    if (game.items[k_item_poop] <= 0) {
        door_color(k_bright_red);
        door_print("Find a Dog!  There's no Poop around here!\r\n");
        show_status();
        return;
    }
    Thug& thug = present_thug();
    print_format("You Hurl a Smelly Poop at the %s with all your Might!\r\n", thug.name);
    door_newline(1);
    --game.items[k_item_poop];
    int16_t a = door_random(1, 6);
    if (a == 6) {
        attack_missed();
        return;
    }
    // Drawn for human thugs as well, though it matters only for animals: half of the throws that
    // reach one come back, and then the thug strikes without losing any strength.
    int16_t b = door_random(1, 2);
    if (b == 1 && is_animal(thug)) {
        if (thug.kind == k_cockroach)
            door_print("The Cockroach plays in the Smelly Poop!\r\n");
        else
            door_print("The Rabid Dog threw it back at you!\r\n");
        thug_strikes();
        show_status();
        return;
    }
    if (is_animal(thug)) {
        // An animal loses 1 to 75 on a draw of 1, else 60 to 150: a 4 takes 120 from a fresh
        // cockroach's 100 and kills it, while a 5 leaves a fresh rabid dog 50.
        if (a == 1)
            weaken(thug, door_random(1, 75));
        else
            weaken(thug, a * 30);
    } else {
        // A human thug hardly feels it, 300 becoming 299, but on a draw of 2 to 5 there is a one
        // in eight chance of killing outright. That extra draw is made only when a is in this
        // range.
        weaken(thug, 1);
        if (a >= 2 && a <= 5 && door_random(1, 8) == 4) {
            format_message("Oh Yuk!  You got um right smack in the face, %s!\r\n", door_info.first_name);
            door_color(k_bright_white);
            door_print(message);
            door_color(k_bright_cyan);
            door_print("The Smell of Stinky Poop Keeps Others Away\r\n");
            door_color(k_bright_green);
            door_print("Your Strength Has Increased\r\n");
            game.strength = int16_t(game.strength + 50);
            // thug_dies moves on to the next thug, so the return keeps resolve_attack from acting
            // on that one.
            thug_dies();
            return;
        }
    }
    resolve_attack();
}

void offer_bribe() {
    if (game.items[k_item_dollar] <= 0) {
        print_format("Sorry %s, But You Are Broke!\r\n", door_info.first_name);
        door_print("And You Don't Have A Gold Card!\r\n");
        show_status();
        return;
    }
    Thug& thug = present_thug();
    if (is_animal(thug)) {
        print_format("Are you kidding?  You can't bribe a %s!\r\n", thug.name);
        show_status();
        return;
    }
    print_format("How Much Do You Want To Bribe The %s with? ", thug.name);
    char amount_text[k_amount_field];
    door_clear_field(amount_text, k_amount_field);
    door_input(amount_text);
    // Blanks, a sign, then digits; anything else ends the number, and no
    // digits at all is 0. Five digits always fit a long.
    long amount = std::strtol(amount_text, nullptr, 10);
    // Offering too much costs no turn. A negative sum passes this test but stays under
    // k_least_bribe and is refused below.
    if (amount > game.items[k_item_dollar]) {
        print_format("You Do NOT Have That Much, %s!\r\n", door_info.first_name);
        show_status();
        return;
    }
    int16_t r = door_random(1, 4);
    // A bribe of 100 or more has a one in four chance, and only then does the money go. pass_thug
    // is called without thug_dies, so there are no kill points and no loot.
    if (amount >= k_least_bribe && r == 2) {
        game.items[k_item_dollar] = int16_t(game.items[k_item_dollar] - amount);
        door_color(k_bright_white);
        door_print("Your bribe was Accepted!\r\n");
        door_color(k_bright_yellow);
        pass_thug();
        return;
    }
    format_message("Your bribe was Insufficient!  The %s refused it!\r\n", thug.name);
    door_color(k_bright_red);
    door_print(message);
    door_color(k_bright_yellow);
    thug_strikes();
    if (game.over == 0) end_turn();
}

void run_away() {
    door_color(k_bright_white);
    print_format("Run %s, RUN!\r\n", door_info.first_name);
    int16_t a = door_random(1, 10);
    if (a == 5) {
        door_print("Wow!  You Are Fast!  You Escaped!\r\n");
        pass_thug();
        return;
    }
    Thug& thug = present_thug();
    print_format("%sThe %s%s%s chases you!\r\n", k_bright_magenta, k_bright_red, thug.name, k_bright_magenta);
    if (a == 8) {
        print_format("%sOh No!  You slipped on a %sSmelly Dog Poop%s!\r\n", k_bright_white, k_bright_red,
                     k_bright_white);
        game.strength = int16_t(game.strength - 5);
    }
    // A thug still standing has more than 1 strength, since each attack that weakens one is
    // settled at once. So this comes down to a blow and, if the caller lives, end_turn.
    resolve_attack();
}
