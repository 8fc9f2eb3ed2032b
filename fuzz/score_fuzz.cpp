// The scoreboard file, any bytes at all (none at all for the empty input).
// score_show prints exactly the whole records with points, each field cut
// at its own end and its control bytes shown as '?', and leaves the file as
// it was. score_add, for a few scores chosen from the input (ties with a
// record, one above and below, 0, the largest, SYSOP, names of every length
// and byte), leaves exactly the ten records of the old board with the new
// score, its name's control bytes as '?', placed before the first record
// with fewer points. Neither says anything on standard error.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "door/door.h"
#include "support/door_doubles.h"
#include "file_run.h"
#include "fuzz_check.h"
#include "score_oracle.h"

namespace {

using namespace robustness::score;
using support::rec;

struct World {
    support::BoundMachine pc;
    support::TempDir dir;
    fuzz::Captured err{STDERR_FILENO};
    std::filesystem::path path() const { return dir.path() / "ROAMNIK.DAT"; }
    std::string file() const { return dir.read("ROAMNIK.DAT"); }
};

World& world() {
    static World* w = new World;
    return *w;
}

void check_show(const std::string& bytes) {
    World& w = world();
    support::reset_remote(w.dir.path());
    w.dir.write("ROAMNIK.DAT", bytes);
    rec.keys.push_back('x');
    w.err.begin();
    const int shown = score_show("ROAMNIK.DAT", k_title);
    const std::string said = w.err.end();
    FUZZ_CHECK(shown == 0, "the board is shown");
    FUZZ_CHECK(said.empty(), "said: " + fuzz::shown(said));

    const std::string expected = expected_show(board_of(bytes));
    FUZZ_CHECK(rec.screen == expected, "shown: " + fuzz::shown(rec.screen, 2000));
    FUZZ_CHECK(rec.keys.empty(), "the prompt took its key");
    FUZZ_CHECK(w.file() == bytes, "showing the board changed the file");
}

void check_add(const std::string* before, const std::string& name, uint32_t points) {
    World& w = world();
    support::reset_remote(w.dir.path());
    std::filesystem::remove(w.path());
    if (before != nullptr) w.dir.write("ROAMNIK.DAT", *before);
    std::memset(door_info.user_name, 0, sizeof door_info.user_name);
    std::memcpy(door_info.user_name, name.data(), name.size());

    w.err.begin();
    score_add("ROAMNIK.DAT", points);
    const std::string said = w.err.end();

    const std::string detail = "name " + fuzz::shown(name) + ", points " + std::to_string(points);
    FUZZ_CHECK(said.empty(), detail + ": said " + fuzz::shown(said));
    if (name == "SYSOP") {
        FUZZ_CHECK(std::filesystem::exists(w.path()) == (before != nullptr), "SYSOP made a board");
        if (before != nullptr) FUZZ_CHECK(w.file() == *before, "SYSOP entered the board");
        return;
    }
    const std::string old = before != nullptr ? *before : "";
    const std::string after = w.file();
    FUZZ_CHECK(after.size() == k_board, detail + ": file of " + std::to_string(after.size()));

    const std::string old_board = board_of(old);
    size_t place = 0;
    const std::string expected = expected_add(old_board, name, points, place);
    FUZZ_CHECK(after.substr(0, k_board) == expected, detail + ", place " + std::to_string(place));
    if (in_order(old_board)) FUZZ_CHECK(in_order(after.substr(0, k_board)), detail + ": the order broke");
}

std::string some_name(fuzz::Choices& choose, const std::string& board) {
    switch (choose.below(6)) {
    case 0: return "SYSOP";
    case 1: return field_text(board, 9, 32);  // the leader's own name
    case 2: return std::string(32, 'W');      // the field's full width
    case 3: return std::string(40, 'L');      // wider than the field
    default: {
        std::string name(choose.below(45), ' ');
        for (char& c : name) c = char(choose.chance(80) ? ' ' + choose.below(95) : 1 + choose.below(255));
        return name;
    }
    }
}

uint32_t some_points(fuzz::Choices& choose, const std::string& board) {
    const uint32_t tie = points_at(board, choose.below(10));
    switch (choose.below(6)) {
    case 0: return tie;
    case 1: return tie + 1;
    case 2: return tie - 1;
    case 3: return 0;
    case 4: return 0xFFFFFFFFu;
    default: return uint32_t(choose.next());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    check_show(bytes);
    fuzz::Choices choose(data, size);
    const std::string board = board_of(bytes);
    for (int n = 0; n < 2; ++n) {
        const std::string name = some_name(choose, board);
        check_add(&bytes, name, some_points(choose, board));
    }
    if (bytes.empty()) check_add(nullptr, some_name(choose, board), some_points(choose, board));
    return 0;
}
