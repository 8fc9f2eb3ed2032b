// The three weapons: the foot, the .45 pistol and the shotgun.
#include "door/door.h"
#include "game/game.h"
#include "game/rules.h"

namespace {

struct BodyPart {
    const char* name;
    int8_t extra_loss;  // a kick in the BALLS only makes the thug angrier
};

// Entries 1 to 10 are picked by the draw in kick_thug; a negative loss gives strength back.
const BodyPart k_body_parts[11] = {
    {"", 0},
    {"Left Hand", 10},
    {"Right Hand", 10},
    {"Nose", 10},
    {"BALLS", -12},
    {"Stomach", 10},
    {"Eyes", 10},
    {"Left Foot", 10},
    {"Right Foot", 10},
    {"Left Eye", 10},
    {"Right Eye", 0},
};

// Indexed by the draw in fire_shotgun, 1 to 12. Entries 2 and 6 are mishaps by position, so
// k_quip_old_lady and k_quip_self_hit must follow any reordering.
const char* const k_shotgun_quips[13] = {
    "",
    "Not too Bad!",
    "You hit an Old Lady!",
    "You Slaughtered Um!",
    "BLAMMO!",
    "Holy Dog Poop!",
    "You shot Yourself!",
    "Jeez Gorvan, Are you Tuff!",
    "Hope you have a Maid to clean up the Mess!",
    "Go ahead, make my day, says Drusk",
    "Do you have yo be so Brutal?",
    "Uhhhhh, You got Um REAL good!",
    "Hey, You're a good Shot",
};

// Entries 1 to 5 match the range shotgun_mishap draws from, and k_self_hit_texts must keep the
// same length.
const char* const k_old_lady_texts[6] = {
    "",
    "You got her right the Nose!",
    "We wont even talk about this.  Medic anyone?",
    "Look at the CockRoaches go for her!",
    "You should quit now.  Poor thing was just trying to help you!",
    "Oh No!  Here comes her Husband!",
};

const char* const k_self_hit_texts[6] = {
    "",
    "You got yourself right in the Balls!",
    "You blew your left foot away!",
    "The kick back wiped your face out!",
    "There goes your big toe!",
    "Oh No!  Here come the Cockroaches!",
};

constexpr int16_t k_quip_old_lady = 2;
constexpr int16_t k_quip_self_hit = 6;

void weaken(Thug& thug, int loss) { thug.strength = int16_t(thug.strength - loss); }

// The shot went wrong: the thug is untouched but strikes, and the status
// block follows even when that blow was the last.
void shotgun_mishap(const char* const* texts) {
    int16_t c = door_random(1, 5);
    door_color(k_bright_green);
    door_message(texts[c], 0, 1);
    thug_strikes();
    show_status();
}

}  // namespace

void kick_thug() {
    Thug& thug = present_thug();
    print_format("%sYou viciously attack the %s%s%s with your foot!\r\n", k_bright_white, k_bright_red,
                 thug.name, k_bright_white);
    int16_t a = door_random(1, 6);
    if (a == 6) {
        attack_missed();
        return;
    }
    // A draw of 1 takes 1 to 50 strength, draws of 2 to 5 take 34 to 85.
    if (a == 1)
        weaken(thug, door_random(1, 50));
    else
        weaken(thug, a * 17);
    // Ten of the 25 draws name a body part. With a = 3 the kick takes 51; the Nose makes it 61,
    // while BALLS gives 12 back and leaves 39.
    if (!is_animal(thug)) {
        int16_t b = door_random(1, 25);
        if (b >= 1 && b <= 10) {
            print_format("%sYou got um right in the %s%s%s!\r\n", k_bright_magenta, k_bright_red,
                         k_body_parts[b].name, k_bright_magenta);
            weaken(thug, k_body_parts[b].extra_loss);
        }
    }
    resolve_attack();
}

void fire_pistol() {
    if (game.items[k_item_bullet] <= 0) {
        print_format("With what?  You're out of Bullets, %s!\r\n", door_info.first_name);
        show_status();
        return;
    }
    // The bullet is gone before the draw, so a miss costs one too, unlike a misfire of the
    // shotgun.
    --game.items[k_item_bullet];
    door_print("BANG!  You Fired Your MAGNUM!\r\n");
    int16_t a = door_random(1, 6);
    if (a == 6) {
        attack_missed();
        return;
    }
    Thug& thug = present_thug();
    // Takes 1 to 200 on a draw of 1, else 120 to 300: a 5 kills a fresh Pusher of 300 and leaves a
    // fresh Mugger 100.
    if (a == 1)
        weaken(thug, door_random(1, 200));
    else
        weaken(thug, a * 60);
    resolve_attack();
}

void fire_shotgun() {
    if (game.items[k_item_round] <= 0) {
        print_format("You're out of rounds, %s!\r\n", door_info.first_name);
        show_status();
        return;
    }
    // Of the 13 draws, one misfires, two are mishaps and ten kill whatever strength the thug has
    // left.
    int16_t a = door_random(1, 13);
    if (a == 13) {
        // A misfire: the round stays in the gun.
        attack_missed();
        return;
    }
    door_color(k_bright_magenta);
    door_message(k_shotgun_quips[a], 0, 1);
    // Taken off after the misfire check and before the mishaps, which do use up a round.
    --game.items[k_item_round];
    if (a == k_quip_old_lady) {
        shotgun_mishap(k_old_lady_texts);
        return;
    }
    if (a == k_quip_self_hit) {
        shotgun_mishap(k_self_hit_texts);
        return;
    }
    door_color(k_bright_white);
    Thug& thug = present_thug();
    print_format("You blew the head right off of the %s!\r\n", thug.name);
    thug.strength = 0;
    thug_dies();
}
