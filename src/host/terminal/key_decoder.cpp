#include "host/terminal/key_decoder.h"

#include "host/terminal/cp437.h"

namespace host {
namespace {

constexpr uint8_t k_esc = 0x1B;

constexpr uint16_t key(uint8_t scan, uint8_t ascii) { return uint16_t(scan << 8 | ascii); }

constexpr uint16_t k_key_esc = key(0x01, 0x1B);
constexpr uint16_t k_key_enter = key(0x1C, 0x0D);
constexpr uint16_t k_key_backspace = key(0x0E, 0x08);
constexpr uint16_t k_key_tab = key(0x0F, 0x09);
constexpr uint16_t k_key_shift_tab = key(0x0F, 0x00);

// Scan codes of a US keyboard's letter keys, a to z.
constexpr uint8_t k_letter_scan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                       0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                       0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Scan codes of the printable characters 20h..7Eh on a US keyboard (the key
// that makes the character, shifted or not).
constexpr uint8_t k_printable_scan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // space../
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 0..?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // @..O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // P.._
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // `..o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // p..~
};

// The grey keys: scan code alone, with Ctrl, with Alt (enhanced keyboard).
struct EditKey {
    uint8_t plain, ctrl, alt;
};
constexpr EditKey k_home{0x47, 0x77, 0x97};
constexpr EditKey k_up{0x48, 0x8D, 0x98};
constexpr EditKey k_page_up{0x49, 0x84, 0x99};
constexpr EditKey k_left{0x4B, 0x73, 0x9B};
constexpr EditKey k_right{0x4D, 0x74, 0x9D};
constexpr EditKey k_end{0x4F, 0x75, 0x9F};
constexpr EditKey k_down{0x50, 0x91, 0xA0};
constexpr EditKey k_page_down{0x51, 0x76, 0xA1};
constexpr EditKey k_insert{0x52, 0x92, 0xA2};
constexpr EditKey k_delete{0x53, 0x93, 0xA3};

// xterm's modifier parameter is 1 + these bits.
constexpr int k_mod_shift = 1;
constexpr int k_mod_alt = 2;
constexpr int k_mod_ctrl = 4;

uint16_t edit_key(const EditKey& k, int mods) {
    if (mods & k_mod_ctrl) return key(k.ctrl, 0);
    if (mods & k_mod_alt) return key(k.alt, 0);
    return key(k.plain, 0);
}

// F1..F12 (n = 1..12): plain, Shift, Ctrl, Alt.
uint16_t function_key(int n, int mods) {
    if (n < 1 || n > 12) return 0;
    if (n <= 10) {
        uint8_t base = (mods & k_mod_ctrl)    ? 0x5E
                       : (mods & k_mod_alt)   ? 0x68
                       : (mods & k_mod_shift) ? 0x54
                                              : 0x3B;
        return key(uint8_t(base + n - 1), 0);
    }
    uint8_t base = (mods & k_mod_ctrl)    ? 0x89
                   : (mods & k_mod_alt)   ? 0x8B
                   : (mods & k_mod_shift) ? 0x87
                                          : 0x85;
    return key(uint8_t(base + n - 11), 0);
}

uint16_t single_byte_key(uint8_t b) {
    switch (b) {
        case 0x00: return key(0x03, 0x00);  // Ctrl-@ is Ctrl-2
        case 0x08: return k_key_backspace;
        case 0x09: return k_key_tab;
        case 0x0A: return key(0x1C, 0x0A);  // Ctrl-Enter
        case 0x0D: return k_key_enter;
        case 0x1C: return key(0x2B, 0x1C);
        case 0x1D: return key(0x1B, 0x1D);
        case 0x1E: return key(0x07, 0x1E);
        case 0x1F: return key(0x0C, 0x1F);
        case 0x7F: return k_key_backspace;  // what terminals send for Backspace
        default: break;
    }
    if (b >= 0x01 && b <= 0x1A) return key(k_letter_scan[b - 1], b);
    if (b >= 0x20 && b < 0x7F) return key(k_printable_scan[b - 0x20], b);
    return 0;
}

// Up to two numbers of a parameter string "p1;p2"; 0 when absent. False when
// the string holds anything else (private markers, sub-parameters).
bool parse_params(const std::string& text, int& p1, int& p2) {
    p1 = p2 = 0;
    int* target = &p1;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (*target > 1000) return false;
            *target = *target * 10 + (c - '0');
        } else if (c == ';' && target == &p1) {
            target = &p2;
        } else {
            return false;
        }
    }
    return true;
}

int modifiers_of(int p2) { return p2 > 1 ? p2 - 1 : 0; }

// The cursor keys and F1-F4 by their final letter, the same in the CSI
// and SS3 forms; 0 for any other final.
uint16_t letter_key(char final, int mods) {
    switch (final) {
        case 'A': return edit_key(k_up, mods);
        case 'B': return edit_key(k_down, mods);
        case 'C': return edit_key(k_right, mods);
        case 'D': return edit_key(k_left, mods);
        case 'H': return edit_key(k_home, mods);
        case 'F': return edit_key(k_end, mods);
        case 'P': return function_key(1, mods);
        case 'Q': return function_key(2, mods);
        case 'R': return function_key(3, mods);
        case 'S': return function_key(4, mods);
        default: return 0;
    }
}

// ESC [ params final.
uint16_t csi_key(char final, const std::string& params) {
    int p1, p2;
    if (!parse_params(params, p1, p2)) return 0;
    int mods = modifiers_of(p2);
    if (uint16_t k = letter_key(final, mods)) return k;
    switch (final) {
        case 'Z': return k_key_shift_tab;
        case '~':
        case '^':  // rxvt: Ctrl
        case '$':  // rxvt: Shift
        case '@':  // rxvt: Ctrl-Shift
            break;
        default: return 0;
    }
    if (final == '^' || final == '@') mods |= k_mod_ctrl;
    if (final == '$' || final == '@') mods |= k_mod_shift;
    switch (p1) {
        case 1: case 7: return edit_key(k_home, mods);
        case 2: return edit_key(k_insert, mods);
        case 3: return edit_key(k_delete, mods);
        case 4: case 8: return edit_key(k_end, mods);
        case 5: return edit_key(k_page_up, mods);
        case 6: return edit_key(k_page_down, mods);
        case 11: case 12: case 13: case 14: case 15: return function_key(p1 - 10, mods);
        case 17: case 18: case 19: case 20: case 21: return function_key(p1 - 11, mods);
        case 23: case 24: return function_key(p1 - 12, mods);
        default: return 0;
    }
}

// ESC O [params] final: cursor and keypad keys in application mode.
uint16_t ss3_key(char final, const std::string& params) {
    int p1, p2;
    if (!parse_params(params, p1, p2)) return 0;
    // Old forms put the modifier alone (ESC O 5 P), new ones second (ESC O 1;5 P).
    int mods = modifiers_of(p2 != 0 ? p2 : p1);
    if (uint16_t k = letter_key(final, mods)) return k;
    switch (final) {
        case 'M': return k_key_enter;
        case 'X': return key(0x0D, '=');
        case 'j': return key(0x37, '*');
        case 'k': return key(0x4E, '+');
        case 'l': return key(0x33, ',');
        case 'm': return key(0x4A, '-');
        case 'n': return key(0x53, '.');
        case 'o': return key(0x35, '/');
        default: break;
    }
    // The keypad digits with NumLock on: the scan code is the grey key's.
    constexpr uint8_t k_keypad_scan[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B,
                                           0x4C, 0x4D, 0x47, 0x48, 0x49};
    if (final >= 'p' && final <= 'y') return key(k_keypad_scan[final - 'p'], uint8_t('0' + final - 'p'));
    return 0;
}

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// A sequence's parameter (30h-3Fh) and intermediate (20h-2Fh) bytes, and
// the final byte that ends it.
bool is_sequence_middle(uint8_t b) { return b >= 0x20 && b <= 0x3F; }
bool is_sequence_final(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

void KeyDecoder::feed(const uint8_t* bytes, size_t count, int64_t now_us) {
    if (count == 0) return;
    expire(now_us);  // what waited too long was complete before these came
    pending_.append(reinterpret_cast<const char*>(bytes), count);
    last_byte_us_ = now_us;
    decode();
}

bool KeyDecoder::next(uint16_t& keystroke, int64_t now_us) {
    expire(now_us);
    if (keys_.empty()) return false;
    keystroke = keys_.front();
    keys_.pop_front();
    return true;
}

int64_t KeyDecoder::deadline_us() const {
    return pending_.empty() ? INT64_MAX : last_byte_us_ + k_escape_timeout_us;
}

void KeyDecoder::expire(int64_t now_us) {
    // A long sequence that stopped half-way is over.
    if (now_us >= last_byte_us_ + k_escape_timeout_us) skipping_ = false;
    while (!pending_.empty() && now_us >= last_byte_us_ + k_escape_timeout_us) {
        // Esc alone, or Esc and one byte, was typed; anything longer that
        // stopped half-way is a broken sequence.
        if (uint8_t(pending_[0]) == k_esc && pending_.size() <= 2) {
            keys_.push_back(k_key_esc);
            pending_.erase(0, 1);
            decode();
        } else {
            pending_.clear();
        }
    }
}

void KeyDecoder::decode() {
    while (!pending_.empty()) {
        if (skipping_) {
            // The rest of an over-long sequence goes byte by byte, so where
            // a read ends makes no difference.
            size_t n = 0;
            while (n < pending_.size() && is_sequence_middle(uint8_t(pending_[n]))) ++n;
            pending_.erase(0, n);
            if (pending_.empty()) return;
            skipping_ = false;
            if (is_sequence_final(uint8_t(pending_[0]))) pending_.erase(0, 1);
            continue;  // anything else is decoded afresh (it may be the next Esc)
        }
        size_t used = 0;
        uint16_t keystroke = 0;
        Match m = decode_one(used, keystroke);
        if (m == Match::partial) return;
        if (m == Match::key) keys_.push_back(keystroke);
        if (m == Match::too_long) skipping_ = true;
        pending_.erase(0, used);
    }
}

KeyDecoder::Match KeyDecoder::decode_one(size_t& used, uint16_t& keystroke) const {
    const std::string& p = pending_;
    uint8_t b = uint8_t(p[0]);

    if (b == k_esc) {
        if (p.size() < 2) return Match::partial;
        char introducer = p[1];
        if (introducer != '[' && introducer != 'O') {
            used = 1;
            keystroke = k_key_esc;
            return Match::key;
        }
        size_t i = 2;
        if (introducer == '[' && p.size() > 2 && p[2] == '[') {
            // The Linux console's F1..F5: ESC [ [ A..E.
            if (p.size() < 4) return Match::partial;
            used = 4;
            char f = p[3];
            if (f >= 'A' && f <= 'E') {
                keystroke = function_key(f - 'A' + 1, 0);
                return Match::key;
            }
            return Match::dropped;
        }
        // Parameter bytes 30h-3Fh, intermediates 20h-2Fh, then one final
        // byte 40h-7Eh. Anything else ends the sequence as garbage, and is
        // itself decoded afresh (it may be the next Esc). The final must come
        // within k_max_sequence bytes of the Esc: the decision is made at
        // that byte, not at the end of whatever read holds it.
        while (i < p.size()) {
            if (i >= k_max_sequence) {
                used = i;
                return Match::too_long;
            }
            uint8_t c = uint8_t(p[i]);
            if (is_sequence_final(c)) {
                used = i + 1;
                std::string params = p.substr(2, i - 2);
                keystroke = introducer == '[' ? csi_key(char(c), params) : ss3_key(char(c), params);
                return keystroke != 0 ? Match::key : Match::dropped;
            }
            if (!is_sequence_middle(c)) {
                used = i;
                return Match::dropped;
            }
            ++i;
        }
        return Match::partial;
    }

    if (b < 0x80) {
        used = 1;
        keystroke = single_byte_key(b);
        return keystroke != 0 ? Match::key : Match::dropped;
    }

    // UTF-8 from the sysop's terminal.
    size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (length == 0) {
        used = 1;
        return Match::dropped;
    }
    char32_t cp = b & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
        if (i >= p.size()) return Match::partial;
        uint8_t c = uint8_t(p[i]);
        if (!is_continuation(c)) {
            used = i;
            return Match::dropped;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    used = length;
    bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    uint8_t pc_char = 0;
    if (overlong || !cp437_from_code_point(cp, pc_char)) return Match::dropped;
    keystroke = key(0, pc_char);
    return Match::key;
}

}  // namespace host
