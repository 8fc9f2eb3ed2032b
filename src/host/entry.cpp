#include "host/entry.h"

#include "game/game.h"

namespace host {
int run_door(int argc, char** argv) {
    roamnik_main(argc, argv);
}
}  // namespace host
