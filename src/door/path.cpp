// DOS file names on this system's file system: DOS separates path parts with
// a backslash, has drive letters and ignores letter case; BBSes here write
// door.sys, DOOR.SYS or Door.Sys as they please.
#include <cctype>
#include <cstring>
#include <string>

#include "door/door.h"
#include "pc/pc.h"

namespace {

bool exists_as_written(const std::string& path) {
    return pc::dos_path_kind(path.empty() ? "." : path.c_str(), false) != pc::PathKind::missing;
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The entry of folder whose name is part in another letter case; of several
// such, the lowest in byte order, so the choice does not depend on the order
// in which the folder lists them. Empty when there is none.
std::string find_ignoring_case(const std::string& folder, const std::string& part) {
    struct Search {
        const std::string& part;
        std::string best;
    } search{part, {}};
    pc::dos_list_folder(folder.empty() ? "." : folder.c_str(), [](const char* entry, void* context) {
        Search& s = *static_cast<Search*>(context);
        std::string name = entry;
        if (same_ignoring_case(name, s.part) && (s.best.empty() || name < s.best)) s.best = name;
    }, &search);
    return search.best;
}

}  // namespace

int door_resolve_path(const char* dos_path, char* out, int size) {
    if (size <= 0) return 1;
    const char* p = dos_path;
    // A drive letter means nothing here: "C:\BBS" is the folder /BBS.
    if (std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') p += 2;

    std::string written(p);
    for (char& c : written) {
        if (c == '\\') c = '/';
    }

    std::string result = written;
    if (!written.empty() && !exists_as_written(written)) {
        // Walk the parts; each one that is missing as written is looked up in
        // its folder in any letter case. From the first part found in no case
        // on, the name stays as written (a file about to be created).
        std::string done = written[0] == '/' ? "/" : "";
        size_t pos = done.size();
        bool found = true;
        while (pos <= written.size()) {
            size_t slash = written.find('/', pos);
            if (slash == std::string::npos) slash = written.size();
            std::string part = written.substr(pos, slash - pos);
            pos = slash + 1;
            if (part.empty()) continue;
            std::string folder = done;
            if (!found) {
                done = folder + part;
            } else if (exists_as_written(folder + part)) {
                done = folder + part;
            } else {
                std::string match = find_ignoring_case(folder, part);
                found = !match.empty();
                done = folder + (found ? match : part);
            }
            if (slash < written.size()) done += '/';
        }
        result = done;
    }

    if (result.size() > size_t(size) - 1) {
        out[0] = '\0';
        return 1;
    }
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 0;
}
