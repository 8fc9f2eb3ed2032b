// The status block and the steps every turn ends in.
#include <filesystem>

#include "game/game_fixture.h"

namespace game_test {
namespace {

using support::rec;
using support::take_caller;

// Checks the status block, the pickpocket, the thug's blow, the scoring, the loot and the step to
// the next thug by calling each routine directly, without the command loop. A test sets the scene
// with face(), changes fields of the shared game, queues the draws the routine will ask for, in
// that order, and then calls it. take_caller() returns what the caller was sent and empties it, so
// a call just before the routine discards output left over from earlier steps.
const std::string G = "\x1b[0;1;32m", Y = "\x1b[0;1;33m", W = "\x1b[0;1;37m", R = "\x1b[0;1;31m",
                  C = "\x1b[0;1;36m";

TEST_F(GameTest, StatusBlockForAnAnsiCallerWithCollectedItems) {
    support::set_caller(false, true);
    face(1, 3, 2);
    game.strength = 77;
    // The thug faced is at street * 5 - passed, here 3 * 5 - 2 = 13, so this is the strength the
    // block must show. With 2 passed, 3 of the street's 5 are left.
    game.thugs[13].strength = 12;
    game.items[5] = 2;
    game.items[7] = 1;  // item 6 is 0 and gets no line
    show_status();
    EXPECT_EQ(take_caller(),
              "\r\n" +
              G + "  Current Location     : " + Y + "West 40th Street\r\n" +
              G + "  Your Strength        : " + Y + "77\r\n" +
              G + "  Present Thug         : " + Y + "Dirty Old Cockroach\r\n" +
              G + "  Thug Strength        : " + Y + "12\r\n" +
              G + "  Thugs Left On Street : " + Y + "3\r\n" +
              G + "  Money Left           : " + Y + "1000\r\n" +
              G + "  Smelly Poops Left    : " + Y + "10\r\n" +
              G + "  Bullets Left         : " + Y + "6\r\n" +
              G + "  Shotgun Rounds Left  : " + Y + "3\r\n" +
              G + "  Roach Motel          : " + Y + "2\r\n" +
              G + "  Pooper Scooper       : " + Y + "1\r\n" +
              "\r\n");
}

TEST_F(GameTest, StatusBlockForAPlainCallerHasNoEscapes) {
    face(5);
    game.items[6] = 4;
    show_status();
    std::string expected = status_text({});
    // The block ends in an empty line. Stepping back over its 2 characters puts the extra item
    // after the shotgun rounds and before that line.
    expected.insert(expected.size() - 2, "  Lindy's Cheescake    : 4\r\n");
    EXPECT_EQ(take_caller(), expected);
}

TEST_F(GameTest, PickpocketTakesOneOfAnItemOrNothing) {
    struct Case {
        int16_t item;
        int16_t count;
        std::string text;
        int16_t after;
    };
    // A count of 0 stays 0 rather than going negative, and the notice then names the item in the
    // plural.
    const Case cases[] = {
        {4, 1000, "Someone has made off with one Dollar!", 999},
        {4, 0, "Luckily, he got nothing!  He wanted Dollars!", 0},
        {7, 0, "Luckily, he got nothing!  He wanted Pooper Scoopers!", 0},
        {1, 1, "Someone has made off with one Poop!", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        face(3);
        game.items[c.item] = c.count;
        // An 8 here brings the pickpocket; the second draw, 1 to 7, picks the item he wants, even
        // one the visitor has none of.
        draw(1, 8, 8);
        draw(1, 7, c.item);
        take_caller();
        end_turn();
        std::string sent = take_caller();
        std::string tail = "You've been PickPocketed!\r\n\x07" + c.text + "\r\n\r\n";
        // With a shorter reply the unsigned subtraction below would wrap and substr would throw.
        ASSERT_GE(sent.size(), tail.size());
        EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
        EXPECT_EQ(game.items[c.item], c.after);
    }
}

TEST_F(GameTest, NoPickpocketUnlessTheRollIsEight) {
    face(3);
    // Only this draw is scripted, so choosing an item after a 7 would be a draw too many and stop
    // the game.
    draw(1, 8, 7);
    end_turn();
    Status s;
    s.thug = "Spaced-Out Pusher";
    s.thug_strength = 300;
    EXPECT_EQ(take_caller(), status_text(s));
}

TEST_F(GameTest, ThugBlowWeakensByItsKindAndKillsBelowOne) {
    struct Case {
        int16_t kind, strength, after;
        bool dead;
    };
    // A blow costs as much strength as the kind's number. Kind 4 against strength 3 would give -1,
    // which is kept as 0; kind 2 against 3 leaves 1, which is still alive.
    const Case cases[] = {{4, 3, 0, true}, {2, 3, 1, false}, {5, 5, 0, true}, {1, 100, 99, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind * 1000 + c.strength);
        face(c.kind);
        game.strength = c.strength;
        game.kill_points = 0;
        take_caller();
        thug_strikes();
        EXPECT_EQ(game.strength, c.after);
        EXPECT_EQ(game.over, c.dead ? 1 : 0);
        std::string expected = "You have been Weakened!\r\n";
        if (c.dead)
            expected += "\r\nYou didn't make it John!  You are Dead!\r\n"
                        "Don't bother moving here. You'll never cut it in New York!\r\n\r\n";
        EXPECT_EQ(take_caller(), expected);
    }
}

TEST_F(GameTest, DeathRecordsTheKillPoints) {
    face(5);
    game.strength = 2;
    game.kill_points = 1300;
    // 2 - 5 is below 1, so this blow kills, and the death itself writes the board: the test makes
    // no record_score() call.
    thug_strikes();
    EXPECT_EQ(game.score, 1300u);
    EXPECT_EQ(board_points(board(), 0), 1300u);
}

TEST_F(GameTest, ScoreSumsTakeThirtyTwoBitsAndPoopsCostDownToNothing) {
    struct Case {
        const char* name;
        int16_t over, strength, kill_points, poops, rounds, bullets, dollars, motels, cakes, scoopers;
        uint32_t score;
    };
    // Alive, the score is strength * 10 + kill points - poops, held at 0 or above, plus 100 a
    // round, 50 a bullet, 3 a dollar, 1 for each other item and the strength once more. First row:
    // 10 - 25 becomes 0, then 6 items and strength 1 make 7. The third row comes to 152000, past
    // the 65535 that fits in 16 bits.
    const Case cases[] = {
        {"poops beyond strength and kills cost nothing more", 0, 1, 0, 25, 0, 0, 0, 1, 2, 3, 0 + 6 + 1},
        {"each part of the kit counts", 0, 60, 300, 12, 2, 3, 10, 0, 1, 0, 888 + 200 + 150 + 30 + 1 + 60},
        {"a win far beyond 16 bits", 0, 2000, 20000, 0, 100, 200, 30000, 0, 0, 0,
         40000 + 10000 + 10000 + 90000 + 2000},
        {"a death scores the kills alone", 1, 0, 20000, 5, 100, 200, 30000, 1, 1, 1, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise the cases would share one board, and record 0 might hold an earlier case's
        // score.
        std::filesystem::remove(dir.file("ROAMNIK.DAT"));
        face(3);
        game.over = c.over;
        game.strength = c.strength;
        game.kill_points = c.kill_points;
        // Case lists rounds before bullets, but bullets are item 2 and rounds item 3, so the two
        // change places here.
        const int16_t kit[] = {c.poops, c.bullets, c.rounds, c.dollars, c.motels, c.cakes, c.scoopers};
        for (int i = 0; i < 7; ++i) game.items[i + 1] = kit[i];
        // At a win the command loop has already set strength x 10 + kill points.
        if (c.over == 0) game.score = uint32_t(c.strength * 10 + c.kill_points);
        record_score();
        EXPECT_EQ(game.score, c.score);
        EXPECT_EQ(board_points(board(), 0), c.score);
    }
}

TEST_F(GameTest, DeathWithNoKillPointsLeavesAnEmptyBoard) {
    face(5);
    game.strength = 1;
    thug_strikes();
    // The file is still written, all zero bytes: a score of 0 fills no record.
    EXPECT_EQ(board(), std::string(450, '\0'));
}

TEST_F(GameTest, ThugDeathLootAndTheStashDrawnEveryTime) {
    struct Case {
        const char* name;
        int16_t kind;
        std::vector<Draw> draws;
        std::string text;
        int16_t item, count_after;
    };
    const Case cases[] = {
        {"a dog leaves poop; the stash item is drawn all the same", 2, {{2, 7, 3}, {4, 15, 1}},
         "On the street you found 1 Smelly Poop.", 1, 11},
        {"several poops take the plural", 2, {{2, 7, 7}, {4, 15, 15}}, "On the street you found 15 Smelly Poops.",
         1, 25},
        {"one bullet", 3, {{2, 7, 2}, {1, 6, 1}}, "You inherit his stash which consists of 1 Bullet.", 2, 7},
        {"cheesecakes", 1, {{2, 7, 6}, {1, 6, 6}}, "You inherit his stash which consists of 6 Lindy's Cheescakes.",
         6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        face(c.kind);
        game.kill_points = 100;
        // The item comes first, then the count: 4 to 15 for the dog's poop, 1 to 6 for a stash.
        // The dog's item draw is made but has no effect.
        for (const Draw& d : c.draws) draws.push_back(d);
        draw(1, 8, 1);  // pass_thug's end of turn
        take_caller();
        thug_dies();
        std::string sent = take_caller();
        std::string head = std::string("The ") + thug_kinds[c.kind].name + " Is Dead!\r\n" + c.text + "\r\n";
        EXPECT_EQ(sent.substr(0, head.size()), head);
        EXPECT_EQ(game.items[c.item], c.count_after);
        EXPECT_EQ(game.kill_points, 100 + c.kind * 100);
        EXPECT_EQ(game.passed, 1);
    }
}

TEST_F(GameTest, PassingStepsThugsThenStreetsThenWins) {
    face(3, 5, 3);
    draw(1, 8, 1);
    pass_thug();
    EXPECT_EQ(game.passed, 4);
    // The street's fifth thug is behind now, so the street number drops by one and passed starts
    // again at 0.
    draw(1, 8, 1);
    pass_thug();
    EXPECT_EQ(game.street, 4);
    EXPECT_EQ(game.passed, 0);
    EXPECT_EQ(present_thug().strength, 300);  // thugs[20], met first on the new street

    face(3, 1, 4);
    take_caller();
    pass_thug();  // no end of turn: no draw, nothing shown
    EXPECT_EQ(game.won, 1);
    EXPECT_EQ(take_caller(), "");
}

TEST_F(GameTest, AttackThatLeavesOneBeatsTheThugAndTwoStrikesBack) {
    face(3);
    // A strength of 1 already counts as beaten, so loot and end-of-turn draws follow and no blow
    // lands.
    present_thug().strength = 1;
    draw(2, 7, 2);
    draw(1, 6, 1);
    draw(1, 8, 1);
    resolve_attack();
    EXPECT_EQ(game.passed, 1);
    EXPECT_EQ(game.strength, 100);

    face(3);
    present_thug().strength = 2;
    draw(1, 8, 1);
    resolve_attack();
    EXPECT_EQ(game.passed, 0);
    // At 2 the thug stands and strikes back: kind 3 takes 100 down to 97.
    EXPECT_EQ(game.strength, 97);
}

}  // namespace
}  // namespace game_test
