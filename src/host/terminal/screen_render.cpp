#include "host/terminal/screen_render.h"

#include <algorithm>
#include <cstring>

#include "host/terminal/cell_grid.h"

namespace host {
namespace {

CellGrid as_grid(const ScreenFrame& frame) {
    CellGrid grid;
    grid.resize(k_screen_columns, k_screen_rows);
    put_video_rows(grid, frame.cells, 0, k_screen_rows, 0);
    grid.cursor_row = frame.cursor_row;
    grid.cursor_col = frame.cursor_col;
    grid.cursor_visible = frame.cursor_visible;
    return grid;
}

}  // namespace

void ScreenFrame::assign(std::span<const uint8_t> video, int row, int col, bool visible) {
    size_t n = std::min(video.size(), cells.size());
    std::memcpy(cells.data(), video.data(), n);
    std::fill(cells.begin() + n, cells.end(), 0);
    cursor_row = row;
    cursor_col = col;
    cursor_visible = visible;
}

std::string attribute_sgr(uint8_t attribute) { return cell_sgr(pc_cell(' ', attribute)); }

void render_screen(const ScreenFrame* before, const ScreenFrame& after, std::string& out) {
    CellGrid next = as_grid(after);
    if (before == nullptr) {
        render_grid(nullptr, next, out);
        return;
    }
    CellGrid last = as_grid(*before);
    render_grid(&last, next, out);
}

}  // namespace host
