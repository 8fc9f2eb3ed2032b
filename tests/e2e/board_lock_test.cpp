// A scoreboard another program holds locked (a stuck node, a backup,
// `flock ROAMNIK.DAT sleep 300`): the door waited in flock for as long as
// the lock was held, the caller's last key never echoed, a hang-up went
// unnoticed. Now the door keeps the line served while it waits, ends at
// once when the caller hangs up, and gives up on the board after its limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "door_process.h"

namespace {

using e2e::DoorProcess;

// The board held with an exclusive lock by this process (the door is
// another), from the start of the call to the end of the test.
struct HeldBoard {
    std::string dir;
    std::string board() const { return dir + "/ROAMNIK.DAT"; }
    int fd = -1;
    explicit HeldBoard(const std::string& name) {
        dir = e2e::make_folder(name);
        e2e::write_file(dir + "/ROAMNIK.CNF", e2e::config_text(dir));
        e2e::write_file(dir + "/DOOR.SYS", e2e::DropFile{}.text());
        e2e::write_file(board(), std::string(450, '\0'));
        fd = open(board().c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(flock(fd, LOCK_EX), 0);
    }
    ~HeldBoard() { close(fd); }
};

// What the game prints last before it records a score.
bool game_over(const std::string& plain) {
    return plain.find("You'll never cut it in New York!") != std::string::npos ||
           plain.find("You Made It To Times Square Alive!\r\n\r\n") != std::string::npos;
}

// Fights (shotgun, then kicks) until the game's end has reached the caller:
// all of it is sent while the door waits for the board.
void play_until_the_score(DoorProcess& door) {
    ASSERT_TRUE(door.wait_caller("instructions?"));
    door.send_caller("n\r");
    ASSERT_TRUE(door.wait_caller("scoreboard? "));
    size_t mark = door.caller_bytes().size();
    door.send_caller("n\r");
    for (int turn = 0; turn < 400; ++turn) {
        bool ended = false;
        ASSERT_TRUE(door.wait_until([&] {
            std::string seen = e2e::plain(door.caller_bytes().substr(mark));
            ended = game_over(seen);
            return ended || seen.find("Do : ") != std::string::npos;
        })) << "the last command's answer never came: " << e2e::plain(door.caller_bytes().substr(mark));
        if (ended) return;
        bool no_rounds = door.caller_bytes().rfind("out of rounds") != std::string::npos;
        mark = door.caller_bytes().size();
        door.send_caller(no_rounds ? "K\r" : "S\r");
    }
    FAIL() << "the game never ended";
}

// Also behind a paste the door cannot take while it waits: a caller who
// has closed is gone, and the keys it left are not played out.
TEST(BoardLock, AHangUpWhileTheBoardIsHeldEndsTheCallAtOnce) {
    for (size_t paste_bytes : {size_t(0), size_t(65536)}) {
        SCOPED_TRACE(paste_bytes);
        HeldBoard held("lock_hang_up");
        DoorProcess::Options o;
        o.capture_stderr = true;
        DoorProcess door(held.dir, o);
        play_until_the_score(door);
        if (HasFatalFailure()) return;
        std::string paste;
        while (paste.size() < paste_bytes) paste += "y\r";
        size_t sent = 0;
        ASSERT_TRUE(door.wait_until([&] {
            ssize_t n = sent < paste.size() ? door.send_caller(paste.substr(sent)) : 0;
            if (n > 0) sent += size_t(n);
            return sent == paste.size();
        }));
        door.hang_up_caller();
        // Well inside the door's own limit for the board (ten seconds).
        EXPECT_EQ(door.wait_exit(5000), 157);
        EXPECT_EQ(door.stderr_bytes().find("not recorded"), std::string::npos)
            << "the hang-up waited for the limit: " << door.stderr_bytes();
        std::string log = e2e::read_file(held.dir + "/ROAMNIK.LOG");
        EXPECT_NE(log.find(" end carrier lost exit 157"), std::string::npos) << log;
    }
}

TEST(BoardLock, AnIdleCallerIsToldTheScoreIsNotRecordedAndPlaysOn) {
    HeldBoard held("lock_idle");
    DoorProcess::Options o;
    o.capture_stderr = true;
    DoorProcess door(held.dir, o);
    play_until_the_score(door);
    size_t mark = door.caller_bytes().size();
    ASSERT_TRUE(door.wait_caller("play again", 30000, mark));
    EXPECT_NE(door.stderr_bytes().find("is not recorded: ROAMNIK.DAT: another program held it locked for 10 seconds"),
              std::string::npos)
        << door.stderr_bytes();
    door.send_caller("n\r");
    ASSERT_TRUE(door.wait_caller("scoreboard? ", 5000, mark));
    door.send_caller("n\r");
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_EQ(e2e::read_file(held.board()), std::string(450, '\0'));
}

// The caller asks to see the board: after the same wait the caller is told
// it is busy (not that it is empty), and the game goes on.
TEST(BoardLock, AskingForABusyBoardSaysSoAndTheGameGoesOn) {
    HeldBoard held("lock_show");
    DoorProcess::Options o;
    o.capture_stderr = true;
    DoorProcess door(held.dir, o);
    ASSERT_TRUE(door.wait_caller("instructions?"));
    door.send_caller("n\r");
    ASSERT_TRUE(door.wait_caller("scoreboard? "));
    door.send_caller("y\r");
    ASSERT_TRUE(door.wait_caller("The scoreboard is busy just now; try it again later.", 30000));
    ASSERT_TRUE(door.wait_caller("What Do You Want To Do : "));
    EXPECT_EQ(door.caller_bytes().find("No Roamnik has made it"), std::string::npos);
    EXPECT_NE(door.stderr_bytes().find("the scoreboard ROAMNIK.DAT is not shown: another program held it locked"),
              std::string::npos)
        << door.stderr_bytes();
    door.hang_up_caller();
    EXPECT_EQ(door.wait_exit(), 157);
}

}  // namespace
