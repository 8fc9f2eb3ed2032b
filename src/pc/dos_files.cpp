// The C library's file streams on DOS file handles, and the DOS file calls
// of pc.h: all of them reach the files through the machine's disk. A
// machine built without a disk has one with nothing on it.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "pc/machine.h"

namespace pc {

// One open stream. Only reads go through the buffer; writes pass straight to the disk. The
// standard streams below are initialised by position, so handle, readable and writable must stay
// the first three fields, in this order.
struct File {
    int handle = -1;
    bool readable = false;
    bool writable = false;
    // Set only by a read that returns no bytes, and cleared by ungetc; failed, once set, stays set
    // for the life of the stream.
    bool at_end = false;
    bool failed = false;
    // A character ungetc put back in front of the buffer.
    int pushed = EOF;
    // What the last read took from the disk, and how much of it is used.
    static constexpr size_t k_buffer_size = 512;
    uint8_t buffer[k_buffer_size];
    // The unread bytes are buffer[used] up to buffer[filled - 1]; used == filled means a new read
    // is due.
    size_t used = 0;
    size_t filled = 0;
};

namespace {

// Looked up afresh on each call: the bound machine's disk, or else the one given to bind_disk.
// With neither bound, the program aborts.
Disk& disk() { return bound_disk(); }

// Static objects, not made by fopen, so fclose must never delete them.
File g_standard_output{Disk::k_standard_output, false, true};
File g_standard_error{Disk::k_standard_error, false, true};

// Compares addresses, not handles: only these two objects count as standard streams.
bool standard(const File* file) { return file == &g_standard_output || file == &g_standard_error; }

// A PC without a drive: nothing is there, and nothing can be made.
class NoDisk : public Disk {
public:
    int open(const char*, Access) override { return fail(); }
    long read(int, void*, size_t) override { return fail(); }
    long write(int handle, const void*, size_t count) override {
        // Claims the whole count for standard output and error and drops the bytes. Any smaller
        // answer would make write_bytes mark the stream as failed.
        return handle == k_standard_output || handle == k_standard_error ? long(count) : fail();
    }
    int close(int) override { return fail(); }
    int lock(int, bool) override { return fail(); }
    int unlock(int) override { return fail(); }
    int commit(int) override { return fail(); }
    bool same_file(int, const char*) override { return false; }
    int replace_file(const char*, const void*, size_t, bool) override { return fail(); }
    PathKind path_kind(const char*, bool, int* reason) override {
        if (reason != nullptr) *reason = ENOENT;
        return PathKind::missing;
    }
    // Hands back the errno value itself, not -1, as Disk::list_folder promises.
    int list_folder(const char*, void (*)(const char*, void*), void*) override { return ENOENT; }
    std::string working_folder() override { return "/"; }
    int change_folder(const char*) override { return fail(); }

private:
    static int fail() {
        errno = ENOENT;
        return -1;
    }
};

// "r", "r+" or "w", each with or without 'b' ("rb+" as well as "r+b").
bool parse_mode(const char* mode, Disk::Access& access) {
    if (mode == nullptr) return false;
    std::string m;
    // Drops each 'b' wherever it stands, so "rb+" and "r+b" both become "r+". Anything else, such
    // as "a" or "w+", is refused and access is left as it was.
    for (const char* p = mode; *p != '\0'; ++p)
        if (*p != 'b') m += *p;
    if (m == "r") access = Disk::Access::read;
    else if (m == "r+") access = Disk::Access::read_write;
    else if (m == "w") access = Disk::Access::create;
    else return false;
    return true;
}

// Fills the buffer when it is used up; false at the end or on an error.
bool refill(File* file) {
    // Unread bytes must be used first: a read here would overwrite them.
    if (file->used < file->filled) return true;
    if (!file->readable) {
        file->failed = true;
        errno = EBADF;
        return false;
    }
    long got = disk().read(file->handle, file->buffer, File::k_buffer_size);
    if (got < 0) {
        file->failed = true;
        return false;
    }
    file->used = 0;
    file->filled = size_t(got);
    // Only a read of zero bytes means the end; a short one, say 100 of 512, just fills less of the
    // buffer.
    if (got == 0) file->at_end = true;
    return got > 0;
}

size_t write_bytes(File* file, const void* bytes, size_t count) {
    // Comes before the writable check, so an empty write does not mark a read-only stream as
    // failed.
    if (count == 0) return 0;
    if (!file->writable) {
        file->failed = true;
        errno = EBADF;
        return 0;
    }
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (done < count) {
        long n = disk().write(file->handle, p + done, count - done);
        // Zero counts as a failure too, or the loop would never end. A short write is not one: the
        // loop goes on with the rest, and the caller learns how many bytes got out.
        if (n <= 0) {
            file->failed = true;
            break;
        }
        done += size_t(n);
    }
    return done;
}

int write_formatted(File* file, const char* format, va_list args) {
    va_list again;
    // The first vsnprintf uses up args, so a second pass over long text needs its own copy.
    va_copy(again, args);
    char small[256];
    int length = std::vsnprintf(small, sizeof small, format, args);
    if (length < 0) {
        va_end(again);
        return length;
    }
    std::string text;
    const char* out = small;
    // The length leaves out the closing zero: 255 characters still fit in small, 256 do not and
    // are formatted again into a string of 257 bytes.
    if (size_t(length) >= sizeof small) {
        text.resize(size_t(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        out = text.c_str();
    }
    va_end(again);
    return write_bytes(file, out, size_t(length)) == size_t(length) ? length : -1;
}

}  // namespace

Disk& no_disk() {
    // Made on first use and shared by every machine that was given no disk.
    static NoDisk disk;
    return disk;
}

// A bad mode is refused before the disk is touched, so "w" alone can empty a file. The caller owns
// the result until fclose.
File* fopen(const char* path, const char* mode) {
    Disk::Access access{};
    if (!parse_mode(mode, access)) {
        errno = EINVAL;
        return nullptr;
    }
    int handle = disk().open(path, access);
    if (handle < 0) return nullptr;
    File* file = new File;
    file->handle = handle;
    file->readable = access != Disk::Access::create;
    file->writable = access != Disk::Access::read;
    return file;
}

// The File is deleted even when the disk reports a failed close, so the pointer must not be used
// again after EOF either.
int fclose(File* file) {
    if (file == nullptr || standard(file)) return 0;
    int result = disk().close(file->handle);
    delete file;
    return result == 0 ? 0 : EOF;
}

int fgetc(File* file) {
    if (file->pushed != EOF) {
        int c = file->pushed;
        file->pushed = EOF;
        return c;
    }
    if (!refill(file)) return EOF;
    // The buffer is unsigned, so byte FFh comes back as 255 and cannot be taken for EOF.
    return file->buffer[file->used++];
}

int ungetc(int c, File* file) {
    // There is room for one character: a second ungetc before the next read is refused and the
    // first one kept.
    if (c == EOF || file->pushed != EOF) return EOF;
    file->pushed = static_cast<unsigned char>(c);
    // There is something to read again, so feof must not report the end.
    file->at_end = false;
    return file->pushed;
}

size_t fread(void* out, size_t size, size_t count, File* file) {
    if (size == 0 || count == 0) return 0;
    uint8_t* p = static_cast<uint8_t*>(out);
    size_t want = size * count;
    size_t got = 0;
    // The put-back character comes before the buffer; taking it through fgetc also empties its
    // slot.
    if (file->pushed != EOF) p[got++] = uint8_t(fgetc(file));
    // Wanting 700 bytes with full reads, the first round copies 512 and the second 188, leaving
    // 324 in the buffer for the next call.
    while (got < want && refill(file)) {
        size_t n = std::min(want - got, file->filled - file->used);
        std::memcpy(p + got, file->buffer + file->used, n);
        file->used += n;
        got += n;
    }
    // Counts whole items only: 10 bytes of 4-byte items give 2, though the odd 2 bytes are in out
    // and gone from the stream.
    return got / size;
}

size_t fwrite(const void* bytes, size_t size, size_t count, File* file) {
    if (size == 0 || count == 0) return 0;
    return write_bytes(file, bytes, size * count) / size;
}

int fputs(const char* text, File* file) {
    size_t length = std::strlen(text);
    return write_bytes(file, text, length) == length ? 0 : EOF;
}

int fprintf(File* file, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int r = write_formatted(file, format, args);
    va_end(args);
    return r;
}

int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int r = write_formatted(&g_standard_output, format, args);
    va_end(args);
    return r;
}

// Nothing to do: write_bytes holds no output back.
int fflush(File*) { return 0; }
int ferror(File* file) { return file->failed ? 1 : 0; }
int feof(File* file) { return file->at_end ? 1 : 0; }
File* standard_output() { return &g_standard_output; }
File* standard_error() { return &g_standard_error; }

int dos_lock_file(File* file, bool exclusive) { return disk().lock(file->handle, exclusive); }
int dos_unlock_file(File* file) { return disk().unlock(file->handle); }
// No stream bytes need writing out first, since writes are not buffered here.
int dos_commit_file(File* file) { return disk().commit(file->handle); }
// Works by path, not by stream: a File opened earlier keeps its own handle, and dos_same_file
// tells whether the path still leads to it.
int dos_replace_file(const char* path, const void* bytes, size_t size, bool only_if_missing) {
    return disk().replace_file(path, bytes, size, only_if_missing);
}
bool dos_same_file(File* file, const char* path) { return disk().same_file(file->handle, path); }

PathKind dos_path_kind(const char* path, bool follow_links, int* reason) {
    return disk().path_kind(path, follow_links, reason);
}

int dos_list_folder(const char* folder, void (*each)(const char* name, void* context), void* context) {
    return disk().list_folder(folder, each, context);
}

}  // namespace pc
