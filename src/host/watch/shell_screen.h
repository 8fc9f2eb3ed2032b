// The sysop's shell's screen: its pseudo-terminal's output kept in a
// terminal emulator (libvterm), whose cells the door draws into the shell's
// window as it draws video memory. Whatever the shell prints (scroll
// regions, resets, alternate screens, modes, strings of any kind, cut
// anywhere) changes only the emulator's cells; no byte of it is passed on.
#pragma once

#include <cstddef>
#include <string>

#include "host/terminal/cell_grid.h"

struct VTerm;
struct VTermScreen;

namespace host {

class ShellScreen {
public:
    ShellScreen(int columns, int rows);
    ~ShellScreen();
    ShellScreen(const ShellScreen&) = delete;
    ShellScreen& operator=(const ShellScreen&) = delete;

    // The program's output, as it came.
    void write(const char* bytes, size_t n);
    void resize(int columns, int rows);
    int columns() const { return columns_; }
    int rows() const { return rows_; }
    // The emulator's cells into grid's rows 0..rows-1 (as many as both
    // have), and its cursor.
    void draw(CellGrid& grid, int rows) const;
    // What the emulator answered (a device attributes query, say), for the
    // program's terminal; taken once.
    std::string take_replies();

private:
    static void on_output(const char* bytes, size_t n, void* self);
    static int on_property(int property, const void* value, void* self);

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int columns_;
    int rows_;
    bool cursor_visible_ = true;
    std::string replies_;
};

}  // namespace host
