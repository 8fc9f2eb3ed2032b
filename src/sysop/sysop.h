// The sysop's console: status line, the one key source with the hot keys,
// chat, and the screen handling around the DOS shell.
#pragma once

#include <cstdint>

using KeyCode = int16_t;

extern uint8_t clock_shown;
extern uint8_t chat_active;

void status_line_show(int page);
void status_clock_update();

KeyCode door_get_key();
// door_get_key for the PC keyboard alone: the caller's bytes stay waiting.
KeyCode door_get_local_key();
void sysop_dos_shell();
[[noreturn]] void sysop_twit();

// Chat's line state: the wrap column (76 in chat), the characters counted on
// the current line, and the word being typed (chat_word_len is 0 when no
// word is collected, else 1 + its length).
constexpr int k_chat_word_size = 90;
extern uint8_t chat_wrap_column;
extern int8_t chat_column;
extern int8_t chat_word_len;
extern char chat_word[k_chat_word_size];

void sysop_chat();
// The sysop's name for the caller (DOOR.SYS line 35); "Sysop" when the BBS
// filled in none (an empty line, or N/A).
const char* sysop_name_shown();
void chat_put_char(KeyCode c);
void chat_wrap_word();
void chat_time_credit(int start);

void console_color_detect();
void break_keys_disable();
void break_key_restore();
void shell_hook_install();
void shell_hook_remove();
void shell_window_set(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
void shell_color_set(uint8_t foreground, uint8_t background);
void shell_window_clear();
