// The scoreboard file on seeded files of 0 to 600 bytes (and none at all):
// boards in order, boards in no order, records cut short, garbage past the
// tenth record. score_add leaves the ten records of the old board with the
// new score placed before the first record with fewer points (a board in
// points order stays in order) and the bytes past them as they were;
// score_show prints exactly the whole records with points, each field cut
// at its own end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "door/door.h"
#include "support/door_doubles.h"
#include "fuzz.h"
#include "score_oracle.h"

namespace {

using namespace robustness::score;
using robustness::Fuzz;
using support::rec;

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

struct ScoreRobustness : ::testing::Test {
    support::BoundMachine pc;
    support::TempDir dir;
    void SetUp() override { support::reset_remote(dir.path()); }
    std::filesystem::path path() const { return dir.path() / "ROAMNIK.DAT"; }
    std::string file() const { return dir.read("ROAMNIK.DAT"); }
};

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
        const std::string expected = expected_add(old_board, name, points, place);
        EXPECT_EQ(after.substr(0, k_board), expected) << "place " << place << ", points " << points;
        if (in_order(old_board)) {
            EXPECT_TRUE(in_order(after.substr(0, k_board)));
        }
    }
}

TEST_F(ScoreRobustness, ShowPrintsExactlyTheWholeRecordsWithPoints) {
    for (uint32_t seed = 1000; seed < 1300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Fuzz f(seed);
        support::reset_remote(dir.path());
        const std::string bytes = some_file(f);
        dir.write("ROAMNIK.DAT", bytes);
        rec.keys.push_back('x');

        ASSERT_EQ(score_show("ROAMNIK.DAT", k_title), 0);

        EXPECT_EQ(rec.screen, expected_show(board_of(bytes)));
        EXPECT_TRUE(rec.keys.empty());
        EXPECT_EQ(file(), bytes) << "showing the board changed the file";
    }
}

}  // namespace
