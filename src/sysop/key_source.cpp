// The one key source: the door's housekeeping on every poll, then one key,
// the caller's first. Only the PC keyboard reaches the sysop keys; a byte
// from the caller's line is always a character.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/com.h"
#include "console/local.h"
#include "door/door.h"
#include "pc/pc.h"
#include "sysop/sysop.h"

namespace {

constexpr KeyCode k_no_key = 0;
constexpr KeyCode k_line_feed = 10;
constexpr KeyCode k_enter = 13;

// The caller's last byte was a CR: a LF right behind it is the same Enter.
bool caller_cr_before = false;
constexpr KeyCode k_status_redrawn = -2;

// Local key codes: 0x100 + the BIOS scan code of an extended key.
constexpr int k_key_f5 = 0x13F;
constexpr int k_key_f8 = 0x142;
constexpr int k_key_f10 = 0x144;
constexpr int k_key_home = 0x147;
constexpr int k_key_up = 0x148;
constexpr int k_key_end = 0x14F;
constexpr int k_key_down = 0x150;
constexpr int k_key_page_down = 0x151;
constexpr int k_key_ctrl_f10 = 0x167;
constexpr int k_last_local_character = 254;  // the character 255 is taken as a key with no use

constexpr int16_t k_time_key_minutes = 5;

constexpr uint8_t k_int_dos = 0x21;
constexpr uint8_t k_dos_select_drive = 0x0E;   // DL = drive (0 = A:)
constexpr uint8_t k_dos_current_drive = 0x19;  // AL = drive (0 = A:)

// "C:\" and the directory from the root, in the 60 bytes DOS paths take.
constexpr int k_directory_size = 60;
constexpr int k_drive_prefix = 3;

KeyCode sysop_key(int code) {
    switch (code) {
    case k_key_f5:
        sysop_dos_shell();
        return k_enter;
    case k_key_f8:
        sysop_twit();
    case k_key_f10:
        if (chat_active) return k_no_key;
        sysop_chat();
        return k_enter;
    case k_key_home:
        status_line_show(0);
        return k_status_redrawn;
    case k_key_up:
        door_info.time_adjust = int16_t(door_info.time_adjust + k_time_key_minutes);
        return k_no_key;
    case k_key_end:
        status_line_show(2);
        return k_status_redrawn;
    case k_key_down:
        door_info.time_adjust = int16_t(door_info.time_adjust - k_time_key_minutes);
        return k_no_key;
    case k_key_page_down:
        status_line_show(4);
        return k_status_redrawn;
    case k_key_ctrl_f10:
        return KeyCode(code);
    default:
        return k_no_key;
    }
}

uint8_t current_drive() {
    pc::Registers r;
    r.ah() = k_dos_current_drive;
    pc::int86(k_int_dos, r);
    return r.al();
}

void select_drive(uint8_t drive) {
    pc::Registers r;
    r.ah() = k_dos_select_drive;
    r.dl() = drive;
    pc::int86(k_int_dos, r);
}

constexpr const char* k_shell_variables[] = {"COMSPEC", "SHELL"};

// The interpreter: COMSPEC, else the sysop's SHELL, else /bin/sh; as DOS
// falls back to the search path, a program that cannot be started gives way
// to the next. A Linux shell takes no "/c COMMAND": its tail stays empty so
// that it runs interactively.
void run_command_interpreter() {
    const char* candidates[3];
    int count = 0;
    for (const char* name : k_shell_variables) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') candidates[count++] = value;
    }
    candidates[count++] = "/bin/sh";
    for (int i = 0; i < count; ++i)
        if (pc::dos_exec(candidates[i], "") != -1) return;
}

KeyCode upper_case(KeyCode value) {
    if (chat_active == 0 && value >= 'a' && value <= 'z') value = KeyCode(value - ('a' - 'A'));
    return value;
}

// A key from the PC keyboard: a sysop key is served here.
KeyCode local_key() {
    if (local_key_waiting() == 0) return k_no_key;
    int code = local_read_key();
    if (code < 1 || code > k_last_local_character) return sysop_key(code);
    return upper_case(KeyCode(code));
}

}  // namespace

KeyCode door_get_key() {
    status_clock_update();
    door_check_time();
    KeyCode value;
    bool caller_byte = false;
    if (door_info.local_mode == 0) {
        caller_byte = com_rx_empty() == 0;
        // A caller who hangs up at a prompt sends nothing more: the carrier
        // is looked at on the empty polls too, not only when a byte comes.
        if (!caller_byte) com_check_carrier();
    }
    if (caller_byte) {
        value = com_getc();
        // Bytes that are no key are dropped together with what follows them
        // when more waits: every "no key" makes the prompt give up its time
        // slice, and a line that sends them (telnet's CR NUL, a pasted block
        // with CR LF line ends, line noise) must not cost a pause for each
        // while real keys wait behind them.
        while (true) {
            // A NUL is no key.
            while (value == 0 && com_rx_empty() == 0) value = com_getc();
            if (value == 0) return k_no_key;
            // A plain TCP client's Enter is a lone LF; CR, CR NUL and CR LF
            // are one Enter each as before.
            bool after_cr = caller_cr_before;
            caller_cr_before = value == k_enter;
            if (value != k_line_feed || chat_active != 0) break;
            if (!after_cr) {
                value = k_enter;
                break;
            }
            if (com_rx_empty() != 0) return k_no_key;
            value = com_getc();
        }
    } else {
        return local_key();
    }
    return upper_case(value);
}

KeyCode door_get_local_key() {
    status_clock_update();
    door_check_time();
    return local_key();
}

void sysop_dos_shell() {
    door_newline(2);
    door_message(sysop_name_shown(), 0, 0);
    door_message(" Has Exited To Dos, Please Wait ...", 1, 1);

    char directory[k_directory_size];
    uint8_t drive = current_drive();
    std::snprintf(directory, sizeof directory, "%c:\\", char('A' + drive));
    bool have_directory =
        pc::dos_get_current_directory(directory + k_drive_prefix, k_directory_size - k_drive_prefix) == 0;

    shell_hook_install();
    shell_window_set(0, 0, 22, 79);
    shell_color_set(14, 0);
    run_command_interpreter();
    shell_hook_remove();

    select_drive(drive);
    // A directory that could not be read is not "changed back" to.
    if (have_directory) pc::dos_change_directory(directory);
    shell_window_clear();
    status_line_show(0);
    door_info.last_key_time = pc::running_time();
    door_newline(1);
    door_message("I'm Back!", 1, 1);
}

void sysop_twit() {
    door_newline(1);
    door_color(k_bright_red);
    door_message("Returning You To The BBS", 1, 1);
    door_end_reason = "twit";
    door_exit(0);
}
