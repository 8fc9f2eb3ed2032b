// The program's main flow: configuration, door start-up, the greeting and
// the two questions, then games until the caller has had enough.
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "game/game.h"
#include "game/rules.h"
#include "pc/pc.h"

namespace {

// Every answer the caller types.
constexpr int k_answer_size = 52;
// Shared by every question: ask() overwrites it, and answered_yes() and play_command() read it, so
// an answer must be tested before the next ask().
char answer[k_answer_size];

constexpr const char* k_default_config = "ROAMNIK.CNF";

// The caller left the last game with Q (else it ended in a death or a win).
bool quit_chosen = false;

// Colours for the yes/no questions, which carry them as arguments: a
// plain-text caller gets the same text without them.
const char* if_ansi(const char* sequence) { return door_info.ansi != 0 ? sequence : ""; }

// Only a capital Y in first place counts; an empty answer is a no, as the prompts' "Enter = No"
// tells the caller.
bool answered_yes() { return answer[0] == 'Y'; }

void ask(int16_t field) {
    door_clear_field(answer, field);
    door_input(answer);
}

// Serves the first game and each replay. The main loop tests game.over and game.won right after
// it, so flags still set from the last game would bring the play-again question straight back.
void start_game() {
    new_game();
    end_turn();
}

// Looks at the first letter only. Nothing is returned: a command that ends the game shows it
// through game.over or game.won, which the main loop tests before it prompts again.
void play_command() {
    switch (answer[0]) {
        case 'B': offer_bribe(); break;
        case 'D': throw_poop(); break;
        case 'H': show_help(); break;
        case 'K': kick_thug(); break;
        case 'P': fire_pistol(); break;
        case 'Q':
            game.over = 1;
            // Sets this ending apart from a death, which raises game.over too.
            quit_chosen = true;
            break;
        case 'R': run_away(); break;
        case 'S': fire_shotgun(); break;
        default:
            format_message("%s is not a valid command %s.", answer, door_info.first_name);
            door_message(message, 1, 1);
            show_status();
            break;
    }
}

}  // namespace

// The figures told here are kept elsewhere and must change with them: 5 thugs on 8 streets fill
// thugs[1] to thugs[40], and record_score() applies the 50, 100, triple and minus-one rules.
void show_instructions() {
    door_newline(1);
    door_color(k_bright_cyan);
    door_print("You are a roamnik in New York.  You are just leaving Macy's Department\r\n");
    door_print("store and you must now walk up to Times Square where you are meeting\r\n");
    door_print("your friend for dinner.  It is turning dark.\r\n\r\n");
    door_print("The darkness brings out the worst thugs of New York.  They will try\r\n");
    door_print("to keep you from reaching Times Square.  There are 5 thugs on each\r\n");
    door_print("street and Times Square is 8 streets away!  Dont be afraid to grab\r\n");
    door_print("a handfull of poop and hurl it at the Pushers, Muggers, and Rapists!\r\n\r\n");
    door_print("Points are based on your strength and the number of weapons you have,\r\n");
    door_print("when you reach Times Square.  Bullets are multiplied by 50, shotgun\r\n");
    door_print("rounds are multiplied by 100, and dollars are tripled.  However, for\r\n");
    door_print("each poop you have, 1 point is deducted!\r\n\r\n");
    door_color(k_bright_yellow);
    door_press_key();
}

void show_help() {
    static const char* const k_lines[] = {
        "%sKick     %s-%s Attack with your foot\r\n",
        "%sDog Poop %s-%s Throw a Dog Poop\r\n",
        "%sBribe    %s-%s Try to buy your way out\r\n",
        "%sRun      %s-%s Try to run away\r\n",
        "%sPistol   %s-%s Shoot your .45 pistol\r\n",
        "%sShotgun  %s-%s Shoot your shotgun\r\n",
        "%sQuit     %s-%s Quit the game\r\n",
        "%sHelp     %s-%s Show this list of commands\r\n",
    };
    door_newline(1);
    for (const char* line : k_lines) {
        // Each line must hold exactly three %s, filled in the order green, red, yellow; the format
        // is not a literal here, so a wrong count may go unnoticed when compiling.
        std::snprintf(message, sizeof message, line, k_bright_green, k_bright_red, k_bright_yellow);
        door_print(message);
    }
    door_newline(1);
    door_press_key();
    show_status();
}

void roamnik_main(int argc, char** argv) {
    // The path is read as given, however long: it is not kept in the
    // answer field (a path cut to fit would name some other file).
    const char* path = argc >= 2 ? argv[1] : k_default_config;
    // Comes before door_init(), which uses door_config. A null result only skips the close;
    // start-up goes on either way.
    if (pc::File* config = door_read_config(path)) pc::fclose(config);
    // Ends the program itself with code 1 when the drop file cannot be read, so the code below can
    // count on door_info being filled.
    door_init();

    door_color(k_bright_cyan);
    door_print("Roamnik Copyright (C) 2026 The Roamnik Developers.\r\n\r\n");
    door_color(k_bright_white);
    door_print("Welcome To Roamnik!\r\n\r\n");
    door_color(k_bright_cyan);
    door_print("ZOLDEX Door Interface Module courtesy of Quarrow Development Company.\r\n\r\n");

    print_format("%sDo you need instructions? [%sEnter%s] = No : ", if_ansi(k_bright_yellow),
                 if_ansi(k_bright_red), if_ansi(k_bright_yellow));
    ask(3);
    door_newline(1);
    if (answered_yes()) show_instructions();

    door_color(k_bright_yellow);
    door_print("Do you wish to see the scoreboard? ");
    ask(3);
    if (answered_yes()) show_scoreboard();

    start_game();
    while (true) {
        // Set before the play-again question, so the call log has a reason even if the call ends
        // there. A win outranks game.over, and a quit outranks a death.
        if (game.over != 0 || game.won != 0)
            door_end_reason = game.won != 0 ? "won" : quit_chosen ? "quit" : "died";
        if (game.won != 0) {
            door_newline(1);
            print_format("Congratulations, %s!\r\n", door_info.first_name);
            door_print("You Made It To Times Square Alive!\r\n\r\n");
            // Must precede record_score(), which builds on it. Strength 12 and 150 kill points
            // give 270; with 2 poops and one shotgun round left, record_score() makes that 270 - 2
            // + 100 + 12 = 380.
            game.score = uint32_t(int32_t(game.strength) * 10 + game.kill_points);
            record_score();
        }
        if (game.over != 0 || game.won != 0) {
            print_format("%sDo you want to play again [%sEnter%s] = No : ", if_ansi(k_bright_white),
                         if_ansi(k_bright_red), if_ansi(k_bright_white));
            ask(3);
            if (!answered_yes()) break;
            // Left set, it would have a death in the next game logged as "quit".
            quit_chosen = false;
            start_game();
            // Back to the test at the top, since the end_turn() in start_game() comes before any
            // command is asked for.
            continue;
        }
        door_print("\x1b[0;1;33;40m[\x1b[31mB\x1b[33m]ribe [\x1b[31mD\x1b[33m]og Poop [\x1b[31mH\x1b[33m]elp "
                   "[\x1b[31mK\x1b[33m]ick [\x1b[31mP\x1b[33m]istol [\x1b[31mR\x1b[33m]un "
                   "[\x1b[31mS\x1b[33m]hotgun [\x1b[31mQ\x1b[33m]uit\r\n\r\n");
        // The minutes are those door_check_time() last stored, not counted afresh here.
        print_format("%s[%s%d mins%s] What Do You Want To Do : ", k_bright_yellow, k_bright_red,
                     door_info.minutes_left, k_bright_yellow);
        ask(2);
        // A bare Enter runs no command: the status is shown and the prompt comes again.
        if (answer[0] == '\0') {
            show_status();
            continue;
        }
        door_newline(1);
        play_command();
    }

    door_color(k_bright_yellow);
    door_print("\r\nDo you wish to see the scoreboard? ");
    ask(3);
    if (answered_yes()) show_scoreboard();
    door_color(k_bright_magenta);
    door_print("\r\nThe people of New York thank you for visiting their fine City!\r\n\r\n");
    // Never returns, as this function's [[noreturn]] needs. Code 0 lets door_exit() print its
    // farewell, which -99 would skip.
    door_exit(0);
}
