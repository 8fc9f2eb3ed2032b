// Fixed addresses of the PC that both the machine and its BIOS use: the BIOS
// data area at 0040:0000 and colour text video memory at B800:0000.
#pragma once

#include <cstdint>

namespace pc::bios {

constexpr uint16_t k_data_segment = 0x0040;
constexpr uint32_t k_data_linear = 0x400;

// Offsets within the BIOS data area.
constexpr uint16_t k_keyboard_head = 0x1A;     // word: offset of the next keystroke
constexpr uint16_t k_keyboard_tail = 0x1C;     // word: offset of the next free slot
constexpr uint16_t k_keyboard_buffer = 0x1E;   // 16 words, 1Eh..3Dh
constexpr uint16_t k_keyboard_buffer_end = 0x3E;
constexpr uint16_t k_video_mode = 0x49;        // byte: 3 = 80x25 colour text
constexpr uint16_t k_screen_columns = 0x4A;    // word: 80
constexpr uint16_t k_cursor_pos_page0 = 0x50;  // byte column, then byte row
constexpr uint16_t k_cursor_shape = 0x60;      // byte end line, then byte start line
constexpr uint16_t k_active_page = 0x62;
constexpr uint16_t k_crtc_port = 0x63;         // word: 3D4h colour, 3B4h mono
constexpr uint16_t k_timer_ticks = 0x6C;       // dword: ticks since midnight
constexpr uint16_t k_midnight_flag = 0x70;     // byte: set when the tick count passed midnight

constexpr uint16_t k_color_text_segment = 0xB800;
constexpr uint16_t k_mono_text_segment = 0xB000;
constexpr uint32_t k_color_text_linear = 0xB8000;
constexpr int k_text_columns = 80;
constexpr int k_text_rows = 25;
constexpr uint32_t k_text_bytes = k_text_columns * k_text_rows * 2;

// 1193180 Hz / 65536: 18.2 ticks a second, 1573040 (0x1800B0) a day.
constexpr uint32_t k_ticks_per_day = 0x1800B0;

}  // namespace pc::bios
