// The key source and the keyboard below the page check, for its robustness
// test and fuzz target: door_get_key takes the caller's byte first, as the
// real one does, else the PC keyboard's key; door_get_local_key only the
// latter; com_peek looks at the keyboard first.
#include "typeahead_checks.h"

#include "comm/com.h"
#include "console/local.h"
#include "door/door.h"
#include "sysop/sysop.h"

uint8_t door_exiting = 0;

namespace robustness {
PageCheckKeys page_keys;
}

using robustness::page_keys;

int local_key_waiting() { return page_keys.local.empty() ? 0 : page_keys.local.front(); }

KeyCode door_get_local_key() {
    if (page_keys.local.empty()) return 0;
    uint16_t key = page_keys.local.front();
    page_keys.local.pop_front();
    return KeyCode(key & 0xFF);
}

KeyCode door_get_key() {
    if (page_keys.caller.empty()) return door_get_local_key();
    uint8_t b = page_keys.caller.front();
    page_keys.caller.pop_front();
    page_keys.caller_taken += char(b);
    return KeyCode(b);
}

int com_peek() {
    if (!page_keys.local.empty()) return page_keys.local.front() & 0xFF;
    return page_keys.caller.empty() ? 0 : page_keys.caller.front();
}

void door_check_time() {}
