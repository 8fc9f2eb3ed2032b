// The door globals the local console reads, owned elsewhere in the program.
#include "console/local.h"
#include "door/door.h"

DoorInfo door_info{};
uint8_t route_mode = 0;
uint8_t status_drawing = 0;
