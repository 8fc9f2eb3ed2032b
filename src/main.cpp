// The entry: the sysop's options are carried out on their own; anything
// else binds the virtual PC to this Linux host and runs the door.
#include "commands/command_line.h"
#include "host/entry.h"
#include "host/line/line.h"

int main(int argc, char** argv) {
    host::hold_standard_descriptors();
    if (std::optional<int> code = commands::run_command_line(argc, argv)) return *code;
    return host::run_door(argc, argv);
}
