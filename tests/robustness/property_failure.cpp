// A broken property in a shared check is a failure of the running test,
// reported at the check's own line.
#include <gtest/gtest.h>

#include "property.h"

namespace robustness {

void property_broken(const char* file, int line, const char* what, const std::string& detail) {
    ADD_FAILURE_AT(file, line) << "property broken: " << what << (detail.empty() ? "" : "\n  " + detail);
}

}  // namespace robustness
