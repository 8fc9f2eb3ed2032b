// The door's records as the program finds them at load: the configuration
// and the caller record empty, the local colour yellow on black until
// DOOR.SYS says otherwise.
#include "door/door.h"

DoorConfig door_config{};
DoorInfo door_info{.bbs_color = 14};
char work_buffer[k_work_buffer_size];
