// Chat between the sysop at the PC and the caller: both sides shown on both
// screens in their own colours, with a simple word wrap, and the minutes
// spent given back to the caller.
#include <cstring>

#include "comm/com.h"
#include "console/local.h"
#include "door/door.h"
#include "pc/pc.h"
#include "sysop/sysop.h"

uint8_t chat_active = 0;
uint8_t chat_wrap_column = 0;
int8_t chat_column = 0;
int8_t chat_word_len = 0;
char chat_word[k_chat_word_size];

namespace {

constexpr KeyCode k_backspace = 8;
constexpr KeyCode k_line_feed = 10;
constexpr KeyCode k_ctrl_k = 11;
constexpr KeyCode k_enter = 13;
constexpr KeyCode k_ctrl_x = 24;
constexpr KeyCode k_escape = 27;
constexpr KeyCode k_space = 32;
constexpr KeyCode k_delete = 127;

constexpr uint8_t k_chat_wrap = 76;

int32_t chat_start_time = 0;

void forget_word() { std::memset(chat_word, 0, sizeof chat_word); }

}  // namespace

const char* sysop_name_shown() {
    const char* name = door_info.sysop_name;
    bool none = name[0] == '\0' || ((name[0] == 'N' || name[0] == 'n') && name[1] == '/' &&
                                     (name[2] == 'A' || name[2] == 'a') && name[3] == '\0');
    return none ? "Sysop" : name;
}

void sysop_chat() {
    KeyCode key = 0;
    chat_active = 1;
    chat_wrap_column = k_chat_wrap;
    chat_column = 0;
    chat_word_len = 0;
    chat_time_credit(1);

    door_color(k_bright_green);
    door_newline(2);
    door_message("Hi, This Is ", 0, 0);
    door_message(sysop_name_shown(), 1, 1);
    door_newline(1);

    while (key != k_ctrl_x) {
        bool took = false;
        if (local_key_waiting() != 0) {
            door_color(k_bright_green);
            while (local_key_waiting() != 0) {
                key = door_get_key();
                took = true;
                if (key == k_escape || key == k_ctrl_x || key == k_ctrl_k) break;
                if (key != 0) chat_put_char(key);
            }
        }
        if (door_info.local_mode == 0 && com_rx_empty() == 0) {
            door_color(k_bright_white);
            while (com_rx_empty() == 0) {
                key = com_getc();
                took = true;
                if (key == k_ctrl_x) break;
                if (key != 0) chat_put_char(key);
            }
        }
        if (key == k_escape) break;
        // Nothing from either side: a caller who hung up is noticed here,
        // and the time slice goes back as in every other wait loop.
        if (!took) {
            if (door_info.local_mode == 0) com_check_carrier();
            door_idle();
        }
    }

    chat_active = 0;
    door_info.last_key_time = pc::running_time();
    chat_time_credit(0);
    door_color(k_bright_yellow);
}

// What either side typed, on both screens: the caller gets it as it is;
// the local screen shows a control byte (an Esc starting a sequence, say)
// as its picture, never acting on it.
static void chat_show(uint8_t c) {
    if (c < 0x20 && c != k_enter)
        door_put_shown(c);
    else
        door_putc(c);
}

void chat_put_char(KeyCode c) {
    const int wrap = chat_wrap_column;
    if (c == k_space) {
        forget_word();
        chat_word_len = 1;
        if (chat_column >= wrap) {
            // A space at the end of a full line is the line break.
            chat_word_len = 0;
            c = k_enter;
        }
    } else if (chat_word_len != 0 && c != k_backspace && c != k_delete) {
        // The last byte stays free for the NUL the wrap puts after the word.
        if (chat_word_len < k_chat_word_size) {
            chat_word[chat_word_len - 1] = char(uint8_t(c));
            ++chat_word_len;
        }
    }

    if (c == k_backspace || c == k_delete) {
        if (chat_column > 0) {
            door_erase(1);
            --chat_column;
            if (chat_word_len > 0) --chat_word_len;
        }
        return;
    }

    if (chat_column >= wrap && c != k_enter) {
        if (chat_word_len == 0) {
            forget_word();
            chat_word[0] = char(uint8_t(c));
            chat_word_len = 2;
        }
        chat_wrap_word();
        ++chat_column;
    } else {
        chat_show(uint8_t(c));
        ++chat_column;
    }

    if (c == k_enter) {
        door_putc(uint8_t(k_line_feed));
        chat_column = 0;
        chat_word_len = 0;
        forget_word();
    }
}

void chat_wrap_word() {
    if (chat_word_len <= 0) chat_word_len = 1;
    chat_word[chat_word_len - 1] = '\0';
    for (int i = 0; i < chat_word_len - 1; ++i) door_erase(1);
    door_print("\r\n");
    for (const char* p = chat_word; *p != '\0'; ++p) chat_show(uint8_t(*p));
    // The page check does not run for the word; the line still counts.
    ++line_count;
    chat_column = int8_t(chat_word_len - 1);
    chat_word_len = 0;
    forget_word();
}

void chat_time_credit(int start) {
    // On the running clock: setting the system clock during a chat gives
    // back no minutes that were not spent in it.
    int32_t now = pc::running_time();
    if (start != 0) {
        chat_start_time = now;
        return;
    }
    int32_t span = int32_t(uint32_t(now) - uint32_t(chat_start_time));
    // A clock set back during the chat gives back nothing, rather than the
    // unsigned wrap of a negative span.
    uint32_t minutes = span > 0 ? uint32_t(span) / 60 : 0;
    door_info.time_adjust = int16_t(door_info.time_adjust + int16_t(minutes));
    door_check_time();
}
