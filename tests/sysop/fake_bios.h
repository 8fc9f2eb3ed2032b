// A small stand-in for the BIOS video service (80x25 cells and a cursor on
// page 0) and for the DOS functions the sysop console calls through INT 21h.
// Each records the calls it gets, so a test sees exactly what a hook handed
// on to "the previous handler".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/pc.h"

namespace sysop_test {

struct Cell {
    uint8_t ch = ' ';
    uint8_t attribute = 0x07;
    bool operator==(const Cell&) const = default;
};

class FakeVideo {
public:
    static constexpr int k_rows = 25;
    static constexpr int k_columns = 80;

    std::array<std::array<Cell, k_columns>, k_rows> cells{};
    int row = 0, col = 0;
    int beeps = 0;
    std::vector<pc::Registers> calls;  // as they arrived
    // Run on each call after it was recorded and before it is served.
    void (*during)(FakeVideo& self, pc::Registers& regs) = nullptr;

    void install() { pc::dos_set_vector(0x10, vector()); }
    pc::Vector vector() { return {&FakeVideo::handler, this}; }

    static void handler(pc::Registers& r, void* self) { static_cast<FakeVideo*>(self)->call(r); }

    // Fills a row with one character in one attribute.
    void fill_row(int r, uint8_t ch, uint8_t attribute) {
        for (Cell& c : cells[r]) c = {ch, attribute};
    }
    std::string text(int r) const {
        std::string s;
        for (const Cell& c : cells[r]) s += char(c.ch);
        return s;
    }
    // The functions seen, in order (AH of each call).
    std::vector<int> functions() const {
        std::vector<int> f;
        for (const pc::Registers& r : calls) f.push_back(const_cast<pc::Registers&>(r).ah());
        return f;
    }

private:
    void call(pc::Registers& r) {
        calls.push_back(r);
        if (during != nullptr) during(*this, r);
        switch (r.ah()) {
        case 0x02:
            row = r.dh();
            col = r.dl();
            break;
        case 0x03:
            r.dh() = uint8_t(row);
            r.dl() = uint8_t(col);
            break;
        case 0x06:
            scroll(r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl());
            break;
        case 0x08:
            r.al() = at().ch;
            r.ah() = at().attribute;
            break;
        case 0x09:
            for (int i = 0; i < r.cx() && col + i < k_columns; ++i) cells[row][col + i] = {r.al(), r.bl()};
            break;
        case 0x0A:
            for (int i = 0; i < r.cx() && col + i < k_columns; ++i) cells[row][col + i].ch = r.al();
            break;
        case 0x0E:
            teletype(r.al());
            break;
        default:
            break;
        }
    }
    Cell& at() { return cells[row < k_rows ? row : k_rows - 1][col < k_columns ? col : k_columns - 1]; }
    void scroll(int lines, uint8_t attribute, int top, int left, int bottom, int right) {
        bottom = bottom < k_rows ? bottom : k_rows - 1;
        right = right < k_columns ? right : k_columns - 1;
        int height = bottom - top + 1;
        if (lines == 0 || lines > height) lines = height;
        for (int r = top; r <= bottom; ++r)
            for (int c = left; c <= right; ++c)
                cells[r][c] = r + lines <= bottom ? cells[r + lines][c] : Cell{' ', attribute};
    }
    void teletype(uint8_t ch) {
        switch (ch) {
        case 7:
            ++beeps;
            return;
        case 8:
            if (col > 0) --col;
            return;
        case 13:
            col = 0;
            return;
        case 10:
            if (++row >= k_rows) {
                scroll(1, 0x07, 0, 0, k_rows - 1, k_columns - 1);
                row = k_rows - 1;
            }
            return;
        default:
            at().ch = ch;
            if (++col >= k_columns) {
                col = 0;
                teletype(10);
            }
            return;
        }
    }
};

// INT 21h: 02h writes DL in the console's own colour (09h, then the cursor
// moves on through 02h, as an ANSI console driver does); 19h and 0Eh keep a
// current drive.
class FakeDos {
public:
    uint8_t console_attribute = 0x07;
    uint8_t drive = 2;  // C:
    std::vector<int> functions;
    std::vector<int> selected_drives;

    void install() { pc::dos_set_vector(0x21, {&FakeDos::handler, this}); }
    static void handler(pc::Registers& r, void* self) { static_cast<FakeDos*>(self)->call(r); }

private:
    void call(pc::Registers& r) {
        functions.push_back(r.ah());
        switch (r.ah()) {
        case 0x02: {
            pc::Registers where;
            where.ah() = 0x03;
            pc::int86(0x10, where);
            pc::Registers put;
            put.ah() = 0x09;
            put.al() = r.dl();
            put.bl() = console_attribute;
            put.cx() = 1;
            pc::int86(0x10, put);
            pc::Registers move;
            move.ah() = 0x02;
            move.dh() = where.dh();
            move.dl() = uint8_t(where.dl() + 1);
            pc::int86(0x10, move);
            break;
        }
        case 0x19:
            r.al() = drive;
            break;
        case 0x0E:
            drive = r.dl();
            selected_drives.push_back(r.dl());
            break;
        default:
            break;
        }
    }
};

}  // namespace sysop_test
