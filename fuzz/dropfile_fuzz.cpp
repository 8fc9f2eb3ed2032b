// DOOR.SYS, any bytes at all. The file is always read (result 0), with
// nothing said on standard error; every text field ends inside its field,
// within its character limit, with no line end, CR or end-of-file mark (and
// no blank in a word); the caller's names hold no control byte or DEL; the
// first name is a capitalised word; the flags are 0 or 1; the shared
// scratch text stays terminated. CR LF, lone LF and stray CRs read alike, bytes after
// Ctrl-Z are not read, and a lower-case door.sys gives the same record.
#include <cstdint>
#include <cstring>
#include <string>

#include "door/door.h"
#include "file_doubles.h"
#include "file_run.h"
#include "fuzz_check.h"

namespace {

struct World {
    robustness::BoundMachine pc;
    robustness::TempDir dir;
    fuzz::Captured err{STDERR_FILENO};
};

World& world() {
    static World* w = new World;
    return *w;
}

struct Record {
    DoorInfo info;
    char scratch[k_work_buffer_size];
};

Record read(const std::string& bytes, const char* file_name) {
    World& w = world();
    std::filesystem::remove(w.dir.path() / "DOOR.SYS");
    std::filesystem::remove(w.dir.path() / "door.sys");
    w.dir.write(file_name, bytes);
    robustness::reset_records();
    // Padding too, so two records compare byte for byte.
    std::memset(&door_info, 0, sizeof door_info);
    door_info.bbs_color = 14;
    std::snprintf(door_config.bbs_dir, sizeof door_config.bbs_dir, "%s", w.dir.path().c_str());
    w.err.begin();
    const int result = door_read_dropfile();
    const std::string said = w.err.end();
    FUZZ_CHECK(result == 0, "a file that is there is read: " + std::to_string(result));
    FUZZ_CHECK(said.empty(), "said: " + fuzz::shown(said));
    Record r;
    std::memcpy(&r.info, &door_info, sizeof r.info);
    std::memcpy(r.scratch, work_buffer, sizeof r.scratch);
    return r;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// What the caller's name may hold: it is shown on other callers' screens.
template <size_t N>
void check_showable(const char (&field)[N], const char* name) {
    for (size_t i = 0; i < N && field[i] != '\0'; ++i) {
        const uint8_t c = uint8_t(field[i]);
        FUZZ_CHECK(c >= 0x20 && c != 0x7F, std::string(name) + ": " + fuzz::shown(std::string(field, strnlen(field, N))));
    }
}

template <size_t N>
void check_text(const char (&field)[N], const char* name, size_t max, bool word) {
    const size_t n = strnlen(field, N);
    FUZZ_CHECK(n < N, std::string(name) + " runs past its field");
    FUZZ_CHECK(n <= max, std::string(name) + " holds " + std::to_string(n) + " characters");
    for (size_t i = 0; i < n; ++i) {
        const char c = field[i];
        FUZZ_CHECK(c != '\n' && c != '\r' && c != '\x1a', std::string(name) + ": " + fuzz::shown(std::string(field, n)));
        if (word) FUZZ_CHECK(!blank(c), std::string(name) + " holds a blank: " + fuzz::shown(std::string(field, n)));
    }
}

void check_sound(const DoorInfo& d) {
    check_text(d.user_name, "user_name", 32, false);
    check_text(d.first_name, "first_name", sizeof d.first_name - 1, true);
    check_text(d.city, "city", 30, false);
    check_text(d.home_phone, "home_phone", sizeof d.home_phone - 1, false);
    check_text(d.work_phone, "work_phone", sizeof d.work_phone - 1, false);
    check_text(d.password, "password", 20, false);
    check_text(d.last_call_date, "last_call_date", sizeof d.last_call_date - 1, true);
    check_text(d.expiration_date, "expiration_date", sizeof d.expiration_date - 1, true);
    check_text(d.sysop_name, "sysop_name", sizeof d.sysop_name - 1, true);
    check_showable(d.user_name, "user_name");
    check_showable(d.first_name, "first_name");
    FUZZ_CHECK(strnlen(work_buffer, sizeof work_buffer) < sizeof work_buffer, "work_buffer runs past its end");
    // The first word of the name, lower case behind its first letter.
    FUZZ_CHECK(!(d.first_name[0] >= 'a' && d.first_name[0] <= 'z'), fuzz::shown(d.first_name));
    for (size_t i = 1; d.first_name[i] != '\0'; ++i) {
        FUZZ_CHECK(!(d.first_name[i] >= 'A' && d.first_name[i] <= 'Z'), fuzz::shown(d.first_name));
    }
    FUZZ_CHECK(d.local_mode == 0 || d.local_mode == 1, std::to_string(d.local_mode));
    FUZZ_CHECK(d.ansi == 0 || d.ansi == 1, std::to_string(d.ansi));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const Record r = read(bytes, "DOOR.SYS");
    check_sound(r.info);
    const Record plain = read(fuzz::without_carriage_returns(bytes), "door.sys");
    FUZZ_CHECK(std::memcmp(&r.info, &plain.info, sizeof r.info) == 0 &&
                   std::memcmp(r.scratch, plain.scratch, sizeof r.scratch) == 0,
               "CRs taken out or a lower-case door.sys read differently");
    return 0;
}
