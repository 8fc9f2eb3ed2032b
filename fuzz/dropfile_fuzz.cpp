// The drop files, any bytes at all, each read as DOOR.SYS, DOOR32.SYS,
// CHAIN.TXT and DORINFO1.DEF. DOOR.SYS, CHAIN.TXT and DORINFO1.DEF are always
// read (result 0); a DOOR32.SYS is read or refused with its reason (result
// 1), which names a line; nothing is said on standard error. Whatever the
// file, every text field ends inside its field, within its character limit,
// with no line end, CR or end-of-file mark (and no blank in a word); the
// caller's names hold no control byte or DEL; the first name is a
// capitalised word; the flags are 0 or 1; the shared scratch text stays
// terminated. CR LF, lone LF and stray CRs read alike, bytes after Ctrl-Z
// are not read, and a lower-case name gives the same record.
#include <cctype>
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
    int result;
    DoorInfo info;
    char scratch[k_work_buffer_size];
};

constexpr const char* k_names[] = {"DOOR.SYS", "DOOR32.SYS", "CHAIN.TXT", "DORINFO1.DEF"};

Record read(const std::string& bytes, const std::string& file_name) {
    World& w = world();
    for (const char* name : k_names) {
        std::string lower = name;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        std::filesystem::remove(w.dir.path() / name);
        std::filesystem::remove(w.dir.path() / lower);
    }
    w.dir.write(file_name, bytes);
    support::reset_records();
    // Padding too, so two records compare byte for byte.
    std::memset(&door_info, 0, sizeof door_info);
    door_info.bbs_color = 14;
    std::snprintf(door_config.bbs_dir, sizeof door_config.bbs_dir, "%s", w.dir.path().c_str());
    w.err.begin();
    Record r;
    r.result = door_read_dropfile();
    const std::string said = w.err.end();
    const bool may_refuse = door_dropfile_kind == DropFileKind::door32_sys;
    FUZZ_CHECK(r.result == 0 || (may_refuse && r.result == 1), file_name + " is read: " + std::to_string(r.result));
    if (r.result == 1)
        FUZZ_CHECK(std::strstr(door_dropfile_error, "line ") != nullptr, std::string("reason: ") + door_dropfile_error);
    FUZZ_CHECK(said.empty(), "said: " + fuzz::shown(said));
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
    for (const char* name : k_names) {
        const Record r = read(bytes, name);
        check_sound_record(r.info);
        check_showable(r.info.user_name, "user_name");
        check_showable(r.info.first_name, "first_name");
        std::string lower = name;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        const Record plain = read(fuzz::without_carriage_returns(bytes), lower);
        FUZZ_CHECK(r.result == plain.result && std::memcmp(&r.info, &plain.info, sizeof r.info) == 0 &&
                       std::memcmp(r.scratch, plain.scratch, sizeof r.scratch) == 0,
                   std::string("CRs taken out or a lower-case name read differently: ") + name);
    }
    return 0;
}
