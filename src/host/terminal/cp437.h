// The PC character set (code page 437) as Unicode, the way the PC's character
// generator draws it: 00h to 1Fh are the pictures (smileys, card suits,
// arrows), 7Fh is the house, 00h and FFh are blanks.
#pragma once

#include <cstdint>
#include <string_view>

namespace host {

// The Unicode code point the PC draws for a character byte.
char32_t cp437_code_point(uint8_t c);
// The same as UTF-8 (one to three bytes).
std::string_view cp437_utf8(uint8_t c);
// The PC character for a code point; false when the PC has none. Printable
// ASCII maps to itself, so a sysop's terminal typing UTF-8 reaches the PC as
// the bytes it would have typed there.
bool cp437_from_code_point(char32_t code_point, uint8_t& c);

}  // namespace host
