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
#include <fstream>
#include <sstream>
#include <string>

#include "door/door.h"
#include "door_doubles.h"
#include "file_run.h"
#include "fuzz_check.h"

namespace {

using robustness::rec;

constexpr size_t k_record = 45;
constexpr size_t k_board = 450;
const std::string k_today = std::string("12/22/26") + '\0';
const std::string k_prompt = "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ";
const char* const k_title = "Top 10 Roamnik of New York City";

struct World {
    robustness::DoorMachine pc;
    robustness::TempDir dir;
    fuzz::Captured err{STDERR_FILENO};
    std::filesystem::path path() const { return dir.path() / "ROAMNIK.DAT"; }
    std::string file() const {
        std::ifstream in(path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

World& world() {
    static World* w = new World;
    return *w;
}

uint32_t points_at(const std::string& board, size_t record) {
    uint32_t p = 0;
    for (size_t i = 0; i < 4; ++i) p |= uint32_t(uint8_t(board[record * k_record + 41 + i])) << (8 * i);
    return p;
}

// The ten records as the door reads them: a record cut short is empty.
std::string board_of(const std::string& file) {
    std::string board(k_board, '\0');
    const size_t whole = std::min(file.size(), k_board) / k_record * k_record;
    board.replace(0, whole, file.substr(0, whole));
    return board;
}

bool in_order(const std::string& board) {
    for (size_t r = 1; r < 10; ++r) {
        if (points_at(board, r) > points_at(board, r - 1)) return false;
    }
    return true;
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

// What a caller is shown of a text from outside: control bytes and DEL as '?'.
std::string showable(std::string text) {
    for (char& c : text) {
        if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) c = '?';
    }
    return text;
}

void check_show(const std::string& bytes) {
    World& w = world();
    robustness::reset_door(w.dir.path());
    w.dir.write("ROAMNIK.DAT", bytes);
    rec.keys.push_back('x');
    w.err.begin();
    const int shown = score_show("ROAMNIK.DAT", k_title);
    const std::string said = w.err.end();
    FUZZ_CHECK(shown == 0, "the board is shown");
    FUZZ_CHECK(said.empty(), "said: " + fuzz::shown(said));

    const std::string dashes(54, '-');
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
    FUZZ_CHECK(rec.screen == expected, "shown: " + fuzz::shown(rec.screen, 2000));
    FUZZ_CHECK(rec.keys.empty(), "the prompt took its key");
    FUZZ_CHECK(w.file() == bytes, "showing the board changed the file");
}

void check_add(const std::string* before, const std::string& name, uint32_t points) {
    World& w = world();
    robustness::reset_door(w.dir.path());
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
    while (place < 10 && points_at(old_board, place) >= points) ++place;
    std::string expected = old_board;
    if (place < 10) {
        std::string record(k_record, '\0');
        record.replace(0, 9, k_today);
        const std::string kept = showable(name.substr(0, 32));
        record.replace(9, kept.size(), kept);
        for (size_t i = 0; i < 4; ++i) record[41 + i] = char(points >> (8 * i));
        expected = old_board.substr(0, place * k_record) + record +
                   old_board.substr(place * k_record, (9 - place) * k_record);
    }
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
