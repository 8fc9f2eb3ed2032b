/*
 * Creates a uniquely named folder on construction, resolves the names given to write and read
 * against it, and deletes the tree on destruction.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "roamnik_test_XXXXXX").string();
    // mkdtemp fills in the X's inside pattern's own buffer, so made points into pattern.
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    path_ = made;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& bytes) const {
    std::filesystem::path p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes when this statement ends, so the bytes are flushed before the
    // path is returned.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace support
