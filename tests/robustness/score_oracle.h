// What the scoreboard file's code must make of a file, worked out apart
// from it, for the robustness test and the fuzz target: the ten records as
// the door reads them, the screen score_show prints for them and the board
// score_add leaves.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace robustness::score {

// A record: the date (9 bytes), the name (32), the points (4, least
// significant first); ten of them make the board.
constexpr size_t k_record = 45;
constexpr size_t k_board = 450;
const std::string k_today = std::string("12/22/26") + '\0';  // the fake clock's date
const std::string k_prompt = "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ";
const char* const k_title = "Top 10 Roamnik of New York City";

inline uint32_t points_at(const std::string& board, size_t record) {
    uint32_t p = 0;
    for (size_t i = 0; i < 4; ++i) p |= uint32_t(uint8_t(board[record * k_record + 41 + i])) << (8 * i);
    return p;
}

inline void put_points(std::string& record, uint32_t p) {
    for (size_t i = 0; i < 4; ++i) record[41 + i] = char(p >> (8 * i));
}

// The ten records as the door reads them: a record cut short is empty.
inline std::string board_of(const std::string& file) {
    std::string board(k_board, '\0');
    const size_t whole = std::min(file.size(), k_board) / k_record * k_record;
    board.replace(0, whole, file.substr(0, whole));
    return board;
}

inline bool in_order(const std::string& board) {
    for (size_t r = 1; r < 10; ++r) {
        if (points_at(board, r) > points_at(board, r - 1)) return false;
    }
    return true;
}

inline std::string padded(std::string s, size_t width, bool left) {
    if (s.size() >= width) return s;
    return left ? s + std::string(width - s.size(), ' ') : std::string(width - s.size(), ' ') + s;
}

// A field's text: up to its first NUL, never past the field.
inline std::string field_text(const std::string& board, size_t at, size_t size) {
    std::string field = board.substr(at, size);
    return field.substr(0, field.find('\0'));
}

// What a caller is shown of a text from outside: control bytes and DEL as
// '?', up to the first NUL.
inline std::string showable(std::string text) {
    text = text.substr(0, text.find('\0'));
    for (char& c : text) {
        if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) c = '?';
    }
    return text;
}

// What score_show prints for a board, up to and through the prompt that
// takes one key: exactly the whole records with points, each field cut at
// its own end.
inline std::string expected_show(const std::string& board) {
    const std::string dashes(54, '-');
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
    return expected;
}

// The ten records score_add leaves for a caller's score (a caller other
// than SYSOP): the old board with a record of today, the name as shown and
// the points placed before the first record with fewer points, the last
// record falling off. place is where it went, 10 for nowhere.
inline std::string expected_add(const std::string& old_board, const std::string& name, uint32_t points, size_t& place) {
    place = 0;
    while (place < 10 && points_at(old_board, place) >= points) ++place;
    if (place == 10) return old_board;
    std::string record(k_record, '\0');
    record.replace(0, 9, k_today);
    const std::string shown = showable(name.substr(0, 32));
    record.replace(9, shown.size(), shown);
    put_points(record, points);
    return old_board.substr(0, place * k_record) + record + old_board.substr(place * k_record, (9 - place) * k_record);
}

}  // namespace robustness::score
