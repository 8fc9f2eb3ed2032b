// roamnik --scores: the board's records in the three formats, and reading
// the file as the game does (any letter case, read-only, under its lock).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/program_run.h"
#include "commands/scores_report.h"

namespace {

using commands::ScoreFormat;

// One 45-byte record: date (9), name (32), points (4, low byte first).
// Fields are cut to their size, so a 32-character name has no terminator.
std::string record(const std::string& name, const std::string& date, uint32_t points) {
    std::string r(45, '\0');
    r.replace(0, std::min<size_t>(date.size(), 9), date.substr(0, 9));
    r.replace(9, std::min<size_t>(name.size(), 32), name.substr(0, 32));
    for (int i = 0; i < 4; ++i) r[size_t(41 + i)] = char(points >> (8 * i));
    return r;
}

std::string board(const std::vector<std::string>& records, size_t size = 450) {
    std::string b;
    for (const std::string& r : records) b += r;
    b.resize(size, '\0');
    return b;
}

const std::string k_text_head =
    "Top 10 Roamnik of New York City\n"
    "------------------------------------------------------\n"
    "Name                              Date          Points\n"
    "------------------------------------------------------\n";
const std::string k_ansi_head =
    "\x1b[0;1;36mTop 10 Roamnik of New York City\r\n"
    "\x1b[0;1;37m------------------------------------------------------\r\n"
    "\x1b[0;1;32mName                              Date          Points\r\n"
    "\x1b[0;1;37m------------------------------------------------------\r\n"
    "\x1b[0;1;33m";

struct Case {
    const char* name;
    std::string board;
    std::string text;  // rows after the heading
    std::string ansi;  // rows after the heading
    std::string json;  // the whole document
};

TEST(ScoresReport, EachBoardInEachFormat) {
    const std::string two = board({record("JOHN Q PUBLIC", "12/01/26", 1234), record("JANE", "11/30/26", 99)});
    const Case cases[] = {
        {"ten empty records", board({}), "", "", "[]\n"},
        {"an empty file", "", "", "", "[]\n"},
        {"two scores", two,
         "JOHN Q PUBLIC                     12/01/26        1234\n"
         "JANE                              11/30/26          99\n",
         "JOHN Q PUBLIC                     12/01/26        1234\r\n"
         "JANE                              11/30/26          99\r\n",
         "[\n"
         "  {\"name\": \"JOHN Q PUBLIC\", \"date\": \"12/01/26\", \"points\": 1234},\n"
         "  {\"name\": \"JANE\", \"date\": \"11/30/26\", \"points\": 99}\n"
         "]\n"},
        {"a record of 0 points is empty wherever it is",
         board({record("FIRST", "01/01/26", 7), record("GHOST", "01/02/26", 0), record("THIRD", "01/03/26", 5)}),
         "FIRST                             01/01/26           7\n"
         "THIRD                             01/03/26           5\n",
         "FIRST                             01/01/26           7\r\n"
         "THIRD                             01/03/26           5\r\n",
         "[\n"
         "  {\"name\": \"FIRST\", \"date\": \"01/01/26\", \"points\": 7},\n"
         "  {\"name\": \"THIRD\", \"date\": \"01/03/26\", \"points\": 5}\n"
         "]\n"},
        // The name fills its field with no terminator; the points that
        // follow it (FFh bytes) must not show as part of it.
        {"a name of 32 characters and the largest score",
         board({record(std::string(32, 'A'), "01/02/27", 4294967295u)}),
         "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA  01/02/27  4294967295\n",
         "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA  01/02/27  4294967295\r\n",
         "[\n  {\"name\": \"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\", \"date\": \"01/02/27\", \"points\": 4294967295}\n]\n"},
        {"control bytes and DEL in a name and a date",
         board({record("EVIL\x1b[2J\x07\x7f!\x1b]0;x\x1b\\", "1\x01/02/27", 10)}),
         "EVIL?[2J?" "?!?]0;x?\\                1?/02/27          10\n",
         "EVIL?[2J?" "?!?]0;x?\\                1?/02/27          10\r\n",
         "[\n  {\"name\": \"EVIL?[2J?" "?!?]0;x?\\\\\", \"date\": \"1?/02/27\", \"points\": 10}\n]\n"},
        {"a record cut short by the end of the file counts as empty",
         board({record("ONE", "01/01/26", 3), record("TWO", "01/01/26", 2), record("CUT SHORT", "01/01/26", 9)},
               45 * 2 + 30),
         "ONE                               01/01/26           3\n"
         "TWO                               01/01/26           2\n",
         "ONE                               01/01/26           3\r\n"
         "TWO                               01/01/26           2\r\n",
         "[\n"
         "  {\"name\": \"ONE\", \"date\": \"01/01/26\", \"points\": 3},\n"
         "  {\"name\": \"TWO\", \"date\": \"01/01/26\", \"points\": 2}\n"
         "]\n"},
        // 82h is e acute and E1h sharp s in the PC character set: UTF-8 in
        // text and JSON (and the columns still line up), the byte in ANSI.
        {"PC characters", board({record("REN\x82 STRA\xE1" "E", "01/01/26", 42)}),
         "REN\xC3\xA9 STRA\xC3\x9F" "E                       01/01/26          42\n",
         "REN\x82 STRA\xE1" "E                       01/01/26          42\r\n",
         "[\n  {\"name\": \"REN\xC3\xA9 STRA\xC3\x9F" "E\", \"date\": \"01/01/26\", \"points\": 42}\n]\n"},
        {"quotes and backslashes", board({record("Bob \"Ace\" \\o/", "01/01/26", 1)}),
         "Bob \"Ace\" \\o/                     01/01/26           1\n",
         "Bob \"Ace\" \\o/                     01/01/26           1\r\n",
         "[\n  {\"name\": \"Bob \\\"Ace\\\" \\\\o/\", \"date\": \"01/01/26\", \"points\": 1}\n]\n"},
        // A longer file (not foreseen) shows its first ten records only.
        {"bytes past the ten records", board({record("IN", "01/01/26", 8)}) + record("OUT", "01/01/26", 9),
         "IN                                01/01/26           8\n",
         "IN                                01/01/26           8\r\n",
         "[\n  {\"name\": \"IN\", \"date\": \"01/01/26\", \"points\": 8}\n]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(commands::format_scores(c.board, ScoreFormat::text), k_text_head + c.text);
        // The colours reset at the end, so a bulletin shown after it starts plain.
        EXPECT_EQ(commands::format_scores(c.board, ScoreFormat::ansi), k_ansi_head + c.ansi + "\x1b[0m");
        EXPECT_EQ(commands::format_scores(c.board, ScoreFormat::json), c.json);
    }
}

TEST(ScoresReport, AFullBoardInItsOrder) {
    std::vector<std::string> records;
    for (int i = 0; i < 10; ++i) records.push_back(record("PLAYER " + std::to_string(i), "02/03/26", 1000u - i));
    std::string json = commands::format_scores(board(records), ScoreFormat::json);
    size_t at = 0;
    for (int i = 0; i < 10; ++i) {
        std::string row = "{\"name\": \"PLAYER " + std::to_string(i) + "\", \"date\": \"02/03/26\", \"points\": " +
                          std::to_string(1000 - i) + "}";
        size_t found = json.find(row, at);
        ASSERT_NE(found, std::string::npos) << row;
        at = found + row.size();
    }
    std::string ansi = commands::format_scores(board(records), ScoreFormat::ansi);
    EXPECT_EQ(ansi.find('\n'), ansi.find("\r\n") + 1) << "every line ends CR LF";
    size_t lines = 0;
    for (size_t p = ansi.find("\r\n"); p != std::string::npos; p = ansi.find("\r\n", p + 2)) ++lines;
    EXPECT_EQ(lines, 14u);
}

// ---- the file -------------------------------------------------------------

int run(const std::string& path, ScoreFormat format, std::string& out, std::string& err) {
    std::FILE* o = std::tmpfile();
    std::FILE* e = std::tmpfile();
    int code = commands::run_scores(path, format, o, e);
    for (auto [f, s] : {std::pair{o, &out}, std::pair{e, &err}}) {
        std::rewind(f);
        s->clear();
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s->append(buf, n);
        std::fclose(f);
    }
    return code;
}

// Runs in the scratch folder, as the sysop runs it in the game's folder.
struct InFolder {
    cli_test::ScratchDir dir;
    std::filesystem::path before = std::filesystem::current_path();
    InFolder() { std::filesystem::current_path(dir.path()); }
    ~InFolder() { std::filesystem::current_path(before); }
};

TEST(ScoresFile, TheDefaultBoardInAnyLetterCase) {
    InFolder here;
    here.dir.write("roamnik.dat", board({record("LOWER CASE", "01/01/26", 5)}));
    std::string out, err;
    EXPECT_EQ(run("", ScoreFormat::text, out, err), 0) << err;
    EXPECT_NE(out.find("LOWER CASE"), std::string::npos);
}

TEST(ScoresFile, AMissingBoardSaysSoAndFails) {
    InFolder here;
    std::string out, err;
    EXPECT_EQ(run("", ScoreFormat::text, out, err), 1);
    EXPECT_TRUE(out.empty());
    EXPECT_NE(err.find("ROAMNIK.DAT"), std::string::npos) << err;
    EXPECT_EQ(run((here.dir.path() / "elsewhere.dat").string(), ScoreFormat::json, out, err), 1);
    EXPECT_TRUE(out.empty()) << "no [] for a board that is not there";
    EXPECT_NE(err.find("elsewhere.dat"), std::string::npos) << err;
}

// A folder or a FIFO (whose open would wait for a writer) is no board.
TEST(ScoresFile, OnlyAPlainFileIsABoard) {
    InFolder here;
    std::filesystem::create_directory(here.dir.path() / "ROAMNIK.DAT");
    ASSERT_EQ(mkfifo((here.dir.path() / "fifo.dat").c_str(), 0600), 0);
    for (const char* path : {"", "fifo.dat"}) {
        SCOPED_TRACE(path);
        std::string out, err;
        EXPECT_EQ(run(path, ScoreFormat::text, out, err), 1);
        EXPECT_TRUE(out.empty());
        EXPECT_NE(err.find("not a scoreboard"), std::string::npos) << err;
    }
}

// The access mode of the board as the report opened it (the descriptor
// other than the writer's own), seen from /proc while it waits.
int open_mode_of(const std::filesystem::path& board_path, int writer_fd) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (entry.path().filename() == std::to_string(writer_fd)) continue;
        if (std::filesystem::read_symlink(entry.path(), ec) != board_path) continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key;
        std::string value;
        while (info >> key >> value) {
            if (key == "flags:") return int(std::stol(value, nullptr, 8)) & O_ACCMODE;
        }
    }
    return -1;
}

// A node writing a score holds the exclusive lock; the report says it waits
// for it (with the file open read-only) and then shows what the node wrote, both
// when the node writes in place and when it renames a new board over the
// old one (as the game does), so that the report's open file is the old.
TEST(ScoresFile, WaitsReadOnlyForANodeThatIsWriting) {
    for (bool rename_over : {false, true}) {
        SCOPED_TRACE(rename_over ? "a new board renamed over the old" : "written in place");
        InFolder here;
        std::filesystem::path path = here.dir.write("ROAMNIK.DAT", board({record("OLD", "01/01/26", 1)}));
        int writer = open(path.c_str(), O_RDWR);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(flock(writer, LOCK_EX), 0);

        std::string out, err;
        std::atomic<int> code{-1};
        std::thread report([&] { code = run("", ScoreFormat::text, out, err); });
        // The report holds the board open while it waits for the lock.
        int mode = -1;
        for (int i = 0; i < 2000 && mode < 0 && code == -1; ++i) {
            mode = open_mode_of(std::filesystem::canonical(path), writer);
            if (mode < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(code, -1) << "the report read without waiting for the lock";
        EXPECT_EQ(mode, O_RDONLY);

        std::string now = board({record("NEW", "02/02/26", 2)});
        if (rename_over) {
            std::filesystem::path beside = here.dir.write("ROAMNIK.NEW", now);
            std::filesystem::rename(beside, path);
        } else {
            ASSERT_EQ(pwrite(writer, now.data(), now.size(), 0), ssize_t(now.size()));
        }
        flock(writer, LOCK_UN);
        close(writer);
        report.join();
        EXPECT_EQ(code, 0) << err;
        EXPECT_NE(err.find("is locked by another program; waiting up to 10 seconds"), std::string::npos) << err;
        EXPECT_NE(out.find("NEW"), std::string::npos) << out;
        EXPECT_EQ(out.find("OLD"), std::string::npos) << out;
    }
}

}  // namespace
