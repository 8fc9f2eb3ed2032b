// Binds the virtual PC to this Linux host and runs the door's entry flow.
#pragma once

namespace host {
int run_door(int argc, char** argv);
}
