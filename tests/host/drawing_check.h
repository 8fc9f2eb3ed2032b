// What a sysop's terminal may be sent while the door draws on it: cursor
// positions (CUP), colours (SGR), the cursor shown or hidden, and printable
// characters as UTF-8, nothing else (no other sequence, no control byte, no
// C1 control, no broken UTF-8). Anything a program in the shell or a peer
// at a socket sent that reached the terminal as bytes fails this.
#pragma once

#include <string>
#include <string_view>

namespace test {

// True when bytes hold only drawing; else false, and why names the first
// thing that is not, with where it is.
inline bool only_drawing(std::string_view bytes, std::string& why) {
    auto fail = [&](size_t at, const char* what) {
        why = std::string(what) + " at byte " + std::to_string(at);
        return false;
    };
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b == 0x1B) {
            if (i + 1 >= bytes.size() || bytes[i + 1] != '[') return fail(i, "an escape that is no CSI");
            size_t j = i + 2;
            bool private_mode = j < bytes.size() && bytes[j] == '?';
            if (private_mode) ++j;
            while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) ++j;
            if (j >= bytes.size()) return fail(i, "a CSI cut short");
            std::string_view params = bytes.substr(i + 2, j - i - 2);
            char final = bytes[j];
            bool ok = private_mode ? (params == "?25" && (final == 'h' || final == 'l'))
                                   : (final == 'H' || final == 'm');
            if (!ok) return fail(i, "a sequence the renderer never sends");
            i = j + 1;
            continue;
        }
        if (b < 0x20 || b == 0x7F) return fail(i, "a control byte");
        if (b < 0x80) {
            ++i;
            continue;
        }
        int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
        if (more < 0 || i + size_t(more) >= bytes.size()) return fail(i, "broken UTF-8");
        char32_t cp = b & (0x3F >> more);
        for (int k = 1; k <= more; ++k) {
            unsigned char c = static_cast<unsigned char>(bytes[i + size_t(k)]);
            if ((c & 0xC0) != 0x80) return fail(i, "broken UTF-8");
            cp = cp << 6 | (c & 0x3F);
        }
        if (cp >= 0x80 && cp < 0xA0) return fail(i, "a C1 control");
        i += size_t(more) + 1;
    }
    return true;
}

}  // namespace test
