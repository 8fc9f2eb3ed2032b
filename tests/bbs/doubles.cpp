// Doubles of the door output, the exit and the shared records, linked only
// into this folder's tests.
#include "bbs/doubles.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "door/door.h"
#include "pc/pc.h"
#include "sysop/sysop.h"

// Replaces the door's output and exit for the tests: an output call appends one tagged string to a
// shared log, so a test can compare texts and their order. The global records live here too, and
// reset_records puts them and the log back between cases. TempDir supplies real files on disk.
DoorConfig door_config{};
DoorInfo door_info{.bbs_color = 14};
char work_buffer[k_work_buffer_size];
uint8_t chat_active = 0;

namespace bbs_test {

std::vector<std::string> output;

void reset_records() {
    door_config = DoorConfig{};
    door_info = DoorInfo{};
    // DoorInfo{} alone need not give the 14 set at load.
    door_info.bbs_color = 14;
    std::memset(work_buffer, 0, sizeof work_buffer);
    chat_active = 0;
    output.clear();
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "roamnik_bbs_XXXXXX").string();
    // mkdtemp fills in the X's in place, so it needs the string's own writable buffer.
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    path_ = made;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& bytes) const {
    std::filesystem::path p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
}

}  // namespace bbs_test

void door_color(const char* sequence) { bbs_test::output.push_back(std::string("color:") + sequence); }

void door_print(const char* text) { bbs_test::output.push_back(std::string("print:") + text); }

void door_message(const char* text, uint8_t bell, uint8_t newline) {
    bbs_test::output.push_back(std::string("message:") + text + "|" + std::to_string(bell) + "|" +
                               std::to_string(newline));
}

uint8_t door_exiting = 0;
void door_exit(int16_t code) { pc::dos_exit(code); }
