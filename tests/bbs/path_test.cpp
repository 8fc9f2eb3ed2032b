/*
 * Checks how door_resolve_path turns a path as DOS or Linux writes it into the name of a file on
 * the host. Each test creates files in a temporary folder, asks for them with other slashes, drive
 * letters or letter case, and compares the text that comes back. Where nothing matches, the name
 * has to come back as it was asked for, so that a new file can be created under it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/output_doubles.h"
#include "door/door.h"

namespace {

// A DOS path for a host folder: drive letter, backslashes.
std::string dos_form(const std::filesystem::path& p) {
    std::string s = "C:" + p.string();
    for (char& c : s) {
        if (c == '/') c = '\\';
    }
    return s;
}

// Drops the result code, so a refused path shows up here only as an empty string.
std::string resolve(const std::string& dos_path) {
    char out[1024];
    door_resolve_path(dos_path.c_str(), out, sizeof out);
    return out;
}

struct BbsPath : ::testing::Test {
    support::BoundMachine pc;
    support::TempDir dir;
    std::string root() const { return dir.path().string(); }
};

TEST_F(BbsPath, FileIsFoundInAnyLetterCase) {
    dir.write("node3/door.sys", "x");
    dir.write("node4/DOOR.SYS", "x");
    dir.write("node5/Door.Sys", "x");
    struct Case {
        const char* asked;
        const char* found;
    } cases[] = {
        {"node3\\DOOR.SYS", "node3/door.sys"},
        {"node3\\door.sys", "node3/door.sys"},
        {"node4\\door.sys", "node4/DOOR.SYS"},
        {"node5\\DOOR.SYS", "node5/Door.Sys"},
        {"NODE5\\dOOR.sYS", "node5/Door.Sys"},  // folders too, as DOS ignores case there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        // The folder's own part must come back unchanged; only the part below it takes the case
        // found on disk.
        EXPECT_EQ(resolve(dos_form(dir.path()) + "\\" + c.asked), root() + "/" + c.found);
    }
}

TEST_F(BbsPath, LinuxAndDosFormsOfTheSameFolder) {
    dir.write("door.sys", "x");
    EXPECT_EQ(resolve(root() + "\\DOOR.SYS"), root() + "/door.sys");
    EXPECT_EQ(resolve(dos_form(dir.path()) + "\\DOOR.SYS"), root() + "/door.sys");
    EXPECT_EQ(resolve(root() + "/door.sys"), root() + "/door.sys");
}

TEST_F(BbsPath, ExactNameWinsAndOtherwiseTheChoiceIsStable) {
    dir.write("door.sys", "x");
    dir.write("DOOR.SYS", "x");
    EXPECT_EQ(resolve(root() + "\\door.sys"), root() + "/door.sys");
    EXPECT_EQ(resolve(root() + "\\DOOR.SYS"), root() + "/DOOR.SYS");
    // Neither file matches exactly, so the choice has to be fixed: the capitals win, although
    // door.sys was written first.
    EXPECT_EQ(resolve(root() + "\\Door.Sys"), root() + "/DOOR.SYS");
}

TEST_F(BbsPath, MissingFileKeepsTheNameAsWritten) {
    dir.write("Scores/other", "x");
    EXPECT_EQ(resolve(dos_form(dir.path()) + "\\ROAMNIK.DAT"), root() + "/ROAMNIK.DAT");
    // The folder exists in another case: the new file goes into it.
    EXPECT_EQ(resolve(root() + "\\SCORES\\ROAMNIK.DAT"), root() + "/Scores/ROAMNIK.DAT");
    EXPECT_EQ(resolve(root() + "\\NoSuch\\ROAMNIK.DAT"), root() + "/NoSuch/ROAMNIK.DAT");
}

TEST_F(BbsPath, RelativeNamesAreLookedUpInTheCurrentFolder) {
    dir.write("roamnik.cnf", "x");
    std::string cwd = std::filesystem::current_path().string();
    // The current folder belongs to the whole process. The results are collected first and
    // compared only after going back, so later tests start where they expect.
    ASSERT_EQ(chdir(root().c_str()), 0);
    std::string plain = resolve("ROAMNIK.CNF");
    std::string with_drive = resolve("C:ROAMNIK.CNF");
    std::string missing = resolve("NEW.DAT");
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(plain, "roamnik.cnf");
    EXPECT_EQ(with_drive, "roamnik.cnf");
    EXPECT_EQ(missing, "NEW.DAT");
}

TEST_F(BbsPath, ANameThatDoesNotFitIsRefusedNeverCut) {
    // Cut to fit, "/srv/bbs/node12" would be "/srv/bbs/node1": another file.
    char out[8];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(door_resolve_path("C:\\ABCDEFGHIJKLMNOP", out, 5), 1);
    EXPECT_STREQ(out, "");
    // Only the terminator was written, and the rest of the buffer is untouched.
    EXPECT_EQ(out[1], 'x');
    // "/ABC" is four characters and its terminator the fifth, so it fits exactly.
    EXPECT_EQ(door_resolve_path("C:\\ABC", out, 5), 0);
    EXPECT_STREQ(out, "/ABC");
    EXPECT_EQ(door_resolve_path("", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

}  // namespace
