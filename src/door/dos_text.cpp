#include "door/dos_text.h"

#include <cerrno>
#include <cstring>
#include <type_traits>

#include "pc/pc.h"

namespace {

constexpr int k_ctrl_z = 0x1A;  // DOS text mode: end of file
constexpr int k_cr = '\r';
constexpr int k_lf = '\n';

// The C library's white space in the "C" locale.
bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int digit_value(int c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v < base ? v : -1;
}

// The formatted reads work on a file or on a text in memory. Each source
// can push back the one character it handed out last, as ungetc can.
struct FileSource {
    pc::File* file;
    int get() { return door_text_getc(file); }
    void unget(int c) {
        if (c != EOF) pc::ungetc(c, file);
    }
};

struct TextSource {
    const char* p;
    int get() { return *p != '\0' ? static_cast<unsigned char>(*p++) : EOF; }
    void unget(int c) {
        if (c != EOF) --p;
    }
};

template <class Source>
int skip_space(Source& s) {
    int c;
    do c = s.get();
    while (c != EOF && is_space(c));
    return c;
}

// %d, %u, %x: an optional sign, digits, wrapping modulo 2^32 as the
// conversion does; the caller narrows to the field's width.
template <class Source>
int scan_number(Source& s, int base, uint32_t& value) {
    int c = skip_space(s);
    if (c == EOF) return EOF;
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = s.get();
    }
    bool any = false;
    if (base == 16 && c == '0') {
        any = true;
        c = s.get();
        if (c == 'x' || c == 'X') c = s.get();
    }
    uint32_t acc = 0;
    for (int d; (d = digit_value(c, base)) >= 0; c = s.get()) {
        acc = acc * uint32_t(base) + uint32_t(d);
        any = true;
    }
    s.unget(c);
    if (!any) return 0;
    value = negative ? uint32_t(0) - acc : acc;
    return 1;
}

}  // namespace

pc::File* door_text_open(const char* path, const char** why) {
    const char* unused = nullptr;
    if (why == nullptr) why = &unused;
    int reason = ENOENT;
    pc::PathKind kind = pc::dos_path_kind(path, true, &reason);
    if (kind == pc::PathKind::missing) {
        *why = std::strerror(reason);
        return nullptr;
    }
    if (kind != pc::PathKind::file) {
        *why = kind == pc::PathKind::folder ? "it is a folder" : "it is not a regular file (a FIFO or a device)";
        return nullptr;
    }
    pc::File* file = pc::fopen(path, "r");
    if (file == nullptr) {
        *why = std::strerror(errno);
        return nullptr;
    }
    // A folder, or a file the system will not hand out, fails on the first
    // read rather than on the open.
    int c = pc::fgetc(file);
    if (c == EOF && pc::ferror(file)) {
        *why = std::strerror(errno);
        pc::fclose(file);
        return nullptr;
    }
    if (c != EOF) pc::ungetc(c, file);
    return file;
}

int door_text_getc(pc::File* file) {
    for (;;) {
        int c = pc::fgetc(file);
        if (c == k_ctrl_z) {
            // Left in the stream, so every later read ends here too.
            pc::ungetc(c, file);
            return EOF;
        }
        if (c != k_cr) return c;
        int next = pc::fgetc(file);
        if (next == k_lf) return k_lf;
        // A CR without its LF is dropped; what follows is read normally.
        if (next == EOF) return EOF;
        pc::ungetc(next, file);
    }
}

int door_text_word(pc::File* file, char* out, int size) {
    FileSource s{file};
    int c = skip_space(s);
    if (c == EOF) return EOF;
    int n = 0;
    for (; c != EOF && !is_space(c); c = s.get()) {
        if (n < size - 1) out[n++] = char(c);
    }
    s.unget(c);
    if (size > 0) out[n] = '\0';
    return 1;
}

namespace {

// A formatted number read into a field of type T, in the given base; the
// field keeps its value when no number is there, as with fscanf.
template <typename T>
int read_number(pc::File* file, int base, T& out) {
    FileSource s{file};
    uint32_t v = 0;
    int r = scan_number(s, base, v);
    if (r == 1) out = T(std::make_unsigned_t<T>(v));
    return r;
}

}  // namespace

int door_text_int16(pc::File* file, int16_t& out) { return read_number(file, 10, out); }
int door_text_int32(pc::File* file, int32_t& out) { return read_number(file, 10, out); }
int door_text_uint16(pc::File* file, uint16_t& out) { return read_number(file, 10, out); }
int door_text_hex16(pc::File* file, uint16_t& out) { return read_number(file, 16, out); }

int door_text_parse_uint16(const char* text, uint16_t& out) {
    TextSource s{text};
    uint32_t v = 0;
    int r = scan_number(s, 10, v);
    if (r == 1) out = uint16_t(v);
    return r;
}

int door_text_parse_int32(const char* text, int32_t& out) {
    TextSource s{text};
    uint32_t v = 0;
    int r = scan_number(s, 10, v);
    if (r == 1) out = int32_t(v);
    return r;
}

int door_text_line(pc::File* file, char* buffer, int n) {
    if (n <= 0) return -1;
    int count = 0;
    bool at_end = false;
    while (count < n - 1) {
        int c = door_text_getc(file);
        if (c == EOF) {
            at_end = true;
            break;
        }
        buffer[count++] = char(c);
        if (c == k_lf) break;
    }
    if (count == 0 && at_end) return -1;
    buffer[count] = '\0';
    return count;
}

int door_text_rest(pc::File* file, char* scratch, int n) { return door_text_line(file, scratch, n); }

void door_text_skip_line(pc::File* file) {
    int c;
    do c = door_text_getc(file);
    while (c != EOF && c != k_lf);
}
