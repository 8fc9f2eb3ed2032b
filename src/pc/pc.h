// What a DOS program sees of the PC: port I/O, interrupts and their vectors,
// real-mode memory, the few DOS and BIOS calls that have no register form
// here (far pointers, file handles), and the C library's file streams on
// DOS's file handles. Everything goes to the machine bound with pc::bind();
// the program folders include this header and nothing of host/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace pc {

// The register set passed to an interrupt handler. AX..DX can be used as
// words or as their halves, as on an 8086.
union WordReg {
    uint16_t x;
    struct {
        uint8_t l;
        uint8_t h;
    } b;
};

struct Registers {
    WordReg a{}, b{}, c{}, d{};
    uint16_t si = 0, di = 0, es = 0;
    bool carry = false;
    bool zero = false;

    uint16_t& ax() { return a.x; }
    uint8_t& al() { return a.b.l; }
    uint8_t& ah() { return a.b.h; }
    uint16_t& bx() { return b.x; }
    uint8_t& bl() { return b.b.l; }
    uint8_t& bh() { return b.b.h; }
    uint16_t& cx() { return c.x; }
    uint8_t& cl() { return c.b.l; }
    uint8_t& ch() { return c.b.h; }
    uint16_t& dx() { return d.x; }
    uint8_t& dl() { return d.b.l; }
    uint8_t& dh() { return d.b.h; }
};

// An interrupt vector: the far pointer of a real PC, here a handler and the
// context it was installed with. Two vectors are equal when both match, so a
// program can tell whether a vector is still its own.
using InterruptFn = void (*)(Registers& regs, void* context);
struct Vector {
    InterruptFn fn = nullptr;
    void* context = nullptr;
    bool operator==(const Vector&) const = default;
};

// Port I/O. An unmapped port reads 0xFF (0xFFFF as a word).
uint8_t inp(uint16_t port);
void outp(uint16_t port, uint8_t value);
uint16_t inpw(uint16_t port);
void outpw(uint16_t port, uint16_t value);

// CLI / STI. While disabled no hardware interrupt handler runs; a request
// raised meanwhile is delivered when interrupts are enabled again.
void disable();
void enable();

// INT n: calls the handler in the vector table with the registers.
void int86(uint8_t number, Registers& regs);
// PUSHF; CALL FAR: how a hook hands a call to the handler it replaced.
void call_vector(const Vector& vector, Registers& regs);

// The vector table itself (what DOS functions 35h and 25h read and write).
Vector dos_get_vector(uint8_t number);
void dos_set_vector(uint8_t number, Vector vector);

// Real-mode memory, segment:offset. Addresses wrap at 1 MiB; words are little-endian.
uint8_t peekb(uint16_t segment, uint16_t offset);
void pokeb(uint16_t segment, uint16_t offset, uint8_t value);
uint16_t peekw(uint16_t segment, uint16_t offset);
void pokew(uint16_t segment, uint16_t offset, uint16_t value);

// The system clock as DOS and the C library see it: calendar seconds since
// 1970 and the local time of day that goes with them.
int32_t calendar_time();
std::tm local_time(int32_t calendar_seconds);
// Seconds on a clock that setting the system clock does not move, from an
// arbitrary origin: for how long something has lasted (a call, a silence),
// where the calendar time would jump with the clock.
int32_t running_time();

// What a program that waits on the clock tells the multitasker: the
// moment, in running_time() seconds, by which its next pause (INT 15h
// 1000h) must end though no input came (a limit that falls due then).
// Several calls before a pause keep the earliest; the pause uses it up.
// Without one the pause lasts until input comes, a minute at most.
void set_wake_time(int32_t running_seconds);

// The C library's file streams as a DOS compiler's runtime has them, on
// the file handles of the machine's disk (Disk in host_link.h): the same
// calls, answers and errno as <cstdio>'s. Modes are "r", "r+" and "w", with
// or without 'b' (there is no text mode to translate here). A stream reads
// through a buffer of its own; what it writes goes to the disk at once, so
// fflush has nothing to send.
struct File;
File* fopen(const char* path, const char* mode);
int fclose(File* file);
int fgetc(File* file);
// One character back in front of the stream (EOF pushes nothing back).
int ungetc(int c, File* file);
size_t fread(void* out, size_t size, size_t count, File* file);
size_t fwrite(const void* bytes, size_t size, size_t count, File* file);
int fputs(const char* text, File* file);
int fprintf(File* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int fflush(File* file);
int ferror(File* file);
int feof(File* file);
// The streams on handles 1 and 2 (stdout and stderr of the C library).
File* standard_output();
File* standard_error();

// DOS file sharing on an open stream: lock the whole file (shared or
// exclusive; a lock another program holds may be refused at once with
// errno EWOULDBLOCK, as a DOS lock violation is, and is tried again), unlock
// it, and commit it to the disk (function 68h). Each returns 0 on success.
int dos_lock_file(File* file, bool exclusive);
int dos_unlock_file(File* file);
int dos_commit_file(File* file);
// The whole file at once in the place of the old one (see Disk::replace_file),
// and whether an open file is still the one a path names.
int dos_replace_file(const char* path, const void* bytes, size_t size, bool only_if_missing);
bool dos_same_file(File* file, const char* path);

// What a path names, as function 43h (get attributes) finds it: nothing
// (the reason, an errno value, in *reason when given), a file, a folder, or
// something else (a FIFO, a device). With follow_links false a symbolic
// link is itself a thing, even when what it names is gone.
enum class PathKind { missing, file, folder, other };
PathKind dos_path_kind(const char* path, bool follow_links = true, int* reason = nullptr);
// Functions 4Eh and 4Fh (find first, find next) over one folder: calls
// each(name, context) for every entry but "." and "..", in the order the
// folder lists them. Returns 0, or an errno value when the folder cannot be read.
int dos_list_folder(const char* folder, void (*each)(const char* name, void* context), void* context);

// EXEC of the command interpreter (function 4Bh): runs program with the
// command tail and waits until it ends. Returns its exit code, or -1 when it
// could not be started.
int dos_exec(const char* program, const char* command_tail);

// Terminate with a return code (function 4Ch). DOS receives the low 8 bits.
[[noreturn]] void dos_exit(int code);

// The DOS calls that take a far pointer in DS:DX or DS:SI. Each goes through
// INT 21h like its register form would, the pointer travelling beside the
// registers.
// Function 09h: writes text up to (not including) its '$' to the console device.
void dos_print_string(const char* text);
// Function 47h for the default drive: the current directory from the root,
// without drive letter or leading backslash ("BBS\DOORS"; "" at the root).
// Returns 0, or a DOS error code when it does not fit in size bytes with its NUL.
int dos_get_current_directory(char* out, int size);
// Function 3Bh: changes the current directory ("C:\BBS", "\BBS", "DOORS",
// '\' or '/' between the parts). Returns 0, or 3 (path not found).
int dos_change_directory(const char* path);

}  // namespace pc
