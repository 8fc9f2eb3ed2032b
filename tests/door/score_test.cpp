/*
 * Checks adding to and showing the score board, using real files in a temporary folder and a disk
 * that logs locks and replacements. A board is 450 bytes: ten records of 45, best first, each with
 * 9 bytes of date, 32 of name and 4 of points, low byte first. A typical test writes a board,
 * makes one call and compares the file or the caller's bytes. Tests that need competing processes,
 * another user or a file size limit do their work in a forked child, which can report back only
 * through its exit status and the files it leaves.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "support/door_doubles.h"
#include "host/file_lock.h"
#include "host/linux_disk.h"
#include "pc/machine.h"

namespace {

using support::rec;

// The real disk, remembering the order of lock, unlock, commit and replace
// calls; it really locks when asked to (waiting, for the two-process test).
struct LockDisk : host::LinuxDisk {
    // While false, locks are logged and reported as taken without touching the file, which is
    // enough for a single process.
    bool real = false;
    std::vector<std::string> calls;
    int lock(int handle, bool exclusive) override {
        calls.push_back(exclusive ? "lock exclusive" : "lock shared");
        return real ? host::lock_file(stream(handle), exclusive) : 0;
    }
    int unlock(int handle) override {
        calls.push_back("unlock");
        return real ? host::LinuxDisk::unlock(handle) : 0;
    }
    int commit(int handle) override {
        calls.push_back("commit");
        // Commits and replacements reach the real disk whatever the flag says, because the tests
        // read the resulting file.
        return host::LinuxDisk::commit(handle);
    }
    int replace_file(const char* path, const void* bytes, size_t size, bool only_if_missing) override {
        calls.push_back(only_if_missing ? "create" : "replace");
        return host::LinuxDisk::replace_file(path, bytes, size, only_if_missing);
    }
    bool same_file(int handle, const char* path) override {
        // A replacement puts a new file under the name, so a handle opened earlier can belong to
        // the old one. The real comparison matters once other processes may replace the board, so
        // it goes with real locks.
        return real ? host::LinuxDisk::same_file(handle, path) : true;
    }
};

// Builds the 45 bytes the board should hold. Unused bytes stay zero, so a short name ends in a
// terminator and one of 32 characters has none.
std::string record(const std::string& date, const std::string& name, uint32_t points) {
    std::string r(45, '\0');
    r.replace(0, std::min<size_t>(date.size(), 9), date.substr(0, 9));
    r.replace(9, std::min<size_t>(name.size(), 32), name.substr(0, 32));
    // Low byte first: 12345 is 0x3039 and is stored as 39 30 00 00.
    for (int i = 0; i < 4; ++i) r[size_t(41 + i)] = char(points >> (8 * i));
    return r;
}

std::string board(const std::vector<std::string>& records) {
    std::string b;
    for (const std::string& r : records) b += r;
    // Fills up with zero records to ten, so board({}) is an empty board.
    b.resize(450, '\0');
    return b;
}

std::vector<uint32_t> points_in(const std::string& file) {
    std::vector<uint32_t> v;
    // Points start at byte 41 of each record. The bound skips a record whose points are cut off by
    // the end of the file.
    for (size_t at = 41; at + 4 <= file.size(); at += 45) {
        uint32_t p = 0;
        // Without the uint8_t step a byte such as 0xEE, the top one of 4000000000, could be
        // sign-extended and set every bit above it.
        for (int i = 0; i < 4; ++i) p |= uint32_t(uint8_t(file[at + size_t(i)])) << (8 * i);
        v.push_back(p);
    }
    return v;
}

// clock, system and disk stand before machine because it is built from them; members are
// constructed in this order and destroyed in reverse.
struct ScoreTest : ::testing::Test {
    support::TempDir dir;
    fake::Clock clock;  // Tue 22 Dec 2026
    fake::System system;
    LockDisk disk;
    pc::Machine machine{clock, system, nullptr, &disk};
    const std::string today = "12/22/26";

    void SetUp() override {
        pc::bind(&machine);
        // The temporary folder becomes the root for DOS names. The caller and user name are set
        // after this, since the reset clears door_info.
        support::reset(dir.path());
        support::set_caller(false, false);
        std::strcpy(door_info.user_name, "JOHN DOE");
    }
    bool board_exists() const { return std::filesystem::exists(dir.file("ROAMNIK.DAT")); }
    std::string board_file() const { return dir.read("ROAMNIK.DAT"); }
};

TEST_F(ScoreTest, FirstScoreCreatesTheFileWithItInRecordZero) {
    score_add("ROAMNIK.DAT", 12345);
    // The other nine records are zeros: even a first score gives a file of full size.
    EXPECT_EQ(board_file(), board({record(today, "JOHN DOE", 12345)}));
}

TEST_F(ScoreTest, DosNameIsResolvedThroughTheDoorPath) {
    std::filesystem::create_directory(dir.file("GAME"));
    score_add("GAME\\ROAMNIK.DAT", 7);
    EXPECT_EQ(dir.read("GAME/ROAMNIK.DAT"), board({record(today, "JOHN DOE", 7)}));
}

TEST_F(ScoreTest, NewScoreTakesItsPlaceBelowEqualOnes) {
    // Two records with 500 points show on which side of its equals a new score lands.
    const std::vector<std::string> before = {
        record("01/01/26", "A", 900), record("01/02/26", "B", 500), record("01/03/26", "C", 500),
        record("01/04/26", "D", 300), record("01/05/26", "E", 100)};
    struct Case {
        uint32_t points;
        std::vector<uint32_t> after;
    };
    // A score of 500 goes to index 3, after B and C, and pushes D and E down. A score of 1 goes
    // ahead of the zero records, while 0 leaves the points as they were. The 4000000000 case would
    // sink to the bottom if points were compared as signed 32-bit numbers.
    const Case cases[] = {
        {500, {900, 500, 500, 500, 300, 100, 0, 0, 0, 0}},
        {901, {901, 900, 500, 500, 300, 100, 0, 0, 0, 0}},
        {1, {900, 500, 500, 300, 100, 1, 0, 0, 0, 0}},
        {0, {900, 500, 500, 300, 100, 0, 0, 0, 0, 0}},
        {4'000'000'000u, {4'000'000'000u, 900, 500, 500, 300, 100, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points);
        // Written again for each case, because the previous call changed the file.
        dir.write("ROAMNIK.DAT", board(before));
        score_add("ROAMNIK.DAT", c.points);
        std::string after = board_file();
        EXPECT_EQ(after.size(), 450u);
        EXPECT_EQ(points_in(after), c.after);
    }
    // The record itself: date, name and its terminator, points.
    dir.write("ROAMNIK.DAT", board(before));
    score_add("ROAMNIK.DAT", 500);
    // Index 3 holds the whole new record, and index 4 holds D moved down with its bytes unchanged.
    EXPECT_EQ(board_file().substr(3 * 45, 45), record(today, "JOHN DOE", 500));
    EXPECT_EQ(board_file().substr(4 * 45, 45), before[3]);
}

TEST_F(ScoreTest, EleventhBestLeavesTheFileAsItWas) {
    std::vector<std::string> full;
    // Points run from 1000 down to 910 in steps of 10, so the board is full and 910 is the score
    // to beat.
    for (int i = 0; i < 10; ++i) full.push_back(record("03/04/25", std::string(1, char('A' + i)), uint32_t(1000 - i * 10)));
    dir.write("ROAMNIK.DAT", board(full));
    score_add("ROAMNIK.DAT", 909);
    score_add("ROAMNIK.DAT", 910);  // equal to the last one: goes below it, off the board
    EXPECT_EQ(board_file(), board(full));
}

TEST_F(ScoreTest, NamesFillTheFieldAndSysopNeverEnters) {
    const std::string n32(32, 'N');
    // Forty characters go in and the first 32 are kept.
    std::strcpy(door_info.user_name, (n32 + "OVERFLOW").c_str());
    score_add("ROAMNIK.DAT", 50);
    std::string file = board_file();
    EXPECT_EQ(file.substr(9, 32), n32);    // no terminator when full
    // 50 is 0x32. The points directly after the full name show that the extra characters did not
    // run into them. The explicit length keeps the zero bytes in the expected string.
    EXPECT_EQ(file.substr(41, 4), std::string("\x32\0\0\0", 4));

    std::strcpy(door_info.user_name, "SYSOP");
    score_add("ROAMNIK.DAT", 99);
    EXPECT_EQ(board_file(), file);
    // The name is compared with case, so this spelling counts as an ordinary player.
    std::strcpy(door_info.user_name, "Sysop");
    score_add("ROAMNIK.DAT", 99);
    EXPECT_EQ(points_in(board_file())[0], 99u);
}

TEST_F(ScoreTest, SysopCreatesNoFile) {
    std::strcpy(door_info.user_name, "SYSOP");
    score_add("ROAMNIK.DAT", 99);
    // The name has to be turned away before the step that creates a missing board.
    EXPECT_FALSE(board_exists());
}

TEST_F(ScoreTest, ZeroCreatesAnEmptyBoard) {
    score_add("ROAMNIK.DAT", 0);
    // The file is created, but a score of 0 takes no record, so not even the date or name is
    // written.
    EXPECT_EQ(board_file(), std::string(450, '\0'));
}

TEST_F(ScoreTest, ShortFileCountsItsCutRecordsAsEmpty) {
    // Two whole records, then ten bytes of a third that claim a big score.
    std::string shortened = record("01/01/26", "A", 800) + record("01/02/26", "B", 600) +
                            record("01/03/26", "C", 0xFFFFFFFF).substr(0, 10);
    dir.write("ROAMNIK.DAT", shortened);
    score_add("ROAMNIK.DAT", 700);
    // The 700 goes between A and B, the remains of C are dropped, and the file is back to its full
    // 450 bytes.
    EXPECT_EQ(board_file(), board({record("01/01/26", "A", 800), record(today, "JOHN DOE", 700),
                                   record("01/02/26", "B", 600)}));
}

TEST_F(ScoreTest, AddReplacesTheBoardWhileHoldingTheLock) {
    score_add("ROAMNIK.DAT", 10);  // creates, then adds
    // The creation comes first, as there is no file to lock before it. The replacement must come
    // before the unlock, or another process could read the old board in between and overwrite this
    // score.
    EXPECT_EQ(disk.calls, (std::vector<std::string>{"create", "lock exclusive", "replace", "unlock"}));
    disk.calls.clear();
    score_add("ROAMNIK.DAT", 20);
    EXPECT_EQ(disk.calls, (std::vector<std::string>{"lock exclusive", "replace", "unlock"}));
}

// Parentheses are needed: braces would make a string of two characters. The width of 54 is 32 for
// the name, two blanks, 9 for the date, a blank and 10 for the points.
const std::string k_dashes(54, '-');
const std::string k_header = "Name                              Date          Points";
const std::string k_prompt_plain = "Press [Any Key] To Continue ";

std::string erase28() {
    std::string s;
    for (int i = 0; i < 28; ++i) s += "\b \b";
    return s;
}

// An empty record is skipped and does not end the list, so the one after the gap is still printed.
TEST_F(ScoreTest, ShowPrintsTheBoardForAPlainCaller) {
    dir.write("ROAMNIK.DAT", board({record("12/01/26", "ALICE SMITH", 4'000'000'000u),
                                    record("11/30/26", "BOB", 250), record("", "", 0),
                                    record("10/10/10", "AFTER A GAP", 5)}));
    // Answers the prompt that closes the board; without a queued key the wait would end in
    // ScriptExhausted.
    support::type("X");
    EXPECT_EQ(score_show("ROAMNIK.DAT", "Top 10 Roamnik of New York City"), 0);
    const std::string expected = "\x0c"
                                 "Top 10 Roamnik of New York City\r\n" +
                                 k_dashes + "\r\n" + k_header + "\r\n" + k_dashes + "\r\n" +
                                 "ALICE SMITH                       12/01/26  4000000000\r\n"
                                 "BOB                               11/30/26         250\r\n"
                                 "AFTER A GAP                       10/10/10           5\r\n"
                                 "\r\n" +
                                 k_prompt_plain + erase28();
    EXPECT_EQ(rec.caller, expected);
    // Showing takes a shared lock and writes nothing.
    EXPECT_EQ(disk.calls, (std::vector<std::string>{"lock shared", "unlock"}));
}

TEST_F(ScoreTest, ShowGivesAnsiCallersTheColours) {
    support::set_caller(false, true);
    // With no scores the headings and the final yellow blank line still appear, which leaves the
    // colours easy to compare.
    dir.write("ROAMNIK.DAT", board({}));
    support::type("X");
    EXPECT_EQ(score_show("ROAMNIK.DAT", "T"), 0);
    const std::string expected = std::string("\x1b[2J") + k_bright_cyan + "T\r\n" + k_bright_white + k_dashes +
                                 "\r\n" + k_bright_green + k_header + "\r\n" + k_bright_white + k_dashes +
                                 "\r\n" + k_bright_yellow + "\r\n";
    // Only this first part is compared, since the key prompt and its erasing follow.
    EXPECT_EQ(rec.caller.substr(0, expected.size()), expected);
}

TEST_F(ScoreTest, ShowKeepsGarbageFieldsInsideTheirRecord) {
    dir.write("ROAMNIK.DAT", std::string(450, '\x41'));  // no terminators anywhere
    support::type("X");
    EXPECT_EQ(score_show("ROAMNIK.DAT", "T"), 0);
    // Each field stops at its own width although no terminator ends it: 32 letters of name and 9
    // of date. The points are 0x41414141, which is 1094795585.
    const std::string row = std::string(32, 'A') + "  " + std::string(9, 'A') + " " + "1094795585\r\n";
    std::string rows;
    for (int i = 0; i < 10; ++i) rows += row;
    EXPECT_NE(rec.caller.find(k_dashes + "\r\n" + rows + "\r\n"), std::string::npos);
}

TEST_F(ScoreTest, ShowWithoutAFileOnlyClearsTheScreen) {
    // The result 1 tells that there was no board to show. No key is queued, so a prompt here would
    // fail the test.
    EXPECT_EQ(score_show("ROAMNIK.DAT", "T"), 1);
    EXPECT_EQ(rec.caller, "\x0c");
    ASSERT_EQ(rec.local_puts.size(), 1u);
    EXPECT_FALSE(board_exists());
}

// Two doors on two nodes finish many games at the same moment: with the
// file locked across each read-change-write, no score is lost.
TEST_F(ScoreTest, TwoProcessesAddingAtOnceLoseNothing) {
    constexpr int k_scores_each = 300;
    // Runs in a child with a machine and a really locking disk of its own. ODD adds 1, 3 up to 599
    // and EVEN adds 2, 4 up to 600, so no two scores are equal and each one tells who made it.
    auto node = [&](const char* name, uint32_t first) {
        fake::System child_system;
        LockDisk real_disk;
        real_disk.real = true;
        fake::Clock child_clock;
        pc::Machine child{child_clock, child_system, nullptr, &real_disk};
        pc::bind(&child);
        std::strcpy(door_info.user_name, name);
        for (int i = 0; i < k_scores_each; ++i) score_add("ROAMNIK.DAT", first + uint32_t(2 * i));
    };
    // The pipe is a starting gate: nothing is ever written to it, and a read returns 0 once every
    // write end is closed.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::vector<pid_t> children;
    for (int n = 0; n < 2; ++n) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            char go;
            // A child keeping its own copy of the write end would wait for itself for ever.
            close(ready[1]);
            int code = read(ready[0], &go, 1) == 0 ? 0 : 2;  // start together when the pipe closes
            try {
                node(n == 0 ? "ODD" : "EVEN", n == 0 ? 1u : 2u);
            } catch (...) {
                // An exception must not leave the child's branch, or the test run would go on in
                // two processes.
                code = 3;
            }
            // _exit runs no destructors, so the child does not remove the temporary folder that
            // the parent and the other child still use.
            _exit(code);
        }
        children.push_back(pid);
    }
    close(ready[0]);
    // This lets both children go, so it has to come before the wait below.
    close(ready[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The exit code means something only after a normal exit, so a child ended by a signal
        // stops the test here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // The ten best of both series: 600 down to 591.
    std::string file = board_file();
    ASSERT_EQ(file.size(), 450u);
    std::vector<uint32_t> expected;
    for (uint32_t p = 600; p > 590; --p) expected.push_back(p);
    EXPECT_EQ(points_in(file), expected);
    for (int i = 0; i < 10; ++i) {
        // Four bytes hold EVEN exactly, or ODD with its terminator. An even score must belong to
        // EVEN, so names and points have stayed together.
        std::string name = file.substr(size_t(i * 45 + 9), 4);
        EXPECT_STREQ(name.c_str(), expected[size_t(i)] % 2 ? "ODD" : "EVEN");
    }
}

}  // namespace

namespace {

// Viewing opened the board for writing, so a board the door may read but
// not write showed as empty ("No Roamnik has made it ...").
TEST_F(ScoreTest, ABoardThatCanOnlyBeReadIsStillShown) {
    dir.write("ROAMNIK.DAT", board({record("12/01/26", "ALICE SMITH", 42)}));
    // mkdtemp makes the folder for its owner alone; other users must be able to enter it before
    // they can read the board.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(dir.file("ROAMNIK.DAT"), std::filesystem::perms(0444));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Root may write anything: the view runs as nobody, who may only read.
        if (geteuid() == 0 && setuid(65534) != 0) _exit(4);
        // The recorder is a copy in the child, so the row is looked for here and the answer goes
        // out as the exit status.
        support::type("X");
        int shown = score_show("ROAMNIK.DAT", "Top 10 Roamnik of New York City");
        bool has_row = rec.caller.find("ALICE SMITH") != std::string::npos;
        _exit(shown == 0 && has_row ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not shown; 4: could not become nobody";
}

// A board the sysop made read-only is frozen, though its folder would take a
// new file renamed over it.
TEST_F(ScoreTest, AReadOnlyBoardIsLeftAsItIs) {
    const std::string before = board({record("12/01/26", "ALICE SMITH", 42)});
    dir.write("ROAMNIK.DAT", before);
    // Anyone may create and rename files in this folder, so only the board's own mode can keep it
    // from being replaced.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0777));
    std::filesystem::permissions(dir.file("ROAMNIK.DAT"), std::filesystem::perms(0444));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(4);
        // 1000 points would take first place over the 42, so any recording would show in the file.
        score_add("ROAMNIK.DAT", 1000);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 4 means the change of user failed and no score was tried; comparing the file would
    // then prove nothing.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(board_file(), before);
}

// The board on the disk is the old one or the new one, whole, whatever the
// file-size limit: a write it would cut leaves the old board.
TEST_F(ScoreTest, AFailedWriteLeavesTheOldBoardWholeAndSaysSo) {
    LockDisk real_disk;
    real_disk.real = true;
    pc::Machine real_machine{clock, system, nullptr, &real_disk};
    // The failing write is tried with real locks. Parent and child both use this machine, as the
    // fork copies the binding.
    pc::bind(&real_machine);
    const std::string before = board({record("12/01/26", "ALICE SMITH", 42)});
    dir.write("ROAMNIK.DAT", before);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Ignoring the signal makes a write beyond the limit fail with an error instead of ending
        // the process.
        signal(SIGXFSZ, SIG_IGN);  // as the door has it
        // The 100 bytes are less than the 450 of a board, so no whole new board can be written.
        // The limit is set in the child and does not reach the parent.
        rlimit limit{100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        ::testing::internal::CaptureStderr();
        score_add("ROAMNIK.DAT", 1000);
        std::string err = ::testing::internal::GetCapturedStderr();
        _exit(err.find("the score of 1000 points is not recorded") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the lost score is reported";
    EXPECT_EQ(board_file(), before);
    // The failed attempt must also clean up any file it began in the board's folder.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "ROAMNIK.DAT") << "nothing half-written is left beside it";
    score_add("ROAMNIK.DAT", 1000);  // without the limit it goes in
    EXPECT_EQ(points_in(board_file())[0], 1000u);
    // real_machine ends with this test body while the fixture lives on, so the fixture's machine
    // is bound again first.
    pc::bind(&machine);
}

}  // namespace
