// The checks that the robustness tests and the fuzz targets share report a
// broken property here, and each kind of executable says what that does: a
// robustness test fails and carries on (property_failure.cpp), a fuzz target
// prints it and aborts, so libFuzzer keeps the input as a crash
// (fuzz/property_abort.cpp).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace robustness {

void property_broken(const char* file, int line, const char* what, const std::string& detail);

// A string of bytes as C escapes, for the messages.
inline std::string shown(const std::string& bytes, size_t most = 200) {
    std::string s;
    for (size_t i = 0; i < bytes.size() && i < most; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            s += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    }
    if (bytes.size() > most) s += "...";
    return s;
}

}  // namespace robustness

// The detail is spelled out only when the property is broken.
#define PROPERTY_CHECK(cond, detail)                                                  \
    do {                                                                              \
        if (!(cond)) ::robustness::property_broken(__FILE__, __LINE__, #cond, (detail)); \
    } while (0)
