// Seeded scripts for the checks of typeahead_checks.h: the multiport
// driver's reads, peeks and purges against the adapter model with bytes
// arriving between them, and line feeds through the page check with caller
// and sysop keys arriving between them, at page lengths 0 and up.
#include <gtest/gtest.h>

#include <string>

#include "fuzz.h"
#include "typeahead_checks.h"

int16_t com_selected = 0;

namespace {

using robustness::Fuzz;

TEST(TypeAheadRobustness, MultiportPurgesNeverBringInputBack) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Fuzz f(seed);
        robustness::check_multiport_purges(f, 200);
    }
}

TEST(TypeAheadRobustness, ThePageCheckTakesOnlyStopKeysAndServesOnlyTheKeyboard) {
    for (uint32_t seed = 1; seed <= 500; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Fuzz f(seed);
        robustness::check_page_check(f, 60);
    }
}

}  // namespace
