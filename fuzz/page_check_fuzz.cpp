// The page check at line feeds, at a page length (0, non-stop, among them),
// caller keys and sysop keys the input chooses (typeahead_checks.h): it
// takes a caller's key only when it is a stop key at the head of the line,
// and serves the sysop's keys from the PC keyboard alone.
#include <cstdint>

#include "fuzz_check.h"
#include "typeahead_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputChoices choose(data, size);
    robustness::check_page_check(choose, int(size < 1000 ? size : 1000));
    return 0;
}
