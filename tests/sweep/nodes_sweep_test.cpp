// Fifty nodes of one BBS running the door at once from one game folder, so
// one scoreboard: each node has its own folder, DOOR.SYS and caller, and the
// callers play in lockstep (every answer of every door goes out in the same
// instant, so the doors whose games end on the same turn write the board
// together, and the last answers go out together). Each game's score is
// worked out from what its caller was shown; afterwards the board must hold
// exactly the ten best of the scores that entered, with the four it held.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sweep/sweep_support.h"

namespace {

using namespace sweep;

constexpr int k_nodes = 50;

struct Node {
    std::string name;
    std::unique_ptr<DoorProcess> door;
    std::unique_ptr<Player> player;
    bool ended = false;
    int code = -1;
};

// Distinct callers, some with a name that fills the board's 32 bytes, one
// the board never takes ("SYSOP") and one it does ("sysop").
std::string caller_name(int node) {
    char buf[40];
    if (node == 7) return "SYSOP";
    if (node == 8) return "sysop";
    if (node % 5 == 0) {
        std::snprintf(buf, sizeof buf, "CALLER OF NODE %02d AT THE BIG BBS", node);  // 32 characters
        return buf;
    }
    std::snprintf(buf, sizeof buf, "NODE %02d CALLER", node);
    return buf;
}

struct Expected {
    BoardEntry entry;
    bool already_there;  // on the board before the calls
};

TEST(NodesSweep, FiftyNodesShareOneBoardAndItKeepsTheTenBest) {
    ASSERT_EQ(caller_name(10).size(), 32u);
    const std::string game = new_folder("m");
    const std::string board_path = game + "/ROAMNIK.DAT";
    write_bytes(board_path, sample_board());
    const std::vector<BoardEntry> before = board_entries(board_path);
    const std::string today_at_start = board_date_today();

    std::vector<Node> nodes(k_nodes);
    for (int i = 0; i < k_nodes; ++i) {
        char folder[8];
        std::snprintf(folder, sizeof folder, "n%02d", i);
        std::string dir = game + "/" + folder;
        std::filesystem::create_directories(dir);
        nodes[size_t(i)].name = caller_name(i);
        write_bytes(dir + "/ROAMNIK.CNF", join_lines(config_lines(dir)));
        std::vector<std::string> drop = drop_lines("COM1:", nodes[size_t(i)].name, "NG");
        drop[3] = std::to_string(i + 1);  // the node number
        write_bytes(dir + "/DOOR.SYS", join_lines(drop));
        DoorProcess::Options o = options_for(Line::socket);
        o.args = {std::string(folder) + "/ROAMNIK.CNF"};
        nodes[size_t(i)].door = std::make_unique<DoorProcess>(game, o);
        // A tenth of the callers try every command; the others fight with
        // the shotgun and the foot, which now and then wins. Doors started
        // in the same second deal the same games (the generator is seeded
        // from the clock): the fighters of even nodes play those identical
        // games, which end on the same turn, so their scores go to the board
        // at the same moment; the odd ones open with a few commands of their
        // own, which deal them games of their own.
        Style style;
        style.varied = i % 10 == 0;
        style.random_quits = false;
        style.games = 1;
        style.max_commands = 200;
        if (i % 2 == 1) {
            std::mt19937_64 rng(run_seed(sweep_seed(), i));
            for (int k = 0; k < 3; ++k) style.opening += "KRPD"[rng() % 4];
        }
        nodes[size_t(i)].player = std::make_unique<Player>(*nodes[size_t(i)].door, run_seed(sweep_seed(), i), style);
    }

    // Lockstep: a round of answers goes out when every door still playing
    // waits at a prompt.
    auto last_round = Clock::now();
    int rounds = 0;
    while (true) {
        std::vector<pollfd> fds;
        for (Node& n : nodes)
            for (int fd : n.door->watched_fds()) fds.push_back({fd, POLLIN, 0});
        poll(fds.data(), nfds_t(fds.size()), 10);
        bool all_waiting = true, any_playing = false;
        for (Node& n : nodes) {
            n.door->pump_now();
            if (!n.ended && !n.door->running()) {
                for (int k = 0; k < 3; ++k) n.door->pump_now();
                n.ended = true;
                n.code = n.door->exit_code();
            }
            if (n.ended) continue;
            if (n.player->done()) {
                n.player->advance();  // the last board's key prompt, outside the lockstep
                continue;
            }
            any_playing = true;
            if (n.player->pending() == Prompt::none) all_waiting = false;
        }
        bool all_ended = std::all_of(nodes.begin(), nodes.end(), [](const Node& n) { return n.ended; });
        if (all_ended) break;
        if (any_playing && all_waiting) {
            for (Node& n : nodes)
                if (!n.ended && !n.player->done()) n.player->advance();
            ++rounds;
            last_round = Clock::now();
        } else if (Clock::now() - last_round > std::chrono::milliseconds(first_prompt_timeout_ms() * 2)) {
            for (size_t i = 0; i < nodes.size(); ++i) {
                Node& n = nodes[i];
                if (!n.ended && !n.player->done() && n.player->pending() == Prompt::none)
                    ADD_FAILURE() << "node " << i << " waits at no prompt, " << n.player->where();
                if (!n.ended) n.code = n.door->wait_exit(0), n.ended = true;
            }
            break;
        }
    }

    // What each caller was shown, and what should have entered.
    std::vector<Expected> pool;
    for (const BoardEntry& e : before) pool.push_back({e, true});
    int games = 0, scored = 0, wins = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        Node& n = nodes[i];
        SCOPED_TRACE("node " + std::to_string(i) + ", " + seed_note(sweep_seed(), int(i)));
        EXPECT_EQ(n.code, k_exit_normal) << describe_exit(n.code) << " " << n.player->where();
        EXPECT_EQ(leftover_problem(*n.door), "");
        EXPECT_EQ(sanitizer_problem(n.door->stderr_bytes()), "");
        std::vector<GameResult> results = games_seen(n.door->caller_bytes());
        EXPECT_EQ(int(results.size()), n.player->games_finished());
        for (const GameResult& g : results) {
            ++games;
            EXPECT_EQ(g.problem, "");
            if (!g.won && !g.died) continue;  // quit: no score
            if (g.won) ++wins;
            if (g.score == 0 || n.name == "SYSOP") continue;
            ++scored;
            pool.push_back({{"", n.name.substr(0, 32), g.score}, false});
        }
    }
    // The ten best, an older record before a newer one of equal points.
    std::stable_sort(pool.begin(), pool.end(), [](const Expected& a, const Expected& b) {
        if (a.entry.points != b.entry.points) return a.entry.points > b.entry.points;
        return a.already_there && !b.already_there;
    });
    std::vector<Expected> top(pool.begin(), pool.begin() + long(std::min<size_t>(pool.size(), 10)));

    ASSERT_EQ(board_problem(board_path), "");
    std::vector<BoardEntry> after = board_entries(board_path);
    int answers = 0;
    for (const Node& n : nodes) answers += n.player->answers();
    std::cout << "[sweep] nodes: " << k_nodes << " doors, " << rounds << " rounds, " << answers << " answers, " << games << " games (" << wins << " won), " << scored
              << " scores entered; board expected:";
    for (const Expected& e : top) std::cout << " " << e.entry.points;
    std::cout << "; found:";
    for (const BoardEntry& e : after) std::cout << " " << e.points;
    std::cout << "\n";
    ASSERT_EQ(after.size(), top.size());
    // New records of equal points may stand in either order: each must be a
    // distinct score of that many points.
    std::vector<bool> used(pool.size(), false);
    for (size_t r = 0; r < after.size(); ++r) {
        SCOPED_TRACE("record " + std::to_string(r));
        EXPECT_EQ(after[r].points, top[r].entry.points);
        if (top[r].already_there) {
            EXPECT_EQ(after[r].name, top[r].entry.name);
            EXPECT_EQ(after[r].date, top[r].entry.date);
            continue;
        }
        EXPECT_TRUE(after[r].date == today_at_start || after[r].date == board_date_today()) << after[r].date;
        bool found = false;
        for (size_t k = 0; k < pool.size() && !found; ++k) {
            if (used[k] || pool[k].already_there || pool[k].entry.points != after[r].points ||
                pool[k].entry.name != after[r].name)
                continue;
            used[k] = found = true;
        }
        EXPECT_TRUE(found) << after[r].name << " with " << after[r].points << " is none of the scores made";
    }
}

}  // namespace
