// A fresh folder under the system's temporary folder, removed with all it
// holds at the end, for the tests that read and write real files.
#pragma once

#include <filesystem>
#include <string>

namespace support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }
    // Writes bytes to a file in the folder, replacing what it held; the
    // folders on the way are created.
    std::filesystem::path write(const std::string& name, const std::string& bytes) const;
    // What a file in the folder holds; nothing when it is not there.
    std::string read(const std::string& name) const;

private:
    std::filesystem::path path_;
};

}  // namespace support
