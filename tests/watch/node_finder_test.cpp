// Finding a node by owner: a run folder's name another user took first, a
// BBS's own ROAMNIK_WATCH_DIR, a program of another user posing as a node.
// The doors and watchers run as other users where a case needs it, so most
// of these need root (as the tests run here).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "door_process.h"
#include "host/watch/run_folder.h"
#include "watcher_process.h"

namespace {

using e2e::DoorProcess;
using watch_test::WatcherProcess;

constexpr const char* k_detach = "\x1d";

// A system user to be other than root and besides, or nullptr.
const passwd* some_user(uid_t besides) {
    for (const char* name : {"nobody", "daemon", "bin", "sys", "www-data"}) {
        const passwd* p = ::getpwnam(name);
        if (p != nullptr && p->pw_uid != 0 && p->pw_uid != besides) return p;
    }
    return nullptr;
}

struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name = "root";
};

User user_of(const passwd* p) { return p == nullptr ? User{} : User{p->pw_uid, p->pw_gid, p->pw_name}; }

// A folder owned by user with mode.
void make_folder(const std::string& path, const User& user, mode_t mode) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), user.uid, user.gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A program of user listening at path as a door does (a socket of mode
// 0600), which tells the test of each connection it gets and of each that
// said anything to it.
class Impostor {
public:
    Impostor(const std::string& path, const User& user) {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setgroups(0, nullptr);
            if (::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) _exit(2);
            int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
            if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 8) != 0)
                _exit(3);
            ::chmod(path.c_str(), 0600);
            (void)!::write(report[1], "R", 1);
            while (true) {
                int fd = ::accept(listener, nullptr, nullptr);
                if (fd < 0) continue;
                (void)!::write(report[1], "C", 1);
                char b;
                if (::read(fd, &b, 1) > 0) (void)!::write(report[1], "A", 1);
                ::close(fd);
            }
        }
        ::close(report[1]);
        report_ = report[0];
        char ready = 0;
        pollfd p{report_, POLLIN, 0};
        ready_ = ::poll(&p, 1, 5000) > 0 && ::read(report_, &ready, 1) == 1 && ready == 'R';
        ::fcntl(report_, F_SETFL, O_NONBLOCK);
    }
    ~Impostor() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (report_ >= 0) ::close(report_);
    }
    bool ready() const { return ready_; }
    // Connected to at all (a watcher's look at who is there).
    bool ever_reached() {
        take();
        return reached_;
    }
    // Sent anything: a request, a terminal.
    bool ever_asked() {
        take();
        return asked_;
    }

private:
    void take() {
        char b;
        while (::read(report_, &b, 1) == 1) (b == 'A' ? asked_ : reached_) = true;
    }
    pid_t pid_ = -1;
    int report_ = -1;
    bool ready_ = false;
    bool reached_ = false;
    bool asked_ = false;
};

class FindingNodes : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to be other users";
        // Others pass through the scratch folder; shared is as /tmp is.
        ASSERT_EQ(::chmod(scratch_.path().c_str(), 0711), 0);
        make_folder(shared_, User{}, 01777);
    }

    // The door on node, as user, with env as its BBS gives it (no
    // XDG_RUNTIME_DIR, HOME=/tmp, as a service has it).
    void start_door(const User& user, int node, const std::string& watch_dir, const std::string& program = "") {
        door_ = make_door(user, node, watch_dir, program);
    }
    std::unique_ptr<DoorProcess> make_door(const User& user, int node, const std::string& watch_dir,
                                           const std::string& program = "") {
        std::string bbs = scratch_.path() + "/bbs" + std::to_string(node) + "-" + user.name;
        make_folder(bbs, user, 0755);
        e2e::DropFile drop;
        drop.node = node;
        e2e::write_file(bbs + "/ROAMNIK.CNF", e2e::config_text(bbs));
        e2e::write_file(bbs + "/DOOR.SYS", drop.text());
        DoorProcess::Options o;
        o.env = {"ROAMNIK_WATCH_DIR=" + watch_dir};
        o.capture_stderr = true;
        o.program = program;
        uid_t uid = user.uid;
        gid_t gid = user.gid;
        if (uid != 0) {
            o.before_exec = [uid, gid] {
                ::setgroups(0, nullptr);
                if (::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(120);
            };
        }
        auto door = std::make_unique<DoorProcess>(bbs, o);
        EXPECT_TRUE(door->wait_caller("instructions?")) << door->stderr_bytes();
        return door;
    }

    // `roamnik --watch args` as user, run to its end.
    std::unique_ptr<WatcherProcess> list_as(const User& user) {
        WatcherProcess::Options o;
        o.args = {};
        o.uid = user.uid != 0 ? user.uid : uid_t(-1);
        o.gid = user.uid != 0 ? user.gid : gid_t(-1);
        auto w = std::make_unique<WatcherProcess>(o);
        code_ = w->wait_exit();
        return w;
    }

    // `roamnik --watch node` as user: attached (the door's status row
    // shown), then detached with the detach key. The watcher's last words.
    std::string watch_as(const User& user, int node) {
        WatcherProcess::Options o;
        o.args = {std::to_string(node)};
        o.uid = user.uid != 0 ? user.uid : uid_t(-1);
        o.gid = user.uid != 0 ? user.gid : gid_t(-1);
        WatcherProcess w(o);
        auto attached = [&] { return w.screen().row_ascii(23).find("JOHN Q PUBLIC") != std::string::npos; };
        bool shown = false;
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             !shown && w.running() && std::chrono::steady_clock::now() < end;) {
            door_->pump_now();
            w.take();
            shown = attached();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (shown) w.send(k_detach);
        code_ = w.wait_exit();
        w.take();
        return w.bytes();
    }

    watch_test::Scratch scratch_;
    std::string shared_ = scratch_.path() + "/tmp";
    std::unique_ptr<DoorProcess> door_;
    int code_ = -1;
};

// A run folder's usual name taken first by another user, as a folder of
// theirs (a program of theirs listening in it as the node) or as a link
// (the program listening through it): the door listens in a fresh folder of
// its own and is found by root and by its own user; the program is never
// asked anything.
TEST_F(FindingNodes, ANameTakenFirstNeitherHidesNorStopsADoor) {
    const passwd* first = some_user(0);
    if (first == nullptr) GTEST_SKIP() << "no user to be";
    User nobody = user_of(first);
    User other = user_of(some_user(nobody.uid));
    if (other.uid == 0) GTEST_SKIP() << "no second user to be";
    struct Case {
        const char* name;
        bool door_as_user;  // else root's door
        bool link;          // else a folder
    };
    int node = 31040;
    for (const Case& c : {Case{"a user's folder taken", true, false}, Case{"a user's name a link", true, true},
                          Case{"root's folder taken", false, false}, Case{"root's name a link", false, true}}) {
        SCOPED_TRACE(c.name);
        ++node;
        User owner = c.door_as_user ? nobody : User{};
        User squatter = c.door_as_user ? other : nobody;
        std::string usual = shared_ + "/roamnik-" + owner.name;
        std::string theirs = shared_ + "/theirs" + std::to_string(node);
        std::filesystem::remove_all(usual);
        make_folder(c.link ? theirs : usual, squatter, 0700);
        if (c.link) {
            ASSERT_EQ(::symlink(theirs.c_str(), usual.c_str()), 0);
            ASSERT_EQ(::lchown(usual.c_str(), squatter.uid, squatter.gid), 0);
        }
        Impostor impostor(usual + "/node" + std::to_string(node) + ".sock", squatter);
        ASSERT_TRUE(impostor.ready());

        start_door(owner, node, usual);
        EXPECT_EQ(door_->stderr_bytes().find("cannot be watched"), std::string::npos) << door_->stderr_bytes();
        auto list = list_as(User{});
        EXPECT_EQ(code_, 0);
        char row[96];
        std::snprintf(row, sizeof row, "%4d  %12d  %-16s  JOHN Q PUBLIC", node, 60, owner.name.c_str());
        EXPECT_NE(list->bytes().find(row), std::string::npos) << list->bytes();
        std::string detached = "detached from node " + std::to_string(node) + " (the sysop detached)";
        EXPECT_NE(watch_as(User{}, node).find(detached), std::string::npos);
        EXPECT_EQ(code_, 0);
        if (c.door_as_user) {
            EXPECT_NE(watch_as(owner, node).find(detached), std::string::npos);
            EXPECT_EQ(code_, 0);
        }
        EXPECT_FALSE(impostor.ever_reached());
        door_.reset();
        std::filesystem::remove_all(usual);
    }
}

// A BBS that has its doors listen in a folder of its own (ROAMNIK_WATCH_DIR
// in its door script): root's plain `roamnik --watch` and the BBS user's
// find the node there. Another user's program posing as the same node in a
// folder of its own is trusted by nobody: the BBS's user never reaches it,
// root looks only at who is there, lists and watches the real node alone,
// and is told of the program. Only another user's door of the same node
// (this very program) leaves root unable to tell which is the BBS's: it
// names both users.
TEST_F(FindingNodes, ABbsOwnFolderIsFoundByRootAndByItsUser) {
    const passwd* first = some_user(0);
    if (first == nullptr) GTEST_SKIP() << "no user to be";
    User bbs = user_of(first);
    User other = user_of(some_user(bbs.uid));
    if (other.uid == 0) GTEST_SKIP() << "no second user to be";
    const int node = 31050;
    std::string bbs_folder = scratch_.path() + "/srv";
    make_folder(bbs_folder, bbs, 0700);
    start_door(bbs, node, bbs_folder + "/watch");

    std::string detached = "detached from node " + std::to_string(node) + " (the sysop detached)";
    char row[96];
    std::snprintf(row, sizeof row, "%4d  %12d  %-16s  JOHN Q PUBLIC", node, 60, bbs.name.c_str());
    const std::string bbs_row = row;
    auto list = list_as(User{});
    EXPECT_EQ(code_, 0);
    EXPECT_NE(list->bytes().find(bbs_row), std::string::npos) << list->bytes();
    EXPECT_NE(watch_as(User{}, node).find(detached), std::string::npos);

    std::string theirs = shared_ + "/theirs";
    make_folder(theirs, other, 0700);
    std::string posing = theirs + "/node" + std::to_string(node) + ".sock";
    {
        Impostor impostor(posing, other);
        ASSERT_TRUE(impostor.ready());
        auto own = list_as(bbs);
        EXPECT_EQ(code_, 0);
        std::snprintf(row, sizeof row, "%4d  %12d  JOHN Q PUBLIC", node, 60);
        EXPECT_NE(own->bytes().find(row), std::string::npos) << own->bytes();
        EXPECT_NE(watch_as(bbs, node).find(detached), std::string::npos);
        EXPECT_EQ(code_, 0);
        EXPECT_FALSE(impostor.ever_reached());

        auto roots = list_as(User{});
        EXPECT_EQ(code_, 0);
        const std::string& said = roots->bytes();
        EXPECT_NE(said.find(bbs_row), std::string::npos) << said;
        const std::string node_row = std::to_string(node) + "  ";
        EXPECT_EQ(said.find(node_row), said.rfind(node_row)) << "one row of the node\n" << said;
        EXPECT_NE(said.find("Roamnik: not a node: " + posing + " is held by a program that is not this door ("),
                  std::string::npos)
            << said;
        std::string watched = watch_as(User{}, node);
        EXPECT_EQ(code_, 0);
        EXPECT_NE(watched.find(detached), std::string::npos) << watched;
        EXPECT_EQ(watched.find("more than one"), std::string::npos) << watched;
        EXPECT_FALSE(impostor.ever_asked());
    }

    auto second = make_door(other, node, theirs);
    std::string said = watch_as(User{}, node);
    EXPECT_EQ(code_, 1);
    EXPECT_NE(said.find("node " + std::to_string(node) + " runs in more than one run folder: "), std::string::npos)
        << said;
    EXPECT_NE(said.find(" " + bbs.name), std::string::npos) << said;
    EXPECT_NE(said.find(" " + other.name), std::string::npos) << said;
}

// A door run from another file than the watcher's: trusted when the file
// is a copy of this very program that no user but root can have made; a
// copy others may change, a user's own copy, or a file of root's that
// differs in a byte, is no door, and root is told of it.
TEST_F(FindingNodes, ADoorFromACopyIsTrustedOnlyAsRootsOwnExactCopy) {
    const passwd* first = some_user(0);
    if (first == nullptr) GTEST_SKIP() << "no user to be";
    User nobody = user_of(first);
    const std::string program = e2e::read_file(ROAMNIK_BINARY);
    ASSERT_FALSE(program.empty());
    struct Case {
        const char* name;
        User owner;  // the copy's, and the door's user
        mode_t mode;
        bool changed;  // one byte of a text changed
        bool trusted;
    };
    int node = 31070;
    for (const Case& c : {Case{"root's copy", User{}, 0755, false, true},
                          Case{"root's copy others may change", User{}, 0757, false, false},
                          Case{"a user's copy", nobody, 0755, false, false},
                          Case{"root's file a byte apart", User{}, 0755, true, false}}) {
        SCOPED_TRACE(c.name);
        ++node;
        std::string folder = scratch_.path() + "/copy" + std::to_string(node);
        make_folder(folder, User{}, 0755);
        std::string copy = folder + "/roamnik";
        std::string bytes = program;
        if (c.changed) {
            size_t at = bytes.find("Welcome To Roamnik!");
            ASSERT_NE(at, std::string::npos);
            bytes[at + 17] = 'x';
        }
        e2e::write_file(copy, bytes);
        ASSERT_EQ(::chown(copy.c_str(), c.owner.uid, c.owner.gid), 0);
        ASSERT_EQ(::chmod(copy.c_str(), c.mode), 0);
        std::string watch_dir = scratch_.path() + "/w" + std::to_string(node);
        make_folder(watch_dir, c.owner, 0700);
        start_door(c.owner, node, watch_dir, copy);
        auto list = list_as(User{});
        EXPECT_EQ(code_, 0);
        char row[96];
        std::snprintf(row, sizeof row, "%4d  %12d  %-16s  JOHN Q PUBLIC", node, 60, c.owner.name.c_str());
        const std::string& said = list->bytes();
        EXPECT_EQ(said.find(row) != std::string::npos, c.trusted) << said;
        std::string note = "Roamnik: not a node: " + watch_dir + "/node" + std::to_string(node) +
                           ".sock is held by a program that is not this door (" + copy + ")";
        EXPECT_EQ(said.find(note) != std::string::npos, !c.trusted) << said;
        door_.reset();
    }
}

// A BBS run with a /tmp of its own (a mount namespace) or a network of its
// own (a network namespace, whose sockets this one's table does not show):
// root's plain `roamnik --watch` finds and watches its node.
TEST_F(FindingNodes, RootFindsADoorInANamespaceOfItsOwn) {
    if (std::system("unshare -m -n true 2>/dev/null") != 0) GTEST_SKIP() << "no namespaces here";
    // The door's private folder is mounted over one that, here, is empty.
    const std::string private_tmp = scratch_.path() + "/private";
    const std::string mounted = scratch_.path() + "/mnt";
    make_folder(private_tmp, User{}, 01777);
    make_folder(mounted, User{}, 01777);
    struct Case {
        const char* name;
        std::string start;  // what the door is started with
        std::string watch_dir;
    };
    const Case cases[] = {
        {"a /tmp of its own",
         "unshare -m --propagation private sh -c 'mount --bind \"$0\" \"$1\" && shift && exec \"$@\"' " +
             private_tmp + " " + mounted,
         mounted + "/w"},
        {"a network of its own", "unshare -n", scratch_.path() + "/net-w"},
    };
    int node = 31060;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++node;
        std::string script = scratch_.path() + "/door" + std::to_string(node);
        e2e::write_file(script, "#!/bin/sh\nexec " + c.start + " " ROAMNIK_BINARY " \"$@\"\n");
        ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
        start_door(User{}, node, c.watch_dir, script);
        auto list = list_as(User{});
        EXPECT_EQ(code_, 0);
        char row[96];
        std::snprintf(row, sizeof row, "%4d  %12d  %-16s  JOHN Q PUBLIC", node, 60, "root");
        EXPECT_NE(list->bytes().find(row), std::string::npos) << list->bytes();
        EXPECT_NE(watch_as(User{}, node).find("detached from node " + std::to_string(node) + " (the sysop detached)"),
                  std::string::npos);
        EXPECT_EQ(code_, 0);
        door_.reset();
    }
}

// The door's side alone: a usual name that is no folder of ours leaves
// it to whoever has it and listens in a fresh folder beside it, 0700, the
// same one for each node of the user.
TEST(RunFolderName, ANameNotOursGivesAFreshFolderBesideIt) {
    const passwd* other = some_user(::geteuid());
    watch_test::Scratch scratch;
    std::string usual = scratch.path() + "/roamnik-x";
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    std::vector<Case> cases = {
        {"a link", [&] { ASSERT_EQ(::symlink(scratch.path().c_str(), usual.c_str()), 0); }},
        {"a file", [&] { e2e::write_file(usual, "x"); }},
    };
    if (::geteuid() == 0 && other != nullptr)
        cases.push_back({"another user's folder", [&] { make_folder(usual, user_of(other), 0700); }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
            std::filesystem::remove_all(entry.path());
        c.plant();
        struct stat planted {};
        ASSERT_EQ(::lstat(usual.c_str(), &planted), 0);
        ::setenv("ROAMNIK_WATCH_DIR", usual.c_str(), 1);
        host::RestoreId steps[2] = {-1, -1};
        int fds[2] = {-1, -1};
        for (int i = 0; i < 2; ++i) {
            std::string why;
            fds[i] = host::watch_listen(7 + i, steps[i], why);
            EXPECT_GE(fds[i], 0) << why;
        }
        ::unsetenv("ROAMNIK_WATCH_DIR");
        std::vector<std::string> fresh;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
            if (entry.path().filename().string().rfind("roamnik-x.", 0) == 0) fresh.push_back(entry.path());
        ASSERT_EQ(fresh.size(), 1u) << "one fresh folder for both nodes";
        struct stat st {};
        ASSERT_EQ(::lstat(fresh[0].c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        for (int node : {7, 8}) {
            ASSERT_EQ(::lstat((fresh[0] + "/node" + std::to_string(node) + ".sock").c_str(), &st), 0);
            EXPECT_TRUE(S_ISSOCK(st.st_mode));
        }
        struct stat after {};
        ASSERT_EQ(::lstat(usual.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, planted.st_ino) << "what another user planted is left as it is";
        for (int i = 0; i < 2; ++i) {
            if (fds[i] >= 0) ::close(fds[i]);
            host::restore_run(steps[i]);
        }
    }
}

}  // namespace
