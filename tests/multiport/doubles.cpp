// The port interface's selector, which the opens set; the dispatch that
// reads it lives elsewhere.
#include "comm/com.h"

int16_t com_selected = 0;
