// A small terminal for tests: enough of a VT100/xterm to show what the
// console's bytes draw (CUP and cursor moves, SGR colours, erase, scroll
// regions with line feeds, autowrap, the alternate screen, cursor
// visibility) with UTF-8 text. Sequences it does not know are skipped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test {

struct ModelCell {
    char32_t ch = U' ';
    int fg = 7;  // 0-7, +8 when set by 90-97
    int bg = 0;
    bool bold = false;
    bool blink = false;
};

// Rows and columns count from 0 here but from 1 in the escape sequences. Each move is clamped, so
// row and col name a cell of the grid even after a sequence that asks for more.
class ScreenModel {
public:
    ScreenModel(int rows = 25, int cols = 80) : rows(rows), cols(cols) {
        main_.assign(size_t(rows * cols), ModelCell{});
        alt_.assign(size_t(rows * cols), ModelCell{});
        bottom = rows - 1;
    }

    int rows, cols;
    int row = 0, col = 0;
    bool cursor_visible = true;
    bool autowrap = true;
    bool alt_screen = false;
    int top = 0, bottom;
    int bells = 0;
    int bad_utf8 = 0;
    ModelCell pen;

    const ModelCell& at(int r, int c) const { return screen()[size_t(r * cols + c)]; }

    // The PC attribute the cell's colours stand for.
    uint8_t pc_attribute(int r, int c) const {
        // ANSI numbers red 1 and blue 4, the PC the other way round, so the table swaps bits 0 and
        // 2. SGR 93;44 gives fg 11 and bg 4: 11 & 7 is 3, which maps to 6, and 8 for bright makes
        // 0Eh; 4 maps to 1, shifted to 10h. Together that is 1Eh, yellow on blue.
        static const int ansi_to_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        const ModelCell& m = at(r, c);
        int fg = ansi_to_pc[m.fg & 7] | ((m.fg >= 8 || m.bold) ? 8 : 0);
        return uint8_t(fg | ansi_to_pc[m.bg & 7] << 4 | (m.blink ? 0x80 : 0));
    }

    std::string row_text(int r) const {
        std::string s;
        for (int c = 0; c < cols; ++c) append_utf8(s, at(r, c).ch);
        return s;
    }
    // The row as ASCII, '?' for anything else; handy for finding text.
    std::string row_ascii(int r) const {
        std::string s;
        for (int c = 0; c < cols; ++c) {
            char32_t ch = at(r, c).ch;
            // One byte for each cell keeps the offset of a found text equal to its column; in
            // row_text() a glyph of two or three bytes shifts what follows.
            s += ch < 0x80 ? char(ch) : '?';
        }
        return s;
    }

    void feed(std::string_view bytes) {
        // The parsing state stays in the members between calls, so a sequence or a UTF-8 character
        // may be split over two feeds.
        for (char ch : bytes) step(uint8_t(ch));
    }

    static void append_utf8(std::string& s, char32_t cp) {
        if (cp < 0x80) {
            s += char(cp);
        } else if (cp < 0x800) {
            s += char(0xC0 | (cp >> 6));
            s += char(0x80 | (cp & 0x3F));
        } else {
            s += char(0xE0 | (cp >> 12));
            s += char(0x80 | ((cp >> 6) & 0x3F));
            s += char(0x80 | (cp & 0x3F));
        }
    }

private:
    enum class State { ground, escape, csi, utf8 };
    State state_ = State::ground;
    std::string params_;
    char32_t utf8_cp_ = 0;
    int utf8_left_ = 0;
    // Set when a character has filled the last column. The cursor stays on that column and the
    // move to the next line waits for another character, so filling the bottom right cell does not
    // by itself scroll.
    bool pending_wrap_ = false;
    // One saved place serves both ESC 7 / ESC 8 and the alternate screen switch; the saved pen
    // belongs to ESC 7 and ESC 8 alone.
    int saved_row_ = 0, saved_col_ = 0;
    ModelCell saved_pen_;
    std::vector<ModelCell> main_, alt_;

    std::vector<ModelCell>& screen() { return alt_screen ? alt_ : main_; }
    const std::vector<ModelCell>& screen() const { return alt_screen ? alt_ : main_; }

    void step(uint8_t b) {
        switch (state_) {
            case State::escape:
                state_ = State::ground;
                if (b == '[') {
                    state_ = State::csi;
                    params_.clear();
                } else if (b == '7') {
                    // DECSC keeps the colours with the place, as a VT100's does.
                    saved_row_ = row, saved_col_ = col;
                    saved_pen_ = pen;
                } else if (b == '8') {
                    row = saved_row_, col = saved_col_;
                    pen = saved_pen_;
                }
                return;
            case State::csi:
                if (b >= 0x40 && b <= 0x7E) {
                    state_ = State::ground;
                    csi(char(b));
                } else {
                    params_ += char(b);
                }
                return;
            case State::utf8:
                if ((b & 0xC0) == 0x80) {
                    utf8_cp_ = utf8_cp_ << 6 | (b & 0x3F);
                    if (--utf8_left_ == 0) {
                        state_ = State::ground;
                        put(utf8_cp_);
                    }
                    return;
                }
                // C3 followed by 'A' counts one error and still draws the 'A', because the break
                // leads to the ground handling below.
                ++bad_utf8;
                state_ = State::ground;
                break;  // the byte starts afresh
            case State::ground:
                break;
        }
        if (b == 0x1B) {
            state_ = State::escape;
        } else if (b == '\r') {
            col = 0, pending_wrap_ = false;
        } else if (b == '\n') {
            line_feed();
        } else if (b == '\b') {
            if (col > 0) --col;
            pending_wrap_ = false;
        } else if (b == '\a') {
            ++bells;
        } else if (b == '\t') {
            col = std::min(cols - 1, (col / 8 + 1) * 8);
        } else if (b < 0x20 || b == 0x7F) {
            // other controls draw nothing
        } else if (b < 0x80) {
            put(b);
        } else if (b >= 0xC2 && b <= 0xDF) {
            // C0 and C1 could only start overlong forms, so they count as bad, as do F5 and above
            // and a continuation byte with no lead.
            state_ = State::utf8, utf8_cp_ = b & 0x1F, utf8_left_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            state_ = State::utf8, utf8_cp_ = b & 0x0F, utf8_left_ = 2;
        } else if (b >= 0xF0 && b <= 0xF4) {
            state_ = State::utf8, utf8_cp_ = b & 0x07, utf8_left_ = 3;
        } else {
            ++bad_utf8;
        }
    }

    void put(char32_t ch) {
        if (pending_wrap_) {
            pending_wrap_ = false;
            col = 0;
            line_feed();
        }
        ModelCell cell = pen;
        cell.ch = ch;
        screen()[size_t(row * cols + col)] = cell;
        if (col == cols - 1) {
            pending_wrap_ = autowrap;
        } else {
            ++col;
        }
    }

    // Moves down without touching the column. It scrolls only on the region's bottom row; below
    // the region it stops at the last row of the screen.
    void line_feed() {
        pending_wrap_ = false;
        if (row == bottom) {
            auto& s = screen();
            // Top row first, so each row is read before it is overwritten. The freed bottom row
            // gets default colours, whatever the pen holds.
            for (int r = top; r < bottom; ++r)
                for (int c = 0; c < cols; ++c) s[size_t(r * cols + c)] = s[size_t((r + 1) * cols + c)];
            for (int c = 0; c < cols; ++c) s[size_t(bottom * cols + c)] = ModelCell{};
        } else if (row < rows - 1) {
            ++row;
        }
    }

    // Splits the parameters, with -1 for one left out: "1;5" gives 1 and 5, ";5" gives -1 and 5,
    // and no parameters give a single -1. The result is therefore never empty, which lets J and K
    // read p[0] unchecked.
    std::vector<int> numbers(bool& is_private) const {
        std::vector<int> out;
        is_private = !params_.empty() && params_[0] == '?';
        int n = -1;
        for (char c : params_) {
            if (c >= '0' && c <= '9') {
                n = (n < 0 ? 0 : n * 10) + (c - '0');
            } else if (c == ';') {
                out.push_back(n);
                n = -1;
            }
        }
        out.push_back(n);
        return out;
    }

    void erase(int from, int to) {
        for (int i = from; i < to; ++i) screen()[size_t(i)] = ModelCell{};
    }

    void csi(char final) {
        bool is_private;
        std::vector<int> p = numbers(is_private);
        // An absent parameter and a 0 both take the fallback, so a bare H means 1;1 and a bare A
        // moves one row.
        auto arg = [&](size_t i, int fallback) {
            return i < p.size() && p[i] > 0 ? p[i] : fallback;
        };
        // A cursor move from the last column must cancel the waiting wrap, or the next character
        // would land at the start of the line below.
        pending_wrap_ = false;
        if (is_private) {
            bool on = final == 'h';
            if (final != 'h' && final != 'l') return;
            for (int mode : p) {
                if (mode == 25) cursor_visible = on;
                if (mode == 7) autowrap = on;
                // Switching to the screen already in use does nothing; otherwise a second "on"
                // would wipe the drawing and the saved place.
                if (mode == 1049 && on != alt_screen) {
                    if (on) {
                        saved_row_ = row, saved_col_ = col;
                        alt_.assign(size_t(rows * cols), ModelCell{});
                    }
                    alt_screen = on;
                    if (!on) row = saved_row_, col = saved_col_;
                }
            }
            return;
        }
        switch (final) {
            case 'H':
            case 'f':
                row = std::min(rows, arg(0, 1)) - 1;
                col = std::min(cols, arg(1, 1)) - 1;
                break;
            case 'A': row = std::max(0, row - arg(0, 1)); break;
            case 'B': row = std::min(rows - 1, row + arg(0, 1)); break;
            case 'C': col = std::min(cols - 1, col + arg(0, 1)); break;
            case 'D': col = std::max(0, col - arg(0, 1)); break;
            case 'J': {
                int mode = p[0] < 0 ? 0 : p[0];
                int here = row * cols + col;
                if (mode == 0) erase(here, rows * cols);
                // The + 1 is there because erase() stops before its end, and the cursor's own cell
                // goes too.
                if (mode == 1) erase(0, here + 1);
                if (mode == 2) erase(0, rows * cols);
                break;
            }
            case 'K': {
                int mode = p[0] < 0 ? 0 : p[0];
                int start = row * cols;
                if (mode == 0) erase(start + col, start + cols);
                if (mode == 1) erase(start, start + col + 1);
                if (mode == 2) erase(start, start + cols);
                break;
            }
            case 'r':
                // 5;20 becomes rows 4 to 19, both inside the region; without numbers the region is
                // the whole screen again.
                top = arg(0, 1) - 1;
                bottom = std::min(rows, arg(1, rows)) - 1;
                row = 0, col = 0;
                break;
            case 'm':
                // Applied from left to right, so the 0 in 0;93;44 clears the old colours before
                // the new ones are set. A bare m holds -1 and counts as 0.
                for (int n : p) sgr(n < 0 ? 0 : n);
                break;
            default:
                break;
        }
    }

    void sgr(int n) {
        if (n == 0) {
            pen = ModelCell{};
        } else if (n == 1) {
            pen.bold = true;
        } else if (n == 5) {
            pen.blink = true;
        } else if (n == 22) {
            pen.bold = false;
        } else if (n == 25) {
            pen.blink = false;
        } else if (n >= 30 && n <= 37) {
            pen.fg = n - 30;
        } else if (n == 39) {
            pen.fg = 7;
        } else if (n >= 40 && n <= 47) {
            pen.bg = n - 40;
        } else if (n == 49) {
            pen.bg = 0;
        } else if (n >= 90 && n <= 97) {
            // 97 gives 15. Bright is part of fg itself, so 22 takes away bold but not this, while
            // a later 30-37 does.
            pen.fg = n - 90 + 8;
        }
    }
};

}  // namespace test
