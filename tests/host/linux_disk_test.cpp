// What the real disk answers beyond what the door's readers show on it:
// handles and their reuse, and the working folder, which is the process's.
#include "host/linux_disk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct LinuxDiskTest : ::testing::Test {
    std::filesystem::path dir;
    host::LinuxDisk disk;
    void SetUp() override {
        char pattern[] = "/tmp/rXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string on_disk(const std::string& name) const {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(LinuxDiskTest, AWriteIsInTheFileAtOnceAndAClosedHandleIsGone) {
    const std::string path = (dir / "OUT.DAT").string();
    int h = disk.open(path.c_str(), pc::Disk::Access::create);
    ASSERT_GE(h, 5);  // never one of DOS's standard handles
    EXPECT_EQ(disk.write(h, "abc", 3), 3);
    EXPECT_EQ(on_disk("OUT.DAT"), "abc");
    EXPECT_EQ(disk.close(h), 0);
    char buffer[8];
    errno = 0;
    EXPECT_EQ(disk.read(h, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(disk.close(h), -1);
    EXPECT_EQ(disk.close(pc::Disk::k_standard_output), -1);  // not the door's to close

    int again = disk.open(path.c_str(), pc::Disk::Access::read);
    EXPECT_EQ(again, h);  // the free slot is taken again
    EXPECT_EQ(disk.read(again, buffer, sizeof buffer), 3);
    EXPECT_EQ(disk.read(again, buffer, sizeof buffer), 0);
    disk.close(again);
    errno = 0;
    EXPECT_EQ(disk.open((dir / "NONE").c_str(), pc::Disk::Access::read_write), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(LinuxDiskTest, TheWorkingFolderIsTheProcesss) {
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::create_directory(dir / "Doors");
    EXPECT_EQ(disk.change_folder((dir / "Doors").c_str()), 0);
    EXPECT_EQ(disk.working_folder(), std::filesystem::canonical(dir / "Doors").string());
    EXPECT_EQ(disk.change_folder("None"), -1);
    EXPECT_EQ(disk.change_folder(".."), 0);
    EXPECT_EQ(disk.working_folder(), std::filesystem::canonical(dir).string());
    std::filesystem::current_path(saved);
}

}  // namespace
