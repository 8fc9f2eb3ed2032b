// What the doubles of the door's output and exit saw, and helpers shared by
// the tests of this folder: a temporary folder and a bound virtual PC.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/linux_disk.h"
#include "pc/machine.h"
#include "support/fake_host.h"

namespace bbs_test {

// One entry per call: "color:<seq>", "print:<text>", "message:<text>|bell|newline".
extern std::vector<std::string> output;

// Puts door_config, door_info, work_buffer, chat_active and the output log
// back to their state at program load.
void reset_records();

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Writes bytes to a file in the folder (sub folders are created).
    std::filesystem::path write(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path path_;
};

// A virtual PC on fake host parts, bound for the program's calls.
struct BoundMachine {
    fake::Clock clock;
    fake::System system;
    host::LinuxDisk disk;  // the test's scratch folders on the real disk
    pc::Machine machine{clock, system, nullptr, &disk};
    BoundMachine() { pc::bind(&machine); }
    ~BoundMachine() { pc::bind(nullptr); }
};

}  // namespace bbs_test
