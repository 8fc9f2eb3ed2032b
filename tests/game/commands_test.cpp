// The six commands, each from a known position with known draws: what the
// caller reads and what the game holds afterwards.
#include <functional>

#include "game/game_fixture.h"

namespace game_test {
namespace {

using support::take_caller;

// Each expected piece must appear in the caller's bytes, in this order.
void expect_in_order(const std::string& sent, const std::vector<std::string>& pieces) {
    // Moving this past each match means a piece listed twice must be sent twice. Other text may
    // stand between the pieces.
    size_t at = 0;
    for (const std::string& p : pieces) {
        size_t found = sent.find(p, at);
        // A failed ASSERT_NE leaves only this helper. The calling test goes on, so run still
        // checks the state and clears its scripts.
        ASSERT_NE(found, std::string::npos) << "missing, in order: \"" << p << "\"\nin: " << sent;
        at = found + p.size();
    }
}

// One row of a command's table, filled in member order. Read a draw such as {1, 6, 3} as a roll
// from 1 to 6 that comes up 3; the draws stand in the order the command makes them.
struct CommandCase {
    const char* name;
    int16_t kind;
    // May be empty, as run tests it first. It adjusts the position that face built and would be
    // overwritten if it ran earlier.
    std::function<void()> setup;  // after face(kind)
    std::vector<Draw> draws;
    std::string keys;  // typed during the command
    std::vector<std::string> pieces;
    // Called without a test for empty, and an empty std::function throws when called, so rows with
    // nothing to check pass [] {}.
    std::function<void()> check;
};

// Runs a table of cases inside one test. SetUp and TearDown surround the whole table, not each
// row, so run has to renew the position and the scripts itself.
struct CommandTest : GameTest {
    void run(void (*command)(), const std::vector<CommandCase>& cases) {
        for (const CommandCase& c : cases) {
            SCOPED_TRACE(c.name);
            face(c.kind);
            if (c.setup) c.setup();
            draws.assign(c.draws.begin(), c.draws.end());
            support::type(c.keys);
            // Drops whatever was sent before the command, so the pieces are matched against the
            // command's own output.
            take_caller();
            command();
            // A leftover draw means the command made fewer rolls than the row lists, for instance
            // because it ended the turn early.
            EXPECT_TRUE(draws.empty()) << draws.size() << " draws left";
            expect_in_order(take_caller(), c.pieces);
            c.check();
            // Without these two clears a failed row would hand its unused rolls and keys to the
            // next row, and TearDown would report them again.
            draws.clear();
            support::rec.keys.clear();
        }
    }
};

const std::string k_weakened = "You have been Weakened!\r\n";
const std::string k_missed = "Oh No! You Missed!\r\n";

// Fields not set here keep the defaults of Status, which must agree with the position that face
// builds.
Status facing(const char* thug, int thug_strength, int strength = 100) {
    Status s;
    s.thug = thug;
    s.thug_strength = thug_strength;
    s.strength = strength;
    return s;
}

// First rolls of 2, 3 and 5 cost the thug 17 times the roll: 34, 51 and 85. A 1 takes its damage
// from a further roll of 1 to 50 (200 - 30 = 170), and a 6 misses. In the rows where a human is
// hit, a roll of 1 to 25 then picks the body part: 3 costs 10 more, 4 gives 12 back, 10 and 11
// change nothing.
TEST_F(CommandTest, Kick) {
    // The thug's blow costs the caller as many points as the thug's kind, so kind 5 leaves 100 - 5
    // = 95. The closing {1, 8, 1} is the pickpocket roll; the ANSI test shows an 8 there leading
    // to a theft.
    run(kick_thug,
        {
            {"a miss: the thug strikes and the turn ends", 5, {}, {{1, 6, 6}, {1, 8, 1}}, "",
             {"You viciously attack the Rapist with your foot!\r\n", k_missed, k_weakened,
              status_text(facing("Rapist", 500, 95))},
             [] { EXPECT_EQ(game.strength, 95); }},
            {"a weak kick at an animal: no body part roll", 2, {}, {{1, 6, 1}, {1, 50, 30}, {1, 8, 1}}, "",
             {"You viciously attack the Rabid Dog with your foot!\r\n", k_weakened},
             [] { EXPECT_EQ(present_thug().strength, 170); }},
            {"in the BALLS: 12 stronger than the blow left it", 4, {}, {{1, 6, 3}, {1, 25, 4}, {1, 8, 1}}, "",
             {"You got um right in the BALLS!\r\n", k_weakened},
             [] { EXPECT_EQ(present_thug().strength, 400 - 51 + 12); }},
            {"the Right Eye costs nothing more", 3, {}, {{1, 6, 5}, {1, 25, 10}, {1, 8, 1}}, "",
             {"You got um right in the Right Eye!\r\n"}, [] { EXPECT_EQ(present_thug().strength, 300 - 85); }},
            {"the Nose takes 10 more", 3, {}, {{1, 6, 2}, {1, 25, 3}, {1, 8, 1}}, "",
             {"You got um right in the Nose!\r\n"}, [] { EXPECT_EQ(present_thug().strength, 300 - 34 - 10); }},
            {"a second roll over 10 hits nothing more", 3, {}, {{1, 6, 2}, {1, 25, 11}, {1, 8, 1}}, "", {k_weakened},
             [] { EXPECT_EQ(present_thug().strength, 266); }},
            {"a kick that leaves 1 beats the thug", 3, [] { present_thug().strength = 35; },
             {{1, 6, 2}, {1, 25, 20}, {2, 7, 3}, {1, 6, 2}, {1, 8, 1}}, "",
             {"The Spaced-Out Pusher Is Dead!\r\n", "You inherit his stash which consists of 2 Shotgun Rounds.\r\n"},
             [] {
                 // 35 - 34 leaves the thug with 1, which already counts as beaten.
                 EXPECT_EQ(game.passed, 1);
                 // {2, 7, 3} picks item 3 and {1, 6, 2} the amount, so the rounds go from 3 to 5.
                 EXPECT_EQ(game.items[3], 5);
                 EXPECT_EQ(game.kill_points, 300);
                 // A beaten thug does not strike back, so nothing is lost from the 100 that face
                 // gave.
                 EXPECT_EQ(game.strength, 100);
             }},
        });
}

// A first roll of 6 misses, a 1 grazes for a further roll of 1 to 200, and a 5 takes the thug from
// 500 to 200. With no bullets there is no roll and no blow, just the message and the status block.
TEST_F(CommandTest, Pistol) {
    run(fire_pistol,
        {
            {"no bullets: no turn passes", 5, [] { game.items[2] = 0; }, {}, "",
             {"With what?  You're out of Bullets, John!\r\n", status_text({.bullets = 0})},
             [] { EXPECT_EQ(game.strength, 100); }},
            {"a miss spends the bullet", 5, {}, {{1, 6, 6}, {1, 8, 1}}, "",
             {"BANG!  You Fired Your MAGNUM!\r\n", k_missed, k_weakened},
             [] {
                 // A miss uses up a bullet, 6 - 1, whereas the shotgun's misfire keeps its round.
                 EXPECT_EQ(game.items[2], 5);
                 EXPECT_EQ(game.strength, 95);
             }},
            {"a graze of 1 leaves the thug standing", 1, [] { present_thug().strength = 3; },
             {{1, 6, 1}, {1, 200, 1}, {1, 8, 1}}, "", {k_weakened},
             [] {
                 // 3 - 1 = 2 is just above the 1 that counts as beaten in Kick, so this thug stays
                 // and strikes.
                 EXPECT_EQ(present_thug().strength, 2);
                 EXPECT_EQ(game.strength, 99);
             }},
            {"a full hit", 5, {}, {{1, 6, 5}, {1, 8, 1}}, "", {k_weakened},
             [] { EXPECT_EQ(present_thug().strength, 200); }},
        });
}

// The roll of 1 to 13 picks the outcome: 13 misfires, 2 hits the old lady, 6 hits the caller, and
// 4, 9 and 12 blow the thug's head off with different texts. After a 2 or a 6 a roll of 1 to 5
// chooses the second line, and no pickpocket roll follows.
TEST_F(CommandTest, Shotgun) {
    // In the fatal row a blow of 5 meets a strength of 4, and the status block must show 0, not
    // -1.
    run(fire_shotgun,
        {
            {"no rounds: no turn passes", 5, [] { game.items[3] = 0; }, {}, "",
             {"You're out of rounds, John!\r\n", status_text({.rounds = 0})}, [] { EXPECT_EQ(game.strength, 100); }},
            {"a misfire keeps the round", 5, {}, {{1, 13, 13}, {1, 8, 1}}, "", {k_missed, k_weakened},
             [] {
                 // The round is kept but the turn is still lost: the thug's blow takes 5.
                 EXPECT_EQ(game.items[3], 3);
                 EXPECT_EQ(game.strength, 95);
             }},
            {"the old lady: the thug strikes, the status block, no pickpocket", 4, {}, {{1, 13, 2}, {1, 5, 4}}, "",
             {"You hit an Old Lady!\r\n", "You should quit now.  Poor thing was just trying to help you!\r\n",
              k_weakened, status_text({.strength = 96, .thug = "Ugly Mugger", .thug_strength = 400, .rounds = 2})},
             [] {
                 // The shot costs a round and the thug loses nothing, yet he still strikes for 4,
                 // which gives the 96 in the status block.
                 EXPECT_EQ(present_thug().strength, 400);
                 EXPECT_EQ(game.over, 0);
             }},
            {"shot yourself", 1, {}, {{1, 13, 6}, {1, 5, 3}}, "",
             {"You shot Yourself!\r\n", "The kick back wiped your face out!\r\n", k_weakened},
             [] { EXPECT_EQ(game.items[3], 2); }},
            {"the old lady's blow kills: death texts, then the status block", 5, [] { game.strength = 4; },
             {{1, 13, 2}, {1, 5, 5}}, "",
             {"Oh No!  Here comes her Husband!\r\n", "You are Dead!\r\n", "never cut it in New York!\r\n\r\n",
              status_text({.strength = 0, .rounds = 2})},
             [] { EXPECT_EQ(game.over, 1); }},
            {"any other roll blows the head off", 3, {}, {{1, 13, 9}, {2, 7, 5}, {1, 6, 1}, {1, 8, 1}}, "",
             {"Go ahead, make my day, says Drusk\r\n", "You blew the head right off of the Spaced-Out Pusher!\r\n",
              "The Spaced-Out Pusher Is Dead!\r\n", "1 Roach Motel.\r\n"},
             [] {
                 // Read by its slot because the kill has moved the game on from this thug.
                 EXPECT_EQ(game.thugs[40].strength, 0);
                 EXPECT_EQ(game.items[3], 2);
                 // {2, 7, 5} picks item 5 and {1, 6, 1} gives one of it.
                 EXPECT_EQ(game.items[5], 1);
             }},
        });
}

// After the hit roll, where 6 misses, a roll of 1 or 2 follows. On a 1 the cockroach or the dog
// turns the poop to its own use, and the turn ends without a pickpocket roll. On a 2 an animal is
// hurt: a weak throw rolls 1 to 75 (200 - 40 = 160) and a 5 takes 150. A human loses 1 point
// unless a roll of 1 to 8 comes up 4, which is the face and kills; a first roll of 1 never gets
// that far.
TEST_F(CommandTest, DogPoop) {
    run(throw_poop,
        {
            {"no poop: no turn passes", 5, [] { game.items[1] = 0; }, {}, "",
             {"Find a Dog!  There's no Poop around here!\r\n", status_text({.poops = 0})}, [] {}},
            {"a miss spends the poop", 5, {}, {{1, 6, 6}, {1, 8, 1}}, "",
             {"You Hurl a Smelly Poop at the Rapist with all your Might!\r\n\r\n", k_missed},
             [] { EXPECT_EQ(game.items[1], 9); }},
            {"the cockroach plays with it", 1, {}, {{1, 6, 3}, {1, 2, 1}}, "",
             {"The Cockroach plays in the Smelly Poop!\r\n", k_weakened,
              status_text({.strength = 99, .thug = "Dirty Old Cockroach", .thug_strength = 100, .poops = 9})},
             [] {}},
            {"the dog throws it back in the face", 2, {}, {{1, 6, 2}, {1, 2, 1}}, "",
             {"The Rabid Dog threw it back at you!\r\n", k_weakened}, [] { EXPECT_EQ(game.strength, 98); }},
            {"a poor throw at an animal", 2, {}, {{1, 6, 1}, {1, 2, 2}, {1, 75, 40}, {1, 8, 1}}, "", {k_weakened},
             [] { EXPECT_EQ(present_thug().strength, 160); }},
            {"a good throw at an animal", 2, {}, {{1, 6, 5}, {1, 2, 2}, {1, 8, 1}}, "", {k_weakened},
             [] { EXPECT_EQ(present_thug().strength, 50); }},
            {"a human loses 1 point", 4, {}, {{1, 6, 3}, {1, 2, 1}, {1, 8, 3}, {1, 8, 1}}, "", {k_weakened},
             [] { EXPECT_EQ(present_thug().strength, 399); }},
            {"a weak throw at a human has no face roll", 4, {}, {{1, 6, 1}, {1, 2, 2}, {1, 8, 1}}, "", {k_weakened},
             [] { EXPECT_EQ(present_thug().strength, 399); }},
            {"right in the face", 5, {}, {{1, 6, 4}, {1, 2, 2}, {1, 8, 4}, {2, 7, 4}, {1, 6, 3}, {1, 8, 1}}, "",
             {"Oh Yuk!  You got um right smack in the face, John!\r\n",
              "The Smell of Stinky Poop Keeps Others Away\r\nYour Strength Has Increased\r\n",
              "The Rapist Is Dead!\r\n", "3 Dollars.\r\n"},
             [] {
                 // The hit in the face adds 50 to the 100, and the dead thug strikes no blow.
                 EXPECT_EQ(game.strength, 150);
                 // {2, 7, 4} picks money and {1, 6, 3} makes it 3 dollars on top of 1000.
                 EXPECT_EQ(game.items[4], 1003);
                 EXPECT_EQ(game.kill_points, 500);
                 EXPECT_EQ(game.passed, 1);
             }},
        });
}

TEST_F(CommandTest, Bribe) {
    // One row joins this to "1001\r\n", which shows that the typed amount is echoed straight after
    // the prompt.
    const std::string ask = "How Much Do You Want To Bribe The Ugly Mugger with? ";
    // A bribe needs both at least 100 dollars and a 2 on the roll of 1 to 4, so 99 fails with a 2
    // and 500 fails with a 3. The 99999 row guards the width of the comparison: cut to a signed
    // 16-bit number it would become -31073 and pass as less than the 1000 held.
    run(offer_bribe,
        {
            {"broke", 4, [] { game.items[4] = 0; }, {}, "",
             {"Sorry John, But You Are Broke!\r\nAnd You Don't Have A Gold Card!\r\n", status_text({.thug = "Ugly Mugger", .thug_strength = 400, .money = 0})},
             [] {}},
            {"an animal cannot be bribed: no roll, no blow", 1, {}, {}, "",
             {"Are you kidding?  You can't bribe a Dirty Old Cockroach!\r\n"}, [] { EXPECT_EQ(game.strength, 100); }},
            {"more than held: no roll, no blow", 4, {}, {}, "1001\r",
             {ask + "1001\r\n", "You Do NOT Have That Much, John!\r\n"}, [] { EXPECT_EQ(game.strength, 100); }},
            {"five digits are compared in full", 4, {}, {}, "99999\r", {"You Do NOT Have That Much, John!\r\n"},
             [] {}},
            {"exactly 100 on the lucky roll", 4, {}, {{1, 4, 2}, {1, 8, 1}}, "100\r",
             {"Your bribe was Accepted!\r\n", status_text({.thug = "Ugly Mugger", .thug_strength = 400, .left = 4,
                                                           .money = 900})},
             [] {
                 // The accepted amount is paid, 1000 - 100. The thug is passed without being
                 // beaten, so no kill points are earned.
                 EXPECT_EQ(game.items[4], 900);
                 EXPECT_EQ(game.passed, 1);
                 EXPECT_EQ(game.kill_points, 0);
             }},
            {"99 never", 4, {}, {{1, 4, 2}, {1, 8, 1}}, "99\r",
             {"Your bribe was Insufficient!  The Ugly Mugger refused it!\r\n", k_weakened},
             [] {
                 // A refused offer costs no money, but the thug's blow still takes 4.
                 EXPECT_EQ(game.items[4], 1000);
                 EXPECT_EQ(game.strength, 96);
             }},
            {"letters count as 0", 4, {}, {{1, 4, 2}, {1, 8, 1}}, "AB\r", {"Insufficient!", k_weakened}, [] {}},
            {"a big offer on an unlucky roll", 4, {}, {{1, 4, 3}, {1, 8, 1}}, " 500\r", {"Insufficient!"},
             [] { EXPECT_EQ(game.items[4], 1000); }},
        });
}

// On the roll of 1 to 10 a 5 escapes, a 1 is caught and an 8 is caught after a slip. The slip
// costs 5 on top of the blow, so kind 3 leaves 100 - 5 - 3 = 92.
TEST_F(CommandTest, Run) {
    run(run_away,
        {
            {"escaped", 5, {}, {{1, 10, 5}, {1, 8, 1}}, "",
             {"Run John, RUN!\r\nWow!  You Are Fast!  You Escaped!\r\n", status_text({.left = 4})},
             [] {
                 EXPECT_EQ(game.passed, 1);
                 EXPECT_EQ(game.kill_points, 0);
             }},
            {"caught", 3, {}, {{1, 10, 1}, {1, 8, 1}}, "", {"The Spaced-Out Pusher chases you!\r\n", k_weakened},
             [] { EXPECT_EQ(game.strength, 97); }},
            {"slipped on the poop", 3, {}, {{1, 10, 8}, {1, 8, 1}}, "",
             {"chases you!\r\n", "Oh No!  You slipped on a Smelly Dog Poop!\r\n", k_weakened},
             [] { EXPECT_EQ(game.strength, 92); }},
            {"the slip and the blow kill", 1, [] { game.strength = 5; }, {{1, 10, 8}}, "",
             {"Smelly Dog Poop!\r\n", k_weakened, "You are Dead!\r\n"},
             [] {
                 // The slip alone takes 5 - 5 = 0 and the blow still lands, but strength stops at
                 // 0. No pickpocket roll is scripted, as the caller is dead.
                 EXPECT_EQ(game.strength, 0);
                 EXPECT_EQ(game.over, 1);
             }},
        });
}

// Street 1 with 4 thugs passed leaves a single thug, so getting past him by either way must set
// won. Neither half scripts a pickpocket roll, since the game ends first.
TEST_F(CommandTest, EscapingOrBribingTheLastThugWins) {
    face(5, 1, 4);
    draw(1, 10, 5);
    run_away();
    EXPECT_EQ(game.won, 1);
    // Compared whole, so a status block after the win would fail here. Taking the output also
    // empties it for the second half.
    EXPECT_EQ(take_caller(), "Run John, RUN!\r\nWow!  You Are Fast!  You Escaped!\r\n");

    // Starts a new GameState; otherwise won would still be 1 from the escape and the check after
    // the bribe would prove nothing.
    face(5, 1, 4);
    draw(1, 4, 2);
    support::type("250\r");
    offer_bribe();
    EXPECT_EQ(game.won, 1);
    EXPECT_EQ(game.items[4], 750);
    std::string sent = take_caller();
    // The text is 26 characters long with its line end, so this shows that nothing is sent after
    // it.
    EXPECT_EQ(sent.substr(sent.size() - 26), "Your bribe was Accepted!\r\n");
}

// For an ANSI caller each text carries its own colours, or follows the one
// set before it; a wrong or missing colour shows only here.
TEST_F(CommandTest, AnAnsiCallerGetsEachTextInItsColours) {
    // Overrides the plain caller that SetUp chose; the second flag turns ANSI on.
    support::set_caller(false, true);
    const std::string W = k_bright_white, R = k_bright_red, Y = k_bright_yellow, G = k_bright_green,
                      C = k_bright_cyan, M = k_bright_magenta;
    const std::string weakened = C + "You have been Weakened!\r\n";
    // Stops at the colour of the first value, so it marks where a status block begins whatever the
    // position is.
    const std::string status_head = std::string("\r\n") + G + "  Current Location     : " + Y;
    // Here the pickpocket roll does come up 8. A further {1, 7, 4} leads to the loss of one
    // dollar, 1000 - 1 = 999, and the theft is told after the status block.
    run(kick_thug,
        {
            {"a kick in a body part, then a pickpocket", 4, {}, {{1, 6, 3}, {1, 25, 4}, {1, 8, 8}, {1, 7, 4}}, "",
             {W + "You viciously attack the " + R + "Ugly Mugger" + W + " with your foot!\r\n" + M +
                  "You got um right in the " + R + "BALLS" + M + "!\r\n" + weakened + status_head,
              G + "  Shotgun Rounds Left  : " + Y + "3\r\n\r\n" + W + "You've been " + R + "PickPocketed!" + Y +
                  "\r\n\x07Someone has made off with one Dollar!\r\n\r\n"},
             [] { EXPECT_EQ(game.items[4], 999); }},
            {"a miss that kills", 5, [] { game.strength = 4; }, {{1, 6, 6}}, "",
             {R + "Oh No! You Missed!\r\n" + weakened + "\r\n" + G + "You didn't make it " + W + "John" + G +
              "!  You are Dead!\r\n" + C + "Don't bother moving here. You'll never cut it in New York!\r\n\r\n"},
             [] { EXPECT_EQ(game.over, 1); }},
        });
    // The cyan of the next line must come directly after the pistol's line end, with no colour
    // code between them.
    run(fire_pistol,
        {
            {"the pistol's own text has no colour", 5, {}, {{1, 6, 5}, {1, 8, 1}}, "",
             {std::string("BANG!  You Fired Your MAGNUM!\r\n") + weakened}, [] {}},
        });
    // The dog leaves a poop although {2, 7, 5} gave the pusher in the Shotgun test a Roach Motel.
    // The amounts 1 and 2 bring out both the singular and the plural wording.
    run(fire_shotgun,
        {
            {"a dog's head: its poop in cyan and red", 2, {}, {{1, 13, 4}, {2, 7, 5}, {4, 15, 1}, {1, 8, 1}}, "",
             {M + "BLAMMO!\r\n" + W + "You blew the head right off of the Rabid Dog!\r\n" + W + "The " + R +
              "Rabid Dog" + W + " Is Dead!\r\n" + C + "On the street you found " + R + "1 Smelly Poop" + C +
              ".\r\n" + status_head},
             [] {}},
            {"a pusher's stash", 3, {}, {{1, 13, 12}, {2, 7, 3}, {1, 6, 2}, {1, 8, 1}}, "",
             {M + "Hey, You're a good Shot\r\n" + W + "You blew the head right off of the Spaced-Out Pusher!\r\n",
              C + "You inherit his stash which consists of " + R + "2 Shotgun Rounds" + C + ".\r\n"},
             [] {}},
            {"the old lady", 3, {}, {{1, 13, 2}, {1, 5, 1}}, "",
             {M + "You hit an Old Lady!\r\n" + G + "You got her right the Nose!\r\n" + weakened + status_head},
             [] {}},
        });
    run(throw_poop,
        {
            {"no poop", 5, [] { game.items[1] = 0; }, {}, "",
             {R + "Find a Dog!  There's no Poop around here!\r\n" + status_head}, [] {}},
            {"right in the face", 5, {}, {{1, 6, 4}, {1, 2, 2}, {1, 8, 4}, {2, 7, 4}, {1, 6, 3}, {1, 8, 1}}, "",
             {std::string("You Hurl a Smelly Poop at the Rapist with all your Might!\r\n\r\n") + W +
              "Oh Yuk!  You got um right smack in the face, John!\r\n" + C +
              "The Smell of Stinky Poop Keeps Others Away\r\n" + G + "Your Strength Has Increased\r\n" + W +
              "The " + R + "Rapist" + W + " Is Dead!\r\n"},
             [] {}},
        });
    // Yellow is sent after the answer in both rows, even where the next text sets its own colour
    // at once.
    run(offer_bribe,
        {
            {"accepted", 4, {}, {{1, 4, 2}, {1, 8, 1}}, "100\r",
             {std::string("How Much Do You Want To Bribe The Ugly Mugger with? ") + W + "100\r\n" + W +
              "Your bribe was Accepted!\r\n" + Y + status_head},
             [] {}},
            {"refused", 4, {}, {{1, 4, 1}, {1, 8, 1}}, "50\r",
             {R + "Your bribe was Insufficient!  The Ugly Mugger refused it!\r\n" + Y + weakened}, [] {}},
        });
    // Both lines of an escape share one white code, while the chase and the slip each switch to
    // red for a name and back again.
    run(run_away,
        {
            {"caught after a slip", 3, {}, {{1, 10, 8}, {1, 8, 1}}, "",
             {W + "Run John, RUN!\r\n" + M + "The " + R + "Spaced-Out Pusher" + M + " chases you!\r\n" + W +
              "Oh No!  You slipped on a " + R + "Smelly Dog Poop" + W + "!\r\n" + weakened},
             [] {}},
            {"escaped", 3, {}, {{1, 10, 5}, {1, 8, 1}}, "",
             {W + "Run John, RUN!\r\nWow!  You Are Fast!  You Escaped!\r\n" + status_head}, [] {}},
        });
    // The X answers the "Press [" pause. The status block must come after it, and no draw is
    // scripted because help takes no turn.
    run(show_help,
        {
            {"help", 3, {}, {}, "X",
             {std::string("\r\n") + G + "Kick     " + R + "-" + Y + " Attack with your foot\r\n" + G + "Dog Poop " + R +
                  "-" + Y + " Throw a Dog Poop\r\n",
              G + "Help     " + R + "-" + Y + " Show this list of commands\r\n\r\n\x1b[1;33;40mPress [", status_head},
             [] {}},
        });
}

// Spells out the escape bytes instead of using the colour constants, so a wrong value in a
// constant, which the test above would share, is caught here.
TEST_F(CommandTest, AnAnsiCallerGetsTheCommandColours) {
    support::set_caller(false, true);
    face(5);
    draws.assign({{1, 13, 13}, {1, 8, 1}});
    fire_shotgun();
    const std::string expected = "\x1b[0;1;31mOh No! You Missed!\r\n\x1b[0;1;36mYou have been Weakened!\r\n";
    // Cutting from position 0 pins the red code to the very start of the output. A shorter output
    // simply compares unequal.
    EXPECT_EQ(take_caller().substr(0, expected.size()), expected);
}

}  // namespace
}  // namespace game_test
