// The entry: binds the virtual PC to this Linux host, then runs the door.
#include "host/entry.h"

int main(int argc, char** argv) { return host::run_door(argc, argv); }
