#include "host/call_log.h"

#include <cstdlib>
#include <cstring>

#include "door/door.h"

namespace host {

namespace {
constexpr const char* k_default_log = "ROAMNIK.LOG";
constexpr int k_path_size = 4096;
}  // namespace

std::string call_log_path() {
    const char* setting = std::getenv("ROAMNIK_LOG");
    if (setting != nullptr && setting[0] != '\0') {
        if (std::strcmp(setting, "none") == 0) return {};
        return setting;
    }
    char path[k_path_size];
    door_resolve_path(k_default_log, path, sizeof path);
    return path;
}

}  // namespace host
