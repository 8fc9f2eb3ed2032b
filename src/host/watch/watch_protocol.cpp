#include "host/watch/watch_protocol.h"

#include <algorithm>
#include <cstring>


namespace host {
namespace {

constexpr size_t k_screen_head_bytes = 9;

void put16(std::string& out, unsigned v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

unsigned get16(const char* p) { return unsigned(uint8_t(p[0])) | unsigned(uint8_t(p[1])) << 8; }

uint32_t get32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(p[i]);
    return v;
}

}  // namespace

bool watch_type_known(char type) {
    return type == k_watch_screen || type == k_watch_line || type == k_watch_bell || type == k_watch_keys ||
           type == k_watch_size || type == k_watch_drawn;
}

size_t watch_payload_max(char type) {
    switch (type) {
    case k_watch_screen:
        return k_screen_head_bytes +
               size_t(k_grid_max_rows) * (2 + size_t(k_grid_max_columns) * k_watch_cell_bytes);
    case k_watch_line: return k_watch_line_max;
    case k_watch_keys: return k_watch_keys_max;
    case k_watch_size: return 4;
    default: return 0;
    }
}

void watch_message(char type, std::string_view payload, std::string& out) {
    out += type;
    put32(out, uint32_t(payload.size()));
    out.append(payload);
}

void watch_screen_message(const CellGrid* sent, const CellGrid& now, std::string& out) {
    if (sent != nullptr && !sent->same_size(now)) sent = nullptr;
    std::string payload;
    put16(payload, unsigned(now.columns));
    put16(payload, unsigned(now.rows));
    put16(payload, unsigned(std::max(0, now.cursor_row)));
    put16(payload, unsigned(std::max(0, now.cursor_col)));
    bool cursor_shown = now.cursor_visible && now.cursor_row >= 0 && now.cursor_row < now.rows &&
                        now.cursor_col >= 0 && now.cursor_col < now.columns;
    payload += char(cursor_shown ? 1 : 0);
    bool any = sent == nullptr || sent->cursor_row != now.cursor_row || sent->cursor_col != now.cursor_col ||
               sent->cursor_visible != now.cursor_visible;
    for (int row = 0; row < now.rows; ++row) {
        const Cell* cells = &now.at(row, 0);
        if (sent != nullptr &&
            std::equal(cells, cells + now.columns, &sent->at(row, 0)))
            continue;
        any = true;
        put16(payload, unsigned(row));
        for (int col = 0; col < now.columns; ++col) {
            put32(payload, uint32_t(cells[col].ch));
            payload += char(cells[col].fg);
            payload += char(cells[col].bg);
            payload += char(cells[col].flags);
        }
    }
    if (any) watch_message(k_watch_screen, payload, out);
}

void watch_size_message(int columns, int rows, std::string& out) {
    std::string payload;
    put16(payload, unsigned(std::clamp(columns, 0, 0xFFFF)));
    put16(payload, unsigned(std::clamp(rows, 0, 0xFFFF)));
    watch_message(k_watch_size, payload, out);
}

bool watch_apply_screen(std::string_view payload, CellGrid& grid, std::string& why) {
    if (payload.size() < k_screen_head_bytes) {
        why = "a screen too short to hold its size";
        return false;
    }
    const char* p = payload.data();
    int columns = int(get16(p)), rows = int(get16(p + 2));
    int cursor_row = int(get16(p + 4)), cursor_col = int(get16(p + 6));
    uint8_t shown = uint8_t(p[8]);
    if (columns < 1 || columns > k_grid_max_columns || rows < 1 || rows > k_grid_max_rows) {
        why = "a screen of " + std::to_string(columns) + "x" + std::to_string(rows);
        return false;
    }
    if (shown > 1 || (shown == 1 && (cursor_row >= rows || cursor_col >= columns))) {
        why = "a cursor off its screen";
        return false;
    }
    size_t row_bytes = 2 + size_t(columns) * k_watch_cell_bytes;
    size_t rest = payload.size() - k_screen_head_bytes;
    if (rest % row_bytes != 0) {
        why = "a screen cut in a row";
        return false;
    }
    // Every row checked before any is taken.
    for (size_t at = k_screen_head_bytes; at < payload.size(); at += row_bytes) {
        if (int(get16(p + at)) >= rows) {
            why = "a row off its screen";
            return false;
        }
        for (size_t c = at + 2; c < at + row_bytes; c += k_watch_cell_bytes) {
            if (get32(p + c) > 0x10FFFF || (uint8_t(p[c + 6]) & ~k_cell_flags_all) != 0) {
                why = "a cell no terminal has";
                return false;
            }
        }
    }
    if (grid.columns != columns || grid.rows != rows) grid.resize(columns, rows);
    for (size_t at = k_screen_head_bytes; at < payload.size(); at += row_bytes) {
        int row = int(get16(p + at));
        for (int col = 0; col < columns; ++col) {
            const char* c = p + at + 2 + size_t(col) * k_watch_cell_bytes;
            Cell& cell = grid.at(row, col);
            cell.ch = char32_t(get32(c));
            cell.fg = uint8_t(c[4]);
            cell.bg = uint8_t(c[5]);
            cell.flags = uint8_t(c[6]);
        }
    }
    grid.cursor_row = cursor_row;
    grid.cursor_col = cursor_col;
    grid.cursor_visible = shown == 1;
    return true;
}

bool watch_read_size(std::string_view payload, int& columns, int& rows) {
    if (payload.size() != 4) return false;
    columns = int(get16(payload.data()));
    rows = int(get16(payload.data() + 2));
    return columns > 0 && rows > 0;
}

size_t WatchReader::room() const {
    if (failed_) return 0;
    if (buffer_.size() < k_watch_header_bytes) return k_watch_header_bytes - buffer_.size();
    size_t want = k_watch_header_bytes + get32(buffer_.data() + 1);
    return want > buffer_.size() ? want - buffer_.size() : 0;
}

bool WatchReader::next(char& type, std::string& payload) {
    if (failed_ || buffer_.size() < k_watch_header_bytes) return false;
    type = buffer_[0];
    size_t length = get32(buffer_.data() + 1);
    size_t max = watch_payload_max(type);
    if (!watch_type_known(type) || accepted_.find(type) == std::string::npos || length > max) {
        failed_ = true;
        buffer_.clear();
        return false;
    }
    if (buffer_.size() < k_watch_header_bytes + length) return false;
    payload.assign(buffer_, k_watch_header_bytes, length);
    buffer_.erase(0, k_watch_header_bytes + length);
    return true;
}

}  // namespace host
