// The C library's streams and the DOS file calls, on a disk in memory:
// nothing here touches the real one.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "support/fake_host.h"

namespace {

// The stream and file calls take no machine argument; they work on the one bound here, so each
// test binds before its body and unbinds before the members are destroyed. The null is the
// console: these tests run without one.
struct DosFiles : ::testing::Test {
    fake::Clock clock;
    fake::System system;
    fake::Disk disk;
    pc::Machine m{clock, system, nullptr, &disk};
    void SetUp() override { pc::bind(&m); }
    void TearDown() override { pc::bind(nullptr); }
};

// Longer than two of the stream's buffers, with the bytes a signed char or
// a DOS text reader would take for the end.
std::string long_text() {
    std::string s;
    // 7 and 256 share no factor, so each run of 256 bytes holds every value once: 0x1A first comes
    // at i = 150 (1050 - 1024) and 0xFF at i = 73 (511 - 256).
    for (int i = 0; i < 1300; ++i) s += char(i * 7 % 256);
    return s;
}

TEST_F(DosFiles, ReadsEveryByteThroughItsBufferWithOnePushedBack) {
    const std::string text = long_text();
    disk.add("/bbs/BIG.DAT", text);
    pc::File* f = pc::fopen("/bbs/BIG.DAT", "rb");
    ASSERT_NE(f, nullptr);
    int first = pc::fgetc(f);
    EXPECT_EQ(first, uint8_t(text[0]));
    // The byte put back has to come out again as the first of the 700 below, or got would lack its
    // start.
    EXPECT_EQ(pc::ungetc(first, f), first);
    std::string got;
    for (int i = 0; i < 700; ++i) {  // across the first buffer's end
        int c = pc::fgetc(f);
        ASSERT_TRUE(c >= 0 && c <= 255) << "byte " << i << " read as " << c;
        got += char(c);
    }
    std::string rest(text.size(), '\0');
    // Asks for all 1300 bytes with 600 left. The item size is 1, so the short count is in bytes.
    EXPECT_EQ(pc::fread(rest.data(), 1, rest.size(), f), text.size() - 700);
    got += rest.substr(0, text.size() - 700);
    EXPECT_EQ(got, text);
    EXPECT_EQ(pc::fgetc(f), EOF);
    EXPECT_EQ(pc::feof(f), 1);
    EXPECT_EQ(pc::ferror(f), 0);
    EXPECT_EQ(pc::ungetc(0xFF, f), 0xFF);  // a byte of all ones is not EOF
    EXPECT_EQ(pc::feof(f), 0);
    EXPECT_EQ(pc::fgetc(f), 0xFF);
    EXPECT_EQ(pc::fclose(f), 0);
}

TEST_F(DosFiles, ReadsWholeRecordsOnly) {
    disk.add("/bbs/BOARD.DAT", std::string(10, 'r'));
    pc::File* f = pc::fopen("/bbs/BOARD.DAT", "rb");
    ASSERT_NE(f, nullptr);
    char records[4][4];
    // The count is of records, not bytes: 10 / 4 gives 2 whole ones out of the four asked for.
    EXPECT_EQ(pc::fread(records, 4, 4, f), 2u);  // the last two bytes are no record
    pc::fclose(f);
}

TEST_F(DosFiles, OpensAsTheModeSaysOrSaysWhyNot) {
    disk.add("/bbs/OLD.TXT", "old text");
    struct Case {
        const char* path;
        const char* mode;
        int error;             // 0: opens
        std::string contents;  // of path afterwards
    };
    // The last two rows name a file that is not there, yet expect EINVAL rather than ENOENT: a
    // mode that is not supported is reported ahead of the missing path.
    const Case cases[] = {
        {"/bbs/OLD.TXT", "r", 0, "old text"},
        {"/bbs/OLD.TXT", "rb+", 0, "old text"},
        {"/bbs/OLD.TXT", "wb", 0, ""},  // made empty
        {"/bbs/NEW.TXT", "w", 0, ""},   // made
        {"/bbs/NONE.TXT", "r", ENOENT, "<missing>"},
        {"/bbs/NONE.TXT", "r+b", ENOENT, "<missing>"},
        {"/gone/NEW.TXT", "w", ENOENT, "<missing>"},
        {"/bbs", "r", EISDIR, "<missing>"},
        {"/bbs/NONE.TXT", "a", EINVAL, "<missing>"},
        {"/bbs/NONE.TXT", "", EINVAL, "<missing>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.mode);
        // Put back for every row, because "wb" empties the old file and "w" has to find no new
        // one.
        disk.add("/bbs/OLD.TXT", "old text");
        disk.files.erase("/bbs/NEW.TXT");
        // A successful call need not reset errno, so a value left by an earlier row could
        // otherwise pass for this row's.
        errno = 0;
        pc::File* f = pc::fopen(c.path, c.mode);
        if (c.error == 0) {
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(pc::fclose(f), 0);
        } else {
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(errno, c.error);
        }
        // Checked after refusals too: a failed open must not leave a file behind.
        EXPECT_EQ(disk.contents(c.path), c.contents);
    }
}

TEST_F(DosFiles, WritesReachTheFileAndTheStandardHandles) {
    disk.add_folder("/bbs");
    pc::File* f = pc::fopen("/bbs/OUT.TXT", "w");
    ASSERT_NE(f, nullptr);
    const std::string name(300, 'n');  // longer than the formatting's first try
    // One bracket, 300 letters, "] " and "42" make 305 characters, so the result counts the whole
    // text and not what fitted at first.
    EXPECT_EQ(pc::fprintf(f, "[%s] %d", name.c_str(), 42), int(name.size()) + 5);
    EXPECT_EQ(pc::fputs("\r\n", f), 0);
    EXPECT_EQ(pc::fwrite("abcdef", 3, 2, f), 2u);
    EXPECT_EQ(pc::fgetc(f), EOF);  // opened only to be written
    EXPECT_EQ(pc::ferror(f), 1);
    pc::fclose(f);
    // Read after the close, by which time buffered bytes must be in the file. The refused read
    // above has cost none of them.
    EXPECT_EQ(disk.contents("/bbs/OUT.TXT"), "[" + name + "] 42\r\nabcdef");

    disk.add("/bbs/IN.TXT", "in");
    pc::File* in = pc::fopen("/bbs/IN.TXT", "r");
    EXPECT_EQ(pc::fputs("x", in), EOF);  // opened only to be read
    EXPECT_EQ(pc::ferror(in), 1);
    pc::fclose(in);
    EXPECT_EQ(disk.contents("/bbs/IN.TXT"), "in");

    pc::fputs("\n\nCould Not Read DOOR.SYS", pc::standard_output());
    pc::printf("%s line %d\n", "ROAMNIK.CNF", 5);
    pc::fprintf(pc::standard_error(), "Roamnik: %s\n", "why");
    EXPECT_EQ(pc::fflush(pc::standard_output()), 0);
    EXPECT_EQ(pc::fclose(pc::standard_error()), 0);  // the standard streams stay open
    // Expected in disk.errors with no flush after it, unlike standard output, which is flushed
    // before the comparison.
    pc::fputs("more\n", pc::standard_error());
    EXPECT_EQ(disk.output, "\n\nCould Not Read DOOR.SYS" "ROAMNIK.CNF line 5\n");
    EXPECT_EQ(disk.errors, "Roamnik: why\nmore\n");
}

TEST_F(DosFiles, SharingAndReplacingGoThroughTheDisk) {
    disk.add("/bbs/BOARD.DAT", "old board");
    pc::File* f = pc::fopen("/bbs/BOARD.DAT", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pc::dos_lock_file(f, true), 0);
    EXPECT_EQ(pc::dos_unlock_file(f), 0);
    EXPECT_EQ(pc::dos_commit_file(f), 0);
    disk.locked_elsewhere.insert("/bbs/BOARD.DAT");
    errno = 0;
    // A lock held elsewhere fails at once with EWOULDBLOCK; the call does not wait for it.
    EXPECT_EQ(pc::dos_lock_file(f, false), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);

    EXPECT_TRUE(pc::dos_same_file(f, "/bbs/BOARD.DAT"));
    EXPECT_EQ(pc::dos_replace_file("/bbs/BOARD.DAT", "new", 3, true), 1);  // there already: left alone
    EXPECT_EQ(pc::dos_replace_file("/bbs/BOARD.DAT", "new board", 9, false), 0);
    // The path now leads to a new file, while f still holds the one it opened.
    EXPECT_FALSE(pc::dos_same_file(f, "/bbs/BOARD.DAT"));
    char old[16] = {};
    EXPECT_EQ(pc::fread(old, 1, sizeof old, f), 9u);
    EXPECT_STREQ(old, "old board");  // what was open stays what it was
    pc::fclose(f);
    EXPECT_EQ(disk.contents("/bbs/BOARD.DAT"), "new board");
    EXPECT_EQ(pc::dos_replace_file("/gone/BOARD.DAT", "x", 1, false), -1);
}

TEST_F(DosFiles, PathKindsAndFolderEntriesAreTheDisks) {
    disk.add("/bbs/node1/DOOR.SYS", "x");
    disk.add("/bbs/ROAMNIK.CNF", "y");
    int reason = 0;
    EXPECT_EQ(pc::dos_path_kind("/bbs/ROAMNIK.CNF"), pc::PathKind::file);
    EXPECT_EQ(pc::dos_path_kind("/bbs/node1"), pc::PathKind::folder);
    EXPECT_EQ(pc::dos_path_kind("/bbs/NONE", true, &reason), pc::PathKind::missing);
    EXPECT_EQ(reason, ENOENT);

    std::vector<std::string> names;
    // It captures nothing, so it can be passed as a plain function; the vector travels through the
    // context pointer.
    auto collect = [](const char* name, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back(name);
    };
    EXPECT_EQ(pc::dos_list_folder("/bbs", collect, &names), 0);
    // Direct entries only, so node1's DOOR.SYS is absent. The order is by byte value: 'R' (0x52)
    // before 'n' (0x6E).
    EXPECT_EQ(names, (std::vector<std::string>{"ROAMNIK.CNF", "node1"}));
    EXPECT_EQ(pc::dos_list_folder("/none", collect, &names), ENOENT);
}

TEST(DosFilesWithoutADisk, NothingIsThereAndTheStandardHandlesTakeAll) {
    fake::Clock clock;
    fake::System system;
    pc::Machine m{clock, system};
    pc::bind(&m);
    errno = 0;
    EXPECT_EQ(pc::fopen("/bbs/ROAMNIK.CNF", "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(pc::dos_path_kind("/"), pc::PathKind::missing);
    // The result is the length of the text, 4, even though there is no disk to receive it.
    EXPECT_EQ(pc::printf("%d", 1234), 4);
    pc::bind(nullptr);
}

}  // namespace
