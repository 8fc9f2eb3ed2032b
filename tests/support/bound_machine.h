// A virtual PC on fake host parts and the real disk (the tests' scratch
// folders), bound for the program's calls while it lives.
#pragma once

#include "host/linux_disk.h"
#include "pc/machine.h"
#include "support/fake_host.h"

namespace support {

struct BoundMachine {
    fake::Clock clock;  // Tue 22 Dec 2026
    fake::System system;
    host::LinuxDisk disk;
    pc::Machine machine{clock, system, nullptr, &disk};
    BoundMachine() { pc::bind(&machine); }
    ~BoundMachine() { pc::bind(nullptr); }
    BoundMachine(const BoundMachine&) = delete;
    BoundMachine& operator=(const BoundMachine&) = delete;
};

}  // namespace support
