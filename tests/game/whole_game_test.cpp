// Whole calls of the door, from the command line to the exit code: the
// greeting, the questions, scripted games to each of their ends, the
// scoreboard and the farewell.
#include <cstring>
#include <utility>
#include <vector>

#include "game/game_fixture.h"
#include "pc/pc.h"

namespace game_test {
namespace {

using support::press;
using support::rec;
using support::type;

// Plays complete calls of the door through roamnik_main and compares what the caller received, the
// final game state and the scoreboard file. A test first queues everything: keys with type(),
// press() and command(), random numbers with draw() and the deal helpers. Only then does
// run_door() start the program, which uses up both queues as it asks for input. Keys and draws are
// separate queues, so each must be in the order the game reaches it, but the two need not be
// interleaved. Checks attached to a key run during the call, not when they are queued.
const std::string k_banners =
    "Roamnik Copyright (C) 2026 The Roamnik Developers.\r\n\r\n"
    "Welcome To Roamnik!\r\n\r\n"
    "ZOLDEX Door Interface Module courtesy of Quarrow Development Company.\r\n\r\n";
const std::string k_menu = "[B]ribe [D]og Poop [H]elp [K]ick [P]istol [R]un [S]hotgun [Q]uit\r\n\r\n";
const std::string k_farewell = "\r\nThe people of New York thank you for visiting their fine City!\r\n\r\n";
const std::string k_play_again = "Do you want to play again [Enter] = No : ";

std::string prompt(int minutes) {
    char text[64];
    std::snprintf(text, sizeof text, "[%d mins] What Do You Want To Do : ", minutes);
    return text;
}

struct WholeGameTest : GameTest {
    std::vector<std::string> args = {"roamnik"};
    // The door is expected to leave through the exit double, which throws ExitCalled with the
    // code; coming back from roamnik_main is a failure. Any other exception passes through to the
    // test.
    int run_door() {
        std::vector<char*> argv;
        // The pointers refer to the strings in args, so args must not change while the door runs.
        for (std::string& a : args) argv.push_back(a.data());
        try {
            roamnik_main(int(argv.size()), argv.data());
        } catch (const fake::ExitCalled& e) {
            return e.code;
        }
        ADD_FAILURE() << "the door returned without exiting";
        return -1;
    }
    // A command typed at the command prompt; `check` sees the game as the
    // prompt found it.
    void command(const std::string& keys, std::function<void()> check = {}) {
        // The check hangs on the first key only, so it runs before the command has any effect.
        // keys must hold at least one character; an empty command is queued with press(13)
        // instead. The cast to uint8_t keeps a character above 127 from turning into a negative
        // key code.
        press(KeyCode(uint8_t(keys[0])), std::move(check));
        type(keys.substr(1));
    }
};

// Other text may stand between the pieces, but each is looked for only after the end of the one
// before, so a piece that appears too early does not count.
void expect_in_order(const std::string& sent, const std::vector<std::string>& pieces) {
    size_t at = 0;
    for (const std::string& p : pieces) {
        size_t found = sent.find(p, at);
        // A failed ASSERT leaves only this helper; the calling test goes on with its remaining
        // checks.
        ASSERT_NE(found, std::string::npos) << "missing, in order: \"" << p << "\"";
        at = found + p.size();
    }
}

// The two ways of getting past the last thug, one free and one paid for.
enum class LastMove { run, bribe };

struct WinTest : WholeGameTest, ::testing::WithParamInterface<LastMove> {};

TEST_P(WinTest, WalkingPastEveryThugReachesTimesSquareAndScores) {
    type("\r\r");  // no instructions, no scoreboard
    deal_all(10, 6, 3, 1000, 3);
    // The first status block also ends in a pickpocket roll, before any command is read; a 1 means
    // nobody steals.
    draw(1, 8, 1);
    std::vector<std::pair<int, int>> seen;  // street and passed at each command prompt
    // 8 streets of 5 thugs make 40. These runs pass 39 of them and leave the last to the test's
    // parameter.
    for (int i = 0; i < 39; ++i) {
        command("R\r", [&] { seen.emplace_back(game.street, game.passed); });
        // The first draw decides the escape, and 5 succeeds; the second is the pickpocket roll for
        // the turn that follows.
        draw(1, 10, 5);
        draw(1, 8, 1);
    }
    // Neither branch queues a pickpocket roll after the last move, because a win skips the end of
    // the turn.
    if (GetParam() == LastMove::run) {
        command("R\r");
        draw(1, 10, 5);
    } else {
        command("B\r");
        // The 100 dollars offered are spent when the bribe is accepted, which lowers the final
        // score by 300.
        type("100\r");
        draw(1, 4, 2);
    }
    type("N\r");  // no more games
    type("Y\r");  // the scoreboard
    type("X");    // its key prompt

    EXPECT_EQ(run_door(), 0);
    EXPECT_EQ(rec.config_paths, std::vector<std::string>{"ROAMNIK.CNF"});
    EXPECT_EQ(rec.inits, 1);
    for (int i = 0; i < 39; ++i) {
        // The street falls by one every 5 thugs: i = 7 gives street 7 with 2 passed, and i = 38
        // gives street 1 with 3 passed, one short of the last thug.
        EXPECT_EQ(seen[size_t(i)], std::make_pair(8 - i / 5, i % 5)) << i;
    }
    EXPECT_EQ(game.won, 1);

    Status first;
    first.thug = "Spaced-Out Pusher";
    first.thug_strength = 300;
    Status second = first;
    second.left = 4;
    const std::string opening = k_banners +
                                "Do you need instructions? [Enter] = No : \r\n\r\n"
                                "Do you wish to see the scoreboard? \r\n" +
                                status_text(first) + k_menu + prompt(42) +
                                "R\r\n\r\n"
                                "Run John, RUN!\r\nWow!  You Are Fast!  You Escaped!\r\n" +
                                status_text(second) + k_menu + prompt(42);
    // Compared from the first byte, so nothing may be sent ahead of the banners.
    EXPECT_EQ(rec.caller.substr(0, opening.size()), opening);

    // Strength 100, no kills, 10 poops, 3 rounds, 6 bullets and the dollars.
    const uint32_t score = GetParam() == LastMove::run ? 990 + 300 + 300 + 3000 + 100 : 990 + 300 + 300 + 2700 + 100;
    const std::string last_move = GetParam() == LastMove::run ? "Wow!  You Are Fast!  You Escaped!\r\n"
                                                              : "Your bribe was Accepted!\r\n";
    char row[80];
    // The columns are 34 + 10 + 10 = 54 characters wide, the same as the line of dashes above
    // them, with the score set to the right.
    std::snprintf(row, sizeof row, "%-34s%-10s%10u\r\n", "JOHN DOE", "12/22/26", score);
    const std::string ending = last_move +
                               "\r\nCongratulations, John!\r\nYou Made It To Times Square Alive!\r\n\r\n" +
                               k_play_again +
                               "N\r\n"
                               "\r\nDo you wish to see the scoreboard? Y\r\n"
                               "\x0cTop 10 Roamnik of New York City\r\n" +
                               std::string(54, '-') + "\r\n";
    expect_in_order(rec.caller, {ending, row, "\r\nPress [Any Key] To Continue ", k_farewell});
    // expect_in_order would allow text after the farewell; this check does not.
    EXPECT_EQ(rec.caller.substr(rec.caller.size() - k_farewell.size()), k_farewell);
    // Running keeps all 1000 dollars: 990 + 300 + 300 + 3000 + 100 = 4690. The bribe leaves 900
    // dollars and so 4390.
    EXPECT_EQ(game.score, score);
    EXPECT_EQ(board_points(board(), 0), score);
}

INSTANTIATE_TEST_SUITE_P(LastThug, WinTest, ::testing::Values(LastMove::run, LastMove::bribe));

TEST_F(WholeGameTest, DeathScoresTheKillsThenANewGameAndQuitScoresNothing) {
    type("\r\r");
    deal_all(10, 6, 3, 1000, 5);
    draw(1, 8, 1);
    // The shotgun beats the first rapist: 500 kill points.
    command("S\r");
    // In order: the shot, the stash item, its count and the pickpocket roll of the next turn.
    for (Draw d : std::vector<Draw>{{1, 13, 3}, {2, 7, 2}, {1, 6, 1}, {1, 8, 1}}) draws.push_back(d);
    // The second rapist wins: twenty missed kicks at 5 strength each.
    for (int i = 0; i < 20; ++i) {
        // i is captured by value because the check runs long after this loop has ended. The last
        // prompt finds strength 5.
        command("K\r", [i] { EXPECT_EQ(game.strength, 100 - 5 * i); });
        draw(1, 6, 6);
        // The twentieth miss kills, and death comes before any end-of-turn roll, so that roll must
        // not be queued.
        if (i < 19) draw(1, 8, 1);
    }
    type("Y\r");  // play again
    // Kit and thug kind all differ from the first game's, so a value carried over would show up in
    // the status block.
    deal_all(12, 7, 4, 2000, 1);
    draw(1, 8, 1);
    // The checks run at the new game's first prompt, to see that the death, the lost strength and
    // the 500 kill points are gone.
    command("Q\r", [] {
        EXPECT_EQ(game.over, 0);
        EXPECT_EQ(game.strength, 100);
        EXPECT_EQ(game.kill_points, 0);
        EXPECT_EQ(game.items[1], 12);
        EXPECT_EQ(game.street, 8);
    });
    type("\r");  // no more games
    type("\r");  // no scoreboard

    EXPECT_EQ(run_door(), 0);
    const std::string death =
        "You have been Weakened!\r\n"
        "\r\nYou didn't make it John!  You are Dead!\r\n"
        "Don't bother moving here. You'll never cut it in New York!\r\n\r\n" +
        k_play_again + "Y\r\n";
    Status fresh;
    fresh.thug = "Dirty Old Cockroach";
    fresh.thug_strength = 100;
    fresh.money = 2000;
    fresh.poops = 12;
    fresh.bullets = 7;
    fresh.rounds = 4;
    expect_in_order(rec.caller, {"You Slaughtered Um!\r\n", "The Rapist Is Dead!\r\n", death, status_text(fresh),
                                 k_menu + prompt(42) + "Q\r\n\r\n" + k_play_again + "\r\n" +
                                     "\r\nDo you wish to see the scoreboard? \r\n" + k_farewell});
    const std::string file = board();
    EXPECT_EQ(board_points(file, 0), 500u);
    // One record for two games: the death filled record 0, and quitting added nothing.
    EXPECT_EQ(board_points(file, 1), 0u);
}

TEST_F(WholeGameTest, QuitAtOnceLeavesNoBoardAndSaysSo) {
    type("\r\r");
    deal_all(10, 6, 3, 1000, 2);
    draw(1, 8, 1);
    command("Q\r");
    type("\r");
    // No key is queued after this, because an empty scoreboard goes straight on to the farewell
    // without a key prompt.
    type("Y\r");
    EXPECT_EQ(run_door(), 0);
    // Quitting does not even create the file, whereas a death without points writes an empty one.
    EXPECT_FALSE(board_exists());
    const std::string tail = "Q\r\n\r\n" + k_play_again +
                             "\r\n\r\nDo you wish to see the scoreboard? Y\r\n"
                             "\x0c\r\nNo Roamnik has made it to Times Square yet!\r\n" +
                             k_farewell;
    EXPECT_EQ(rec.caller.substr(rec.caller.size() - tail.size()), tail);
}

TEST_F(WholeGameTest, UnknownEmptyAndHelpCommandsPassNoTurn) {
    type("\r\r");
    deal_all(10, 6, 3, 1000, 4);
    // The only roll in this test. If any of the commands below ended a turn, the game would ask
    // for another and stop.
    draw(1, 8, 1);
    command("X\r");
    // The time changes while the door waits at this prompt, which already shows 42; the next
    // prompt must show 7.
    press(13, [] { door_info.minutes_left = 7; });  // an empty command
    command("H\r");
    type("X");  // help's key prompt
    command("Q\r");
    type("\r\r");
    EXPECT_EQ(run_door(), 0);
    Status s;
    s.thug = "Ugly Mugger";
    s.thug_strength = 400;
    const std::string status = status_text(s);
    const std::string help =
        "\r\n"
        "Kick     - Attack with your foot\r\n"
        "Dog Poop - Throw a Dog Poop\r\n"
        "Bribe    - Try to buy your way out\r\n"
        "Run      - Try to run away\r\n"
        "Pistol   - Shoot your .45 pistol\r\n"
        "Shotgun  - Shoot your shotgun\r\n"
        "Quit     - Quit the game\r\n"
        "Help     - Show this list of commands\r\n"
        "\r\n"
        "Press [Any Key] To Continue ";
    // The first piece is unbroken from the unknown command through help, which shows that the
    // status and menu are sent again each time with nothing in between.
    expect_in_order(rec.caller, {prompt(42) + "X\r\n\r\nX is not a valid command John.\r\n\x07" + status + k_menu +
                                     prompt(42) + "\r\n" + status + k_menu + prompt(7) + "H\r\n\r\n" + help,
                                 status + k_menu + prompt(7) + "Q\r\n"});
}

TEST_F(WholeGameTest, AnsiCallerGetsColouredQuestionsAndTheInstructions) {
    support::set_caller(false, true);
    type("Y\r");  // instructions
    type("X");    // their key prompt
    type("\r");   // no scoreboard
    deal_all(10, 6, 3, 1000, 2);
    draw(1, 8, 1);
    command("Q\r");
    type("\r\r");
    EXPECT_EQ(run_door(), 0);
    const std::string C = k_bright_cyan, W = k_bright_white, Y = k_bright_yellow, R = k_bright_red;
    // The key prompt takes itself away: it fills 28 columns, counting its last space, so the
    // cursor goes back 28 and the line is erased from there.
    const std::string opening =
        C + "Roamnik Copyright (C) 2026 The Roamnik Developers.\r\n\r\n" + W + "Welcome To Roamnik!\r\n\r\n" + C +
        "ZOLDEX Door Interface Module courtesy of Quarrow Development Company.\r\n\r\n" + Y +
        "Do you need instructions? [" + R + "Enter" + Y + "] = No : " + W + "Y\r\n\r\n" + "\r\n" + C +
        "You are a roamnik in New York.  You are just leaving Macy's Department\r\n"
        "store and you must now walk up to Times Square where you are meeting\r\n"
        "your friend for dinner.  It is turning dark.\r\n\r\n"
        "The darkness brings out the worst thugs of New York.  They will try\r\n"
        "to keep you from reaching Times Square.  There are 5 thugs on each\r\n"
        "street and Times Square is 8 streets away!  Dont be afraid to grab\r\n"
        "a handfull of poop and hurl it at the Pushers, Muggers, and Rapists!\r\n\r\n"
        "Points are based on your strength and the number of weapons you have,\r\n"
        "when you reach Times Square.  Bullets are multiplied by 50, shotgun\r\n"
        "rounds are multiplied by 100, and dollars are tripled.  However, for\r\n"
        "each poop you have, 1 point is deducted!\r\n\r\n" +
        Y + "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m \x1b[28D\x1b[K" + Y + Y +
        "Do you wish to see the scoreboard? " + W + "\r\n";
    EXPECT_EQ(rec.caller.substr(0, opening.size()), opening);
    expect_in_order(rec.caller,
                    {"\x1b[0;1;33;40m[\x1b[31mB\x1b[33m]ribe [\x1b[31mD\x1b[33m]og Poop [\x1b[31mH\x1b[33m]elp "
                     "[\x1b[31mK\x1b[33m]ick [\x1b[31mP\x1b[33m]istol [\x1b[31mR\x1b[33m]un [\x1b[31mS\x1b[33m]"
                     "hotgun [\x1b[31mQ\x1b[33m]uit\r\n\r\n" +
                         Y + "[" + R + "42 mins" + Y + "] What Do You Want To Do : " + W + "Q\r\n\r\n" + W +
                         "Do you want to play again [" + R + "Enter" + W + "] = No : ",
                     "\r\n" + std::string(k_bright_magenta) + k_farewell});
}

TEST_F(WholeGameTest, ConfigurationPathComesFromTheCommandLine) {
    args.push_back(std::string(51, 'c'));
    type("\r\r");
    deal_all(10, 6, 3, 1000, 2);
    draw(1, 8, 1);
    command("Q\r");
    type("\r\r");
    EXPECT_EQ(run_door(), 0);
    // The argument replaces the default ROAMNIK.CNF and is the only path asked for.
    EXPECT_EQ(rec.config_paths, std::vector<std::string>{std::string(51, 'c')});
}

TEST_F(WholeGameTest, ALongConfigurationPathIsReadWholeNotCut) {
    // Deep install paths are long; the path reaches the reader as given.
    std::string path = "/srv/" + std::string(300, 'c') + "/ROAMNIK.CNF";
    args.push_back(path);
    try {
        run_door();
    } catch (...) {
        // No game is scripted: only the path that reached the reader counts.
    }
    // Calling front() on an empty vector is undefined, so the test has to stop here if no path
    // arrived.
    ASSERT_FALSE(rec.config_paths.empty());
    EXPECT_EQ(rec.config_paths.front(), path);
}

}  // namespace
}  // namespace game_test
