// The pieces of watching that need no door: the key page as a watcher sees
// it, where the run folder is, and the clock's note of which handles a
// wait found readable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/linux_clock.h"
#include "host/watch/watch_server.h"

namespace {

// 80x25 cells of video memory, blanks in attribute 7 with the two status
// rows as a page leaves them: text in 0x70, padded to 80 columns.
std::vector<uint8_t> screen_with_status(const std::string& first, const std::string& second,
                                        uint8_t attribute = 0x70) {
    std::vector<uint8_t> cells(4000);
    for (size_t i = 0; i < cells.size(); i += 2) cells[i] = ' ', cells[i + 1] = 0x07;
    const std::string rows[2] = {first, second};
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 80; ++c) {
            size_t at = size_t((23 + r) * 80 + c) * 2;
            cells[at] = uint8_t(c < int(rows[r].size()) ? rows[r][size_t(c)] : ' ');
            cells[at + 1] = attribute;
        }
    }
    return cells;
}

const std::string k_keys_first = "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat";
const std::string k_keys_second =
    "          [Home] = User Info      [CF10] = Answer Page      [\x18\x19] = Time";

TEST(WatchOverlay, OnlyTheKeyPageNamesTheDetachKey) {
    struct Case {
        const char* name;
        std::vector<uint8_t> cells;
        bool mentioned;
    } cases[] = {
        {"key page", screen_with_status(k_keys_first, k_keys_second), true},
        {"caller page", screen_with_status(" 1 (38400) JOHN Q PUBLIC", " 12/01/26  TO =   42"), false},
        {"key page text in other colours", screen_with_status(k_keys_first, k_keys_second, 0x07), false},
        {"first row only", screen_with_status(k_keys_first, " Pwrd : *********"), false},
        {"a character off", screen_with_status(k_keys_first, k_keys_second.substr(0, 70) + "X"), false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> before = c.cells;
        host::watch_overlay(c.cells);
        const std::string mention = "^]=Detach";
        size_t row = 23 * 80 * 2;
        for (size_t i = 0; i < c.cells.size(); ++i) {
            bool in_mention = c.mentioned && i >= row && i < row + mention.size() * 2 && (i - row) % 2 == 0;
            if (in_mention)
                ASSERT_EQ(c.cells[i], uint8_t(mention[(i - row) / 2])) << "cell byte " << i;
            else
                ASSERT_EQ(c.cells[i], before[i]) << "cell byte " << i << " is the door's";
        }
    }
}

// Sets and puts back environment variables for one test.
class Environment {
public:
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~Environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had)
                ::setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                ::unsetenv(it->name.c_str());
        }
    }

private:
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved_;
};

TEST(WatchFolder, TheSettingThenTheRuntimeFolderThenRunUserThenTmp) {
    // The user's own name, as the folder is named (root has it in every
    // passwd; others may be numbers only where no passwd line names them).
    std::string user = ::geteuid() == 0 ? "root" : "";
    std::string per_user = "/run/user/" + std::to_string(::geteuid());
    bool have_run_user = ::access(per_user.c_str(), F_OK) == 0;
    std::string fallback = have_run_user ? per_user + "/roamnik-" : "/tmp/roamnik-";
    // A runtime folder of ours, and one of another user's (as `runuser`
    // from root's session leaves it).
    char ours[] = "/tmp/rwf.XXXXXX";
    ASSERT_NE(::mkdtemp(ours), nullptr);
    std::string runtime = ours;
    std::string not_ours = ::geteuid() == 0 ? runtime + "/theirs" : "/";
    if (::geteuid() == 0) {
        ASSERT_EQ(::mkdir(not_ours.c_str(), 0700), 0);
        ASSERT_EQ(::chown(not_ours.c_str(), 65534, 65534), 0);
    }
    struct Case {
        const char* name;
        const char* setting;
        std::string runtime;
        std::string expected_prefix;
    } cases[] = {
        {"set", "/srv/bbs/watch", "/run/user/1000", "/srv/bbs/watch"},
        {"runtime folder", nullptr, runtime, runtime + "/roamnik-"},
        {"empty setting", "", runtime, runtime + "/roamnik-"},
        {"runtime folder not absolute", nullptr, "relative", fallback},
        {"runtime folder missing", nullptr, runtime + "/missing", fallback},
        {"runtime folder another user's", nullptr, not_ours, fallback},
        {"nothing set", nullptr, "", fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Environment env;
        env.set("ROAMNIK_WATCH_DIR", c.setting);
        env.set("XDG_RUNTIME_DIR", c.runtime.empty() ? nullptr : c.runtime.c_str());
        std::string folder = host::watch_folder();
        EXPECT_EQ(folder.rfind(c.expected_prefix, 0), 0u) << folder;
        if (c.expected_prefix.back() == '-') {
            // One name after the prefix, the user's.
            EXPECT_EQ(folder.find('/', c.expected_prefix.size()), std::string::npos) << folder;
            if (!user.empty()) {
                EXPECT_EQ(folder, c.expected_prefix + user);
            }
        }
    }
    EXPECT_EQ(host::watch_socket_path("/w", 12), "/w/node12.sock");
    std::filesystem::remove_all(runtime);
}

TEST(LinuxClockReady, AWaitNotesWhatWasReadableOnceForEachAsk) {
    int quiet[2], busy[2];
    ASSERT_EQ(::pipe(quiet), 0);
    ASSERT_EQ(::pipe(busy), 0);
    host::LinuxClock clock;
    const int handles[] = {quiet[0], busy[0]};

    // Nothing readable: the wait runs to its end and notes nothing.
    EXPECT_FALSE(clock.wait_until(clock.now_us() + 1000, handles));
    EXPECT_FALSE(clock.take_ready(quiet[0]));
    EXPECT_FALSE(clock.take_ready(busy[0]));

    ASSERT_EQ(::write(busy[1], "x", 1), 1);
    EXPECT_TRUE(clock.wait_until(clock.now_us() + 5'000'000, handles));
    EXPECT_FALSE(clock.take_ready(quiet[0]));
    EXPECT_TRUE(clock.take_ready(busy[0]));
    EXPECT_FALSE(clock.take_ready(busy[0])) << "taken once";

    // A handle that was readable but went quiet before the next wait is not
    // reported from the old wait.
    EXPECT_TRUE(clock.wait_until(clock.now_us() + 5'000'000, handles));
    char b;
    ASSERT_EQ(::read(busy[0], &b, 1), 1);
    ASSERT_EQ(::write(quiet[1], "y", 1), 1);
    EXPECT_TRUE(clock.wait_until(clock.now_us() + 5'000'000, handles));
    EXPECT_TRUE(clock.take_ready(quiet[0]));
    EXPECT_FALSE(clock.take_ready(busy[0]));

    // A closed writer counts as readable (the end of the stream is news).
    ::close(busy[1]);
    EXPECT_TRUE(clock.wait_until(clock.now_us() + 5'000'000, handles));
    EXPECT_TRUE(clock.take_ready(busy[0]));
    for (int fd : {quiet[0], quiet[1], busy[0]}) ::close(fd);
}

// However many devices offer a handle (the caller's line, a watcher, the
// listener, a shell's pty and more), each is waited on and each one found
// readable is noted: the last of twelve wakes the wait and is reported, as
// all twelve are when all are readable.
TEST(LinuxClockReady, EveryHandleIsWaitedOnAndNotedHoweverMany) {
    constexpr int k_count = 12;
    int pipes[k_count][2];
    std::vector<int> handles;
    for (auto& p : pipes) {
        ASSERT_EQ(::pipe(p), 0);
        handles.push_back(p[0]);
    }
    host::LinuxClock clock;
    ASSERT_EQ(::write(pipes[k_count - 1][1], "x", 1), 1);
    EXPECT_TRUE(clock.wait_until(clock.now_us() + 5'000'000, handles)) << "woken by the last handle";
    EXPECT_TRUE(clock.take_ready(handles.back()));
    for (auto& p : pipes) ASSERT_EQ(::write(p[1], "y", 1), 1);
    EXPECT_TRUE(clock.wait_until(clock.now_us() + 5'000'000, handles));
    for (int h : handles) EXPECT_TRUE(clock.take_ready(h)) << "handle " << h;
    for (auto& p : pipes) {
        ::close(p[0]);
        ::close(p[1]);
    }
}

}  // namespace
