// The scoreboard file on seeded files of 0 to 600 bytes (and none at all):
// boards in order, boards in no order, records cut short, garbage past the
// tenth record. score_add leaves the ten records of the old board with the
// new score placed before the first record with fewer points (a board in
// points order stays in order) and the bytes past them as they were;
// score_show prints exactly the whole records with points, each field cut
// at its own end.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "door/door.h"
#include "door_doubles.h"
#include "fuzz.h"

namespace {

using robustness::Fuzz;
using robustness::rec;

constexpr size_t k_record = 45;
constexpr size_t k_board = 450;
const std::string k_today = std::string("12/22/26") + '\0';
const std::string k_prompt = "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ";
const char* const k_title = "Top 10 Roamnik of New York City";

uint32_t points_at(const std::string& board, size_t record) {
    uint32_t p = 0;
    for (size_t i = 0; i < 4; ++i) p |= uint32_t(uint8_t(board[record * k_record + 41 + i])) << (8 * i);
    return p;
}

void put_points(std::string& record, uint32_t p) {
    for (size_t i = 0; i < 4; ++i) record[41 + i] = char(p >> (8 * i));
}

// The ten records as the door reads them: a record cut short is empty.
std::string board_of(const std::string& file) {
    std::string board(k_board, '\0');
    size_t whole = std::min(file.size(), k_board) / k_record * k_record;
    board.replace(0, whole, file.substr(0, whole));
    return board;
}

uint32_t some_points(Fuzz& f) {
    switch (f.below(4)) {
    case 0: return 0;
    case 1: return f.below(100);
    case 2: return uint32_t(f.byte()) << 24 | f.below(1u << 24);
    default: return f.below(100000);
    }
}

// A file of the kind the door could meet.
std::string some_file(Fuzz& f) {
    const size_t size = f.below(601);
    std::string file(size, '\0');
    for (char& c : file) c = f.chance(40) ? '\0' : char(f.byte());
    // Names of the field's full width and dates without their zero byte:
    // nothing but the field's size ends them.
    for (size_t r = 0; r * k_record < size; ++r) {
        for (size_t i = r * k_record; i < std::min(size, r * k_record + 41); ++i) {
            if (file[i] == '\0' && f.chance(60)) file[i] = char(f.between(' ', '~'));
        }
    }
    if (f.chance(50)) {
        // Points in order, highest first, some records empty at the end.
        uint32_t p = uint32_t(f.below(1u << 20)) + 1000;
        for (size_t r = 0; (r + 1) * k_record <= size && r < 10; ++r) {
            p = f.chance(20) ? p : p - std::min<uint32_t>(p, f.below(300));
            for (size_t i = 0; i < 4; ++i) file[r * k_record + 41 + i] = char(p >> (8 * i));
        }
    }
    return file;
}

std::string some_name(Fuzz& f) {
    if (f.chance(10)) return "SYSOP";
    std::string name(f.below(41), ' ');
    for (char& c : name) c = char(f.between(' ', '~'));
    return name;
}

bool in_order(const std::string& board) {
    for (size_t r = 1; r < 10; ++r) {
        if (points_at(board, r) > points_at(board, r - 1)) return false;
    }
    return true;
}

struct ScoreRobustness : ::testing::Test {
    robustness::DoorMachine pc;
    robustness::TempDir dir;
    void SetUp() override { robustness::reset_door(dir.path()); }
    std::filesystem::path path() const { return dir.path() / "ROAMNIK.DAT"; }
    std::string file() const {
        std::ifstream in(path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// What a caller is shown of a name: control bytes and DEL as '?', up to
// the first NUL.
std::string showable(std::string text) {
    text = text.substr(0, text.find('\0'));
    for (char& c : text) {
        if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) c = '?';
    }
    return text;
}

TEST_F(ScoreRobustness, AddPlacesTheScoreByTheRuleInAnyFile) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Fuzz f(seed);
        const bool exists = !f.chance(10);
        const std::string before = exists ? some_file(f) : "";
        std::filesystem::remove(path());
        if (exists) dir.write("ROAMNIK.DAT", before);
        const std::string name = some_name(f);
        std::memset(door_info.user_name, 0, sizeof door_info.user_name);
        std::memcpy(door_info.user_name, name.data(), name.size());
        const std::string old_board = board_of(before);
        uint32_t points = some_points(f);
        if (f.chance(20)) points = points_at(old_board, f.below(10));  // a tie

        score_add("ROAMNIK.DAT", points);

        if (name == "SYSOP") {
            EXPECT_EQ(std::filesystem::exists(path()), exists);
            if (exists) {
                EXPECT_EQ(file(), before);
            }
            continue;
        }
        const std::string after = file();
        // Always exactly the ten records, whatever was there before.
        ASSERT_EQ(after.size(), k_board);

        size_t place = 0;
        while (place < 10 && points_at(old_board, place) >= points) ++place;
        std::string expected = old_board;
        if (place < 10) {
            std::string record(k_record, '\0');
            record.replace(0, 9, k_today);
            const std::string shown = showable(name.substr(0, 32));
            record.replace(9, shown.size(), shown);
            put_points(record, points);
            expected = old_board.substr(0, place * k_record) + record + old_board.substr(place * k_record, (9 - place) * k_record);
        }
        EXPECT_EQ(after.substr(0, k_board), expected) << "place " << place << ", points " << points;
        if (in_order(old_board)) {
            EXPECT_TRUE(in_order(after.substr(0, k_board)));
        }
    }
}

std::string padded(std::string s, size_t width, bool left) {
    if (s.size() >= width) return s;
    return left ? s + std::string(width - s.size(), ' ') : std::string(width - s.size(), ' ') + s;
}

// A field's text: up to its first NUL, never past the field.
std::string field_text(const std::string& board, size_t at, size_t size) {
    std::string field = board.substr(at, size);
    return field.substr(0, field.find('\0'));
}

TEST_F(ScoreRobustness, ShowPrintsExactlyTheWholeRecordsWithPoints) {
    const std::string dashes(54, '-');
    for (uint32_t seed = 1000; seed < 1300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Fuzz f(seed);
        robustness::reset_door(dir.path());
        const std::string bytes = some_file(f);
        dir.write("ROAMNIK.DAT", bytes);
        rec.keys.push_back('x');

        ASSERT_EQ(score_show("ROAMNIK.DAT", k_title), 0);

        const std::string board = board_of(bytes);
        std::string expected = std::string(k_title) + "\r\n" + dashes + "\r\n" + padded("Name", 34, true) +
                               padded("Date", 10, true) + padded("Points", 10, false) + "\r\n" + dashes + "\r\n";
        for (size_t r = 0; r < 10; ++r) {
            const uint32_t points = points_at(board, r);
            if (points == 0) continue;
            expected += padded(showable(field_text(board, r * k_record + 9, 32)), 34, true) +
                        padded(showable(field_text(board, r * k_record, 9)), 10, true) +
                        padded(std::to_string(points), 10, false) + "\r\n";
        }
        expected += "\r\n" + k_prompt;
        for (int i = 0; i < 28; ++i) expected += "\b \b";
        EXPECT_EQ(rec.screen, expected);
        EXPECT_TRUE(rec.keys.empty());
        EXPECT_EQ(file(), bytes) << "showing the board changed the file";
    }
}

}  // namespace
