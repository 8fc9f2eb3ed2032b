// A broken property in a check shared with the robustness tests ends the
// target as FUZZ_CHECK does.
#include "fuzz_check.h"
#include "property.h"

namespace robustness {

void property_broken(const char* file, int line, const char* what, const std::string& detail) {
    fuzz::fail(file, line, what, detail);
}

}  // namespace robustness
