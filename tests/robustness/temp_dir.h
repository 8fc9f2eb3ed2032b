// A fresh folder under the system's temporary folder, removed at the end.
#pragma once

#include <filesystem>
#include <string>

namespace robustness {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Writes bytes to a file in the folder, replacing what it held.
    std::filesystem::path write(const std::string& name, const std::string& bytes) const;
    // What a file in the folder holds; nothing when it is not there.
    std::string read(const std::string& name) const;

private:
    std::filesystem::path path_;
};

}  // namespace robustness
