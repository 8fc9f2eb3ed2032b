// The multiport driver against the adapter model, on scripts the input
// chooses: bytes arriving on the line, the adapter's steps, reads, peeks and
// purges (typeahead_checks.h). What the driver hands over is always the
// line's bytes in order, each at most once, and a purge never brings old
// input back.
#include <cstdint>

#include "fuzz_check.h"
#include "typeahead_checks.h"

int16_t com_selected = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputChoices choose(data, size);
    robustness::check_multiport_purges(choose, int(size < 2000 ? size : 2000));
    return 0;
}
