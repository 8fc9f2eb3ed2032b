// The door's exit as a double: the bound machine's exit, which a test's
// fake system turns into an exception carrying the code.
#include "door/door.h"
#include "pc/pc.h"

uint8_t door_exiting = 0;
void door_exit(int16_t code) { pc::dos_exit(code); }
