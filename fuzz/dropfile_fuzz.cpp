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
#include "dropfile_checks.h"
#include "file_doubles.h"
#include "file_run.h"
#include "fuzz_check.h"

namespace {

using robustness::dropfile::check_sound_record;

struct World {
    support::BoundMachine pc;
    support::TempDir dir;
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
    support::reset_records();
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

// Beyond the record's soundness: what the caller's names may hold, since
// they are shown on other callers' screens.
template <size_t N>
void check_showable(const char (&field)[N], const char* name) {
    for (size_t i = 0; i < N && field[i] != '\0'; ++i) {
        const uint8_t c = uint8_t(field[i]);
        FUZZ_CHECK(c >= 0x20 && c != 0x7F, std::string(name) + ": " + fuzz::shown(std::string(field, strnlen(field, N))));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const Record r = read(bytes, "DOOR.SYS");
    check_sound_record(r.info);
    check_showable(r.info.user_name, "user_name");
    check_showable(r.info.first_name, "first_name");
    const Record plain = read(fuzz::without_carriage_returns(bytes), "door.sys");
    FUZZ_CHECK(std::memcmp(&r.info, &plain.info, sizeof r.info) == 0 &&
                   std::memcmp(r.scratch, plain.scratch, sizeof r.scratch) == 0,
               "CRs taken out or a lower-case door.sys read differently");
    return 0;
}
