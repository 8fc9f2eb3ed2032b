// INT 21h: the DOS functions a door uses, and the console device behind
// functions 02h and 09h.
#include <algorithm>
#include <cstring>
#include <string>

#include "pc/bios_data.h"
#include "pc/services.h"

namespace pc {

namespace {

constexpr uint8_t k_int_video = 0x10;
constexpr uint8_t k_video_set_cursor = 0x02;
constexpr uint8_t k_video_get_cursor = 0x03;
constexpr uint8_t k_video_scroll_up = 0x06;
constexpr uint8_t k_video_write_cell = 0x09;
constexpr uint8_t k_video_teletype = 0x0E;

constexpr uint8_t k_dos_char_out = 0x02;
constexpr uint8_t k_dos_print_string = 0x09;
constexpr uint8_t k_dos_select_drive = 0x0E;
constexpr uint8_t k_dos_current_drive = 0x19;
constexpr uint8_t k_dos_get_date = 0x2A;
constexpr uint8_t k_dos_set_date = 0x2B;
constexpr uint8_t k_dos_get_time = 0x2C;
constexpr uint8_t k_dos_change_directory = 0x3B;
constexpr uint8_t k_dos_get_directory = 0x47;
constexpr uint8_t k_dos_terminate = 0x4C;

// Function 2Bh with "DESQ" in CX:DX is the multitasker's installation check.
constexpr uint16_t k_desq_cx = 0x4445;
constexpr uint16_t k_desq_dx = 0x5351;
constexpr uint16_t k_multitasker_version = 0x0200;

constexpr uint8_t k_drive_count = 3;  // A:, B: and the one hard disk C:
constexpr uint16_t k_error_path_not_found = 3;
constexpr uint16_t k_error_invalid_drive = 15;
constexpr uint16_t k_error_no_room = 0x6F;  // the caller's buffer is too small for the path

constexpr uint8_t k_bel = 7;
constexpr uint8_t k_bs = 8;
constexpr uint8_t k_tab = 9;
constexpr uint8_t k_lf = 10;
constexpr uint8_t k_cr = 13;
constexpr uint8_t k_esc = 27;

// ANSI colour number to PC attribute bits (ANSI counts red, green, blue
// upward; the PC's bits are blue 1, green 2, red 4).
constexpr uint8_t k_ansi_to_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// DS:DX (or DS:SI) of the call in progress: 16-bit registers cannot carry
// a pointer here, so it travels beside them.
struct FarArguments {
    const char* text = nullptr;
    char* out = nullptr;
    int out_size = 0;
};
FarArguments g_far;

class FarScope {
public:
    explicit FarScope(FarArguments args) : saved_(g_far) { g_far = args; }
    ~FarScope() { g_far = saved_; }
    FarScope(const FarScope&) = delete;
    FarScope& operator=(const FarScope&) = delete;

private:
    FarArguments saved_;
};

}  // namespace

// ---- console device --------------------------------------------------------

void DosConsole::teletype(uint8_t ch) {
    Registers r;
    r.ah() = k_video_teletype;
    r.al() = ch;
    r.bl() = attribute_;
    machine_.interrupt(k_int_video, r);
}

void DosConsole::glyph(uint8_t ch) {
    Registers where;
    where.ah() = k_video_get_cursor;
    machine_.interrupt(k_int_video, where);
    uint8_t row = where.dh();
    uint8_t col = where.dl();

    Registers w;
    w.ah() = k_video_write_cell;
    w.al() = ch;
    w.bl() = attribute_;
    w.cx() = 1;
    machine_.interrupt(k_int_video, w);

    if (col + 1 < bios::k_text_columns) {
        Registers move;
        move.ah() = k_video_set_cursor;
        move.dh() = row;
        move.dl() = uint8_t(col + 1);
        machine_.interrupt(k_int_video, move);
    } else {
        // The right edge: the teletype takes the cursor to the next line
        // and scrolls at the bottom.
        teletype(k_cr);
        teletype(k_lf);
    }
}

void DosConsole::select_graphic_rendition() {
    int count = param_count_ == 0 ? 1 : param_count_;  // ESC [ m is ESC [ 0 m
    for (int i = 0; i < count; ++i) {
        uint8_t p = params_[i];
        if (p == 0) {
            attribute_ = 0x07;
        } else if (p == 1) {
            attribute_ |= 0x08;  // bright foreground
        } else if (p == 5) {
            attribute_ |= 0x80;  // blink
        } else if (p == 7) {
            // Reverse video: foreground and background colours change places.
            attribute_ = uint8_t((attribute_ & 0x88) | ((attribute_ & 0x07) << 4) | ((attribute_ >> 4) & 0x07));
        } else if (p == 8) {
            attribute_ = uint8_t((attribute_ & 0xF0) | ((attribute_ >> 4) & 0x07));  // concealed
        } else if (p >= 30 && p <= 37) {
            attribute_ = uint8_t((attribute_ & 0xF8) | k_ansi_to_pc[p - 30]);
        } else if (p >= 40 && p <= 47) {
            attribute_ = uint8_t((attribute_ & 0x8F) | (k_ansi_to_pc[p - 40] << 4));
        }
    }
}

void DosConsole::finish(uint8_t final_byte) {
    if (final_byte == 'm') {
        select_graphic_rendition();
    } else if (final_byte == 'J' && params_[0] == 2) {
        Registers clear;
        clear.ah() = k_video_scroll_up;
        clear.al() = 0;
        clear.bh() = attribute_;
        clear.cx() = 0x0000;
        clear.dh() = bios::k_text_rows - 1;
        clear.dl() = bios::k_text_columns - 1;
        machine_.interrupt(k_int_video, clear);
        Registers home;
        home.ah() = k_video_set_cursor;
        machine_.interrupt(k_int_video, home);
    }
    // Other sequences are taken in and ignored.
}

void DosConsole::put(uint8_t ch) {
    switch (state_) {
    case State::escape:
        if (ch == '[') {
            state_ = State::csi;
            param_count_ = 0;
            std::memset(params_, 0, sizeof params_);
        } else {
            state_ = State::text;
        }
        return;
    case State::csi:
        if (ch >= '0' && ch <= '9') {
            if (param_count_ == 0) param_count_ = 1;
            uint8_t& p = params_[param_count_ - 1];
            p = uint8_t(std::min(255, p * 10 + (ch - '0')));
        } else if (ch == ';') {
            if (param_count_ == 0) param_count_ = 1;
            if (param_count_ < k_max_params) ++param_count_;
        } else if (ch >= 0x40 && ch <= 0x7E) {
            state_ = State::text;
            finish(ch);
        }
        return;
    case State::text:
        break;
    }
    switch (ch) {
    case k_esc:
        state_ = State::escape;
        break;
    case k_cr:
    case k_lf:
    case k_bs:
    case k_bel:
        teletype(ch);
        break;
    case k_tab: {
        Registers where;
        where.ah() = k_video_get_cursor;
        machine_.interrupt(k_int_video, where);
        for (int n = 8 - where.dl() % 8; n > 0; --n) glyph(' ');
        break;
    }
    default:
        glyph(ch);
        break;
    }
}

// ---- INT 21h -----------------------------------------------------------------

void DosServices::handler(Registers& regs, void* self) { static_cast<DosServices*>(self)->call(regs); }

namespace {

// The current directory as DOS shows it: from the root, '\' between parts.
std::string dos_directory(Disk& disk) {
    std::string cwd = disk.working_folder();
    std::string text = cwd.substr(cwd.find_first_not_of('/') == std::string::npos ? cwd.size()
                                                                                  : cwd.find_first_not_of('/'));
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

uint16_t change_directory(Disk& disk, const char* dos_path) {
    std::string path = dos_path;
    if (path.size() >= 2 && path[1] == ':') {
        if (path[0] != 'C' && path[0] != 'c') return k_error_path_not_found;
        path.erase(0, 2);
    }
    if (path.empty()) return k_error_path_not_found;
    for (char& c : path)
        if (c == '\\') c = '/';
    return disk.change_folder(path.c_str()) == 0 ? 0 : k_error_path_not_found;
}

}  // namespace

void DosServices::call(Registers& r) {
    switch (r.ah()) {
    case k_dos_char_out:
        console_.put(r.dl());
        r.al() = r.dl();
        break;
    case k_dos_print_string:
        // A C string without its '$' ends at its NUL instead of running on
        // through memory as DOS would.
        if (g_far.text != nullptr)
            for (const char* p = g_far.text; *p != '$' && *p != '\0'; ++p) console_.put(uint8_t(*p));
        r.al() = '$';
        break;
    case k_dos_select_drive:
        // Only C: exists; DOS ignores a drive it does not have.
        r.al() = k_drive_count;
        break;
    case k_dos_current_drive:
        r.al() = k_drive_c;
        break;
    case k_dos_get_date: {
        timer_.update();
        // DOS reads the tick count for its date and so takes the midnight flag.
        machine_.write8(bios::k_data_segment, bios::k_midnight_flag, 0);
        int64_t now_us = machine_.clock().now_us();
        std::tm tm = machine_.clock().local_time(now_us / 1'000'000);
        r.cx() = uint16_t(1900 + tm.tm_year);
        r.dh() = uint8_t(tm.tm_mon + 1);
        r.dl() = uint8_t(tm.tm_mday);
        r.al() = uint8_t(tm.tm_wday);
        break;
    }
    case k_dos_set_date:
        if (r.cx() == k_desq_cx && r.dx() == k_desq_dx && machine_.multitasker_present) {
            r.al() = 0;
            r.bx() = k_multitasker_version;
        } else {
            r.al() = 0xFF;  // the host's date is not ours to set
        }
        break;
    case k_dos_get_time: {
        timer_.update();
        machine_.write8(bios::k_data_segment, bios::k_midnight_flag, 0);
        int64_t now_us = machine_.clock().now_us();
        std::tm tm = machine_.clock().local_time(now_us / 1'000'000);
        r.ch() = uint8_t(tm.tm_hour);
        r.cl() = uint8_t(tm.tm_min);
        r.dh() = uint8_t(std::min(tm.tm_sec, 59));
        r.dl() = uint8_t(now_us % 1'000'000 / 10'000);
        break;
    }
    case k_dos_change_directory: {
        uint16_t error =
            g_far.text != nullptr ? change_directory(machine_.disk(), g_far.text) : k_error_path_not_found;
        r.carry = error != 0;
        if (error != 0) r.ax() = error;
        break;
    }
    case k_dos_get_directory: {
        uint16_t error = 0;
        if (r.dl() != 0 && r.dl() != k_drive_c + 1) {
            error = k_error_invalid_drive;
        } else if (g_far.out != nullptr) {
            std::string dir = dos_directory(machine_.disk());
            if (int(dir.size()) + 1 > g_far.out_size) {
                error = k_error_no_room;
            } else {
                std::memcpy(g_far.out, dir.c_str(), dir.size() + 1);
            }
        }
        r.carry = error != 0;
        if (error != 0) r.ax() = error;
        break;
    }
    case k_dos_terminate:
        machine_.terminate(r.al());
    default:
        r.al() = 0;  // what DOS answers to a function it does not have
        break;
    }
}

// ---- the pointer-carrying calls (pc.h) ----------------------------------------

void dos_print_string(const char* text) {
    FarScope scope({text, nullptr, 0});
    Registers r;
    r.ah() = k_dos_print_string;
    int86(0x21, r);
}

int dos_get_current_directory(char* out, int size) {
    if (out == nullptr || size <= 0) return k_error_no_room;
    FarScope scope({nullptr, out, size});
    Registers r;
    r.ah() = k_dos_get_directory;
    r.dl() = 0;  // the default drive
    int86(0x21, r);
    return r.carry ? r.ax() : 0;
}

int dos_change_directory(const char* path) {
    if (path == nullptr) return k_error_path_not_found;
    FarScope scope({path, nullptr, 0});
    Registers r;
    r.ah() = k_dos_change_directory;
    int86(0x21, r);
    return r.carry ? r.ax() : 0;
}

}  // namespace pc
