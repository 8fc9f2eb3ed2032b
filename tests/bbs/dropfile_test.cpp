/*
 * Checks door_read_dropfile, which looks for DOOR.SYS in door_config.bbs_dir and fills the global
 * door_info from its numbered lines. Tests start from one complete 52-line file, and drop_file
 * replaces or cuts lines, so a case states only what differs. Content is never a reason to refuse:
 * odd, short or random text gives 0 and leaves defaults, while a file that cannot be read gives 1.
 * reset_records clears the folder setting, so it has to be filled in again after each reset and
 * before the next read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/output_doubles.h"
#include "door/door.h"

namespace {

// A remote caller's full 52-line DOOR.SYS.
const std::vector<std::string> k_full = {
    "COM2:", "38400", "8", "3", "Y", "Y", "N", "Y", "Y", "JOHN Q PUBLIC", "NEW YORK, NY",
    "212-555-1212", "212-555-3434", "SECRET", "100", "42", "12/01/26", "3600", "60", "GR", "24", "N",
    "1,2,3, 4", "1", "12/31/27", "17", "Z", "5", "9", "0", "9999", "01/01/70", "C:\\BBS\\MAIN",
    "C:\\BBS\\GEN", "Sam Sysop", "Johnny", "00:00", "Y", "N", "Y", "11", "0", "12/01/26", "12:00",
    "11:00", "100", "2", "300", "700", "Nice guy", "7", "3",
};

// The full file with some lines replaced (by 1-based number), cut to a
// number of lines, with the given line end.
std::string drop_file(const std::map<int, std::string>& lines = {}, size_t count = k_full.size(),
                      const std::string& eol = "\r\n") {
    // Every line written gets the line end, the last one too. count must not exceed the size of
    // k_full, which is indexed up to it.
    std::string s;
    for (size_t i = 0; i < count; ++i) {
        // The map is keyed by line number from 1, the loop counts from 0. A replacement beyond
        // count is never reached.
        auto it = lines.find(int(i + 1));
        s += (it != lines.end() ? it->second : k_full[i]) + eol;
    }
    return s;
}

struct BbsDropFile : ::testing::Test {
    support::BoundMachine pc;
    support::TempDir dir;
    void SetUp() override {
        support::reset_records();
        // Has to follow reset_records, which would wipe the folder again.
        std::snprintf(door_config.bbs_dir, sizeof door_config.bbs_dir, "%s", dir.path().c_str());
    }
    // Writes the file, then reads it through the folder in door_config. The name is not passed on,
    // so another file_name only changes what lies on the disk.
    int read(const std::string& bytes, const char* file_name = "DOOR.SYS") {
        dir.write(file_name, bytes);
        return door_read_dropfile();
    }
    static void expect_fields_terminated() {
        const DoorInfo& d = door_info;
        EXPECT_LT(strnlen(d.user_name, sizeof d.user_name), sizeof d.user_name);
        // User name, city and password have limits given as numbers, 32, 30 and 20, and the
        // over-long case below expects them cut to exactly these lengths.
        EXPECT_LE(strlen(d.user_name), 32u);
        EXPECT_LT(strnlen(d.first_name, sizeof d.first_name), sizeof d.first_name);
        EXPECT_LE(strlen(d.city), 30u);
        EXPECT_LT(strnlen(d.home_phone, sizeof d.home_phone), sizeof d.home_phone);
        EXPECT_LT(strnlen(d.work_phone, sizeof d.work_phone), sizeof d.work_phone);
        EXPECT_LE(strlen(d.password), 20u);
        EXPECT_LT(strnlen(d.last_call_date, sizeof d.last_call_date), sizeof d.last_call_date);
        EXPECT_LT(strnlen(d.expiration_date, sizeof d.expiration_date), sizeof d.expiration_date);
        EXPECT_LT(strnlen(d.sysop_name, sizeof d.sysop_name), sizeof d.sysop_name);
        // The reader also uses this shared buffer, so it has to end inside its bounds too.
        EXPECT_LT(strnlen(work_buffer, sizeof work_buffer), sizeof work_buffer);
    }
};

// What the unchanged k_full must give, whichever line end it was written with.
void expect_full_record(const DoorInfo& d) {
    EXPECT_EQ(d.local_mode, 0);
    // The port is stored counting from 0, so COM2: gives index 1.
    EXPECT_EQ(d.com_index, 1);
    EXPECT_EQ(d.baud_rate, 38400);
    EXPECT_EQ(d.node, 3);
    EXPECT_EQ(d.dte_rate, 19200);
    EXPECT_STREQ(d.user_name, "JOHN Q PUBLIC");
    // Made from the first word of the user name: first letter upper case, the rest lower.
    EXPECT_STREQ(d.first_name, "John");
    EXPECT_STREQ(d.city, "NEW YORK, NY");
    EXPECT_STREQ(d.home_phone, "212-555-1212");
    EXPECT_STREQ(d.work_phone, "212-555-3434");
    EXPECT_STREQ(d.password, "SECRET");
    EXPECT_EQ(d.security_level, 100);
    EXPECT_EQ(d.times_on, 42);
    EXPECT_STREQ(d.last_call_date, "12/01/26");
    EXPECT_EQ(d.minutes_allowed, 60);
    EXPECT_EQ(d.ansi, 1);
    EXPECT_EQ(d.page_length, 24);
    EXPECT_STREQ(d.expiration_date, "12/31/27");
    EXPECT_EQ(d.uploads, 5);
    EXPECT_EQ(d.downloads, 9);
    EXPECT_STREQ(d.sysop_name, "Sam");
    EXPECT_EQ(d.bbs_color, 11);
}

TEST_F(BbsDropFile, FullFileInEveryLineEndForm) {
    const char* forms[] = {"\r\n", "\n"};
    for (const char* eol : forms) {
        SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
        support::reset_records();
        std::snprintf(door_config.bbs_dir, sizeof door_config.bbs_dir, "%s", dir.path().c_str());
        EXPECT_EQ(read(drop_file({}, k_full.size(), eol)), 0);
        expect_full_record(door_info);
    }
    // The last line without its end, and a Ctrl-Z after the last line.
    support::reset_records();
    std::snprintf(door_config.bbs_dir, sizeof door_config.bbs_dir, "%s", dir.path().c_str());
    std::string text = drop_file();
    EXPECT_EQ(read(text.substr(0, text.size() - 2) + "\x1a"), 0);
    expect_full_record(door_info);
}

// One changed file and the checks for it. Each check looks only at the fields its change could
// touch.
struct FieldCase {
    const char* name;
    std::map<int, std::string> lines;
    size_t count;
    // A function instead of expected values, because the rows look at different fields of
    // different types.
    std::function<void(const DoorInfo&)> check;
};

const FieldCase k_field_cases[] = {
    {"COM0: is local", {{1, "COM0:"}}, 52, [](const DoorInfo& d) {
         // Port number 0 means a local session, and the index stays 0 instead of becoming -1.
         EXPECT_EQ(d.local_mode, 1);
         EXPECT_EQ(d.com_index, 0);
     }},
    {"COM10:", {{1, "COM10:"}}, 52, [](const DoorInfo& d) {
         // Both digits are read: 10 - 1 = 9. Taking a single digit would give index 0.
         EXPECT_EQ(d.local_mode, 0);
         EXPECT_EQ(d.com_index, 9);
     }},
    {"COM1 without colon", {{1, "COM1"}}, 52, [](const DoorInfo& d) {
         EXPECT_EQ(d.local_mode, 0);
         EXPECT_EQ(d.com_index, 0);
     }},
    {"three characters only", {{1, "COM"}}, 52, [](const DoorInfo& d) { EXPECT_EQ(d.local_mode, 1); }},
    {"a sign is no digit", {{1, "COM-1:"}}, 52, [](const DoorInfo& d) {
         // The character after COM has to be a digit. Read as a signed number, -1 would lead to a
         // negative index.
         EXPECT_EQ(d.local_mode, 1);
         EXPECT_EQ(d.com_index, 0);
     }},
    {"line 5 N", {{2, "2400"}, {5, "N"}}, 52, [](const DoorInfo& d) { EXPECT_EQ(d.dte_rate, 2400); }},
    {"line 5 38400", {{2, "2400"}, {5, "38400"}}, 52, [](const DoorInfo& d) { EXPECT_EQ(d.dte_rate, 38400); }},
    {"line 5 0", {{2, "2400"}, {5, "0"}}, 52, [](const DoorInfo& d) { EXPECT_EQ(d.dte_rate, 2400); }},
    {"line 5 junk", {{2, "2400"}, {5, "fast"}}, 52, [](const DoorInfo& d) { EXPECT_EQ(d.dte_rate, 2400); }},
    {"mcdonald", {{10, "mcdonald"}}, 52, [](const DoorInfo& d) {
         EXPECT_STREQ(d.user_name, "mcdonald");
         EXPECT_STREQ(d.first_name, "Mcdonald");
     }},
    {"name starting with blanks and a digit", {{10, "  2pac SHAKUR"}}, 52, [](const DoorInfo& d) {
         // The user name keeps its leading blanks, but the first name skips them. A digit has no
         // upper case, so the p after it stays small.
         EXPECT_STREQ(d.user_name, "  2pac SHAKUR");
         EXPECT_STREQ(d.first_name, "2pac");
     }},
    {"empty name", {{10, ""}}, 52, [](const DoorInfo& d) {
         EXPECT_STREQ(d.user_name, "");
         EXPECT_STREQ(d.first_name, "");
         EXPECT_STREQ(d.city, "NEW YORK, NY");
     }},
    {"gr lower case", {{20, "gr"}}, 52, [](const DoorInfo& d) { EXPECT_EQ(d.ansi, 0); }},
    {"NG", {{20, "NG"}}, 52, [](const DoorInfo& d) { EXPECT_EQ(d.ansi, 0); }},
    {"GRX", {{20, "GRX"}}, 52, [](const DoorInfo& d) { EXPECT_EQ(d.ansi, 0); }},
    {"empty line 23", {{23, ""}}, 52, [](const DoorInfo& d) { EXPECT_STREQ(d.expiration_date, "12/31/27"); }},
    {"line 23 of blanks and commas", {{23, " , ,, "}}, 52,
     [](const DoorInfo& d) { EXPECT_STREQ(d.expiration_date, "12/31/27"); }},
    {"31 lines", {}, 31, [](const DoorInfo& d) {
         EXPECT_STREQ(d.sysop_name, "");
         EXPECT_EQ(d.bbs_color, 14);
         EXPECT_EQ(d.downloads, 9);
     }},
    {"35 lines", {}, 35, [](const DoorInfo& d) {
         EXPECT_STREQ(d.sysop_name, "Sam");
         EXPECT_EQ(d.bbs_color, 14);
     }},
    {"40 lines", {}, 40, [](const DoorInfo& d) {
         EXPECT_STREQ(d.sysop_name, "Sam");
         EXPECT_EQ(d.bbs_color, 14);
     }},
    {"41 lines", {}, 41, [](const DoorInfo& d) { EXPECT_EQ(d.bbs_color, 11); }},
    {"line 41 not a number", {{41, "blue"}}, 52, [](const DoorInfo& d) { EXPECT_EQ(d.bbs_color, 14); }},
    {"ends before line 19", {}, 18, [](const DoorInfo& d) {
         EXPECT_EQ(d.minutes_allowed, 0);
         EXPECT_STREQ(d.last_call_date, "12/01/26");
         EXPECT_EQ(d.ansi, 0);
     }},
    {"an empty line 2 leaves the rate and no other field", {{2, ""}}, 52, [](const DoorInfo& d) {
         EXPECT_EQ(d.baud_rate, 0);
         EXPECT_EQ(d.node, 3);
         EXPECT_EQ(d.dte_rate, 19200);
         EXPECT_STREQ(d.first_name, "John");
     }},
    // WWIV on a caller's second call: the last-call date left empty.
    {"an empty line 17 keeps the minutes", {{17, ""}}, 52, [](const DoorInfo& d) {
         // The same rule for a word: skipping the empty line would take 3600 as the date and shift
         // the minutes.
         EXPECT_STREQ(d.last_call_date, "");
         EXPECT_EQ(d.minutes_allowed, 60);
         EXPECT_EQ(d.ansi, 1);
         EXPECT_EQ(d.page_length, 24);
     }},
    // Some boards write 65535 for a sysop: "as long as you like".
    {"minutes 32767", {{19, "32767"}}, 52, [](const DoorInfo& d) { EXPECT_EQ(d.minutes_allowed, 32767); }},
    {"minutes 32768", {{19, "32768"}}, 52, [](const DoorInfo& d) { EXPECT_EQ(d.minutes_allowed, 32767); }},
    {"minutes 65535", {{19, "65535"}}, 52, [](const DoorInfo& d) { EXPECT_EQ(d.minutes_allowed, 32767); }},
    {"minutes 99999999", {{19, "99999999"}}, 52, [](const DoorInfo& d) { EXPECT_EQ(d.minutes_allowed, 32767); }},
    {"minutes -5", {{19, "-5"}}, 52, [](const DoorInfo& d) { EXPECT_EQ(d.minutes_allowed, -5); }},
    {"control bytes in the city and phones", {{11, "\x1b[2JNYC"}, {12, "\x1b[5m555"}, {13, "\x07"}}, 52,
     [](const DoorInfo& d) {
         // Each control byte becomes one question mark and the printable rest stays, so an escape
         // sequence from the file can no longer act on a terminal.
         EXPECT_STREQ(d.city, "?[2JNYC");
         EXPECT_STREQ(d.home_phone, "?[5m555");
         EXPECT_STREQ(d.work_phone, "?");
     }},
    {"control bytes and DEL in the name", {{10, "\x1b[2J\x1b[31mEVIL\x7f\x01 USER"}}, 52, [](const DoorInfo& d) {
         // DEL is replaced too. The first name is made from the same text, which is why its J and
         // EVIL turn up in lower case.
         EXPECT_STREQ(d.user_name, "?[2J?[31mEVIL?? USER");
         EXPECT_STREQ(d.first_name, "?[2j?[31mevil??");
     }},
    {"over-long fields are cut",
     {{10, std::string(40, 'n') + " x"},
      {11, std::string(50, 'c')},
      {12, std::string(60, '1')},
      {13, std::string(60, '2')},
      {14, std::string(40, 'p')},
      {17, std::string(40, 'd')},
      {25, std::string(40, 'e')},
      {35, std::string(100, 's') + " rest"}},
     52, [](const DoorInfo& d) {
         // The 40 letters stop at 32, and the blank and x behind them are lost with the cut.
         EXPECT_EQ(std::string(d.user_name), std::string(32, 'n'));
         EXPECT_EQ(std::string(d.first_name), "Nnnnnnnnnnnnnnnnnnnnnnnnnnnnn");
         EXPECT_EQ(std::string(d.city), std::string(30, 'c'));
         // The short fields show their size less the zero byte: 19 for the phones, 11 for the
         // dates, 49 for the sysop name.
         EXPECT_EQ(std::string(d.home_phone), std::string(19, '1'));
         EXPECT_EQ(std::string(d.work_phone), std::string(19, '2'));
         EXPECT_EQ(std::string(d.password), std::string(20, 'p'));
         EXPECT_EQ(std::string(d.last_call_date), std::string(11, 'd'));
         EXPECT_EQ(std::string(d.expiration_date), std::string(11, 'e'));
         EXPECT_EQ(std::string(d.sysop_name), std::string(49, 's'));
         // Cut words are read whole, so what follows is still in line.
         EXPECT_EQ(d.minutes_allowed, 60);
         EXPECT_EQ(d.uploads, 5);
         EXPECT_EQ(d.bbs_color, 11);
     }},
};

TEST_F(BbsDropFile, FieldsFromEachLine) {
    for (const FieldCase& c : k_field_cases) {
        SCOPED_TRACE(c.name);
        support::reset_records();
        std::snprintf(door_config.bbs_dir, sizeof door_config.bbs_dir, "%s", dir.path().c_str());
        EXPECT_EQ(read(drop_file(c.lines, c.count)), 0);
        c.check(door_info);
        // Run for every row, so a change meant for one field also proves that no other field lost
        // its terminator.
        expect_fields_terminated();
    }
}

// Each field as text, with the line it comes from.
const std::vector<std::pair<int, std::function<std::string(const DoorInfo&)>>> k_fields = {
    {1, [](const DoorInfo& d) { return std::to_string(d.local_mode) + "/" + std::to_string(d.com_index); }},
    {2, [](const DoorInfo& d) { return std::to_string(d.baud_rate); }},
    {4, [](const DoorInfo& d) { return std::to_string(d.node); }},
    {5, [](const DoorInfo& d) { return std::to_string(d.dte_rate); }},
    {10, [](const DoorInfo& d) { return std::string(d.user_name) + "/" + d.first_name; }},
    {11, [](const DoorInfo& d) { return std::string(d.city); }},
    {12, [](const DoorInfo& d) { return std::string(d.home_phone); }},
    {13, [](const DoorInfo& d) { return std::string(d.work_phone); }},
    {14, [](const DoorInfo& d) { return std::string(d.password); }},
    {15, [](const DoorInfo& d) { return std::to_string(d.security_level); }},
    {16, [](const DoorInfo& d) { return std::to_string(d.times_on); }},
    {17, [](const DoorInfo& d) { return std::string(d.last_call_date); }},
    {19, [](const DoorInfo& d) { return std::to_string(d.minutes_allowed); }},
    {20, [](const DoorInfo& d) { return std::to_string(d.ansi); }},
    {21, [](const DoorInfo& d) { return std::to_string(d.page_length); }},
    {25, [](const DoorInfo& d) { return std::string(d.expiration_date); }},
    {28, [](const DoorInfo& d) { return std::to_string(d.uploads); }},
    {29, [](const DoorInfo& d) { return std::to_string(d.downloads); }},
    {35, [](const DoorInfo& d) { return std::string(d.sysop_name); }},
    {41, [](const DoorInfo& d) { return std::to_string(d.bbs_color); }},
};

TEST_F(BbsDropFile, AnEmptyLineChangesOnlyItsOwnField) {
    // The result for the complete file is the baseline. If this read fails there is nothing to
    // compare with, so the test stops.
    ASSERT_EQ(read(drop_file()), 0);
    std::vector<std::string> good;
    // As text, so fields of different types can share one list and one comparison.
    for (const auto& field : k_fields) good.push_back(field.second(door_info));
    for (int emptied = 1; emptied <= 52; ++emptied) {
        // Both line ends, since an empty line is a bare LF in one form and CR LF in the other.
        for (const char* eol : {"\r\n", "\n"}) {
            SCOPED_TRACE("line " + std::to_string(emptied) + (eol[0] == '\r' ? " CR LF" : " LF"));
            support::reset_records();
            std::snprintf(door_config.bbs_dir, sizeof door_config.bbs_dir, "%s", dir.path().c_str());
            ASSERT_EQ(read(drop_file({{emptied, ""}}, 52, eol)), 0);
            for (size_t i = 0; i < k_fields.size(); ++i) {
                // Line 5 falls back on line 2's rate, so an empty line 2 may change it too.
                bool own = k_fields[i].first == emptied || (emptied == 2 && k_fields[i].first == 5);
                if (!own) {
                    EXPECT_EQ(k_fields[i].second(door_info), good[i]) << "field of line " << k_fields[i].first;
                }
            }
        }
    }
}

TEST_F(BbsDropFile, AFifoOrADeviceIsRefusedNotRead) {
    // A FIFO with no writer would block the door; /dev/zero never ends.
    std::string fifo = (dir.path() / "DOOR.SYS").string();
    // Opening a FIFO for reading normally waits for a writer, so a reader without the check would
    // hang this test and not merely fail it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(door_read_dropfile(), 1);
    EXPECT_NE(std::string(door_dropfile_error).find("not a regular file"), std::string::npos);
    ::unlink(fifo.c_str());
    // The name has to be free first, as symlink does not replace an existing entry. The refusal
    // must look at the link's target, because the entry itself is not a device.
    ASSERT_EQ(::symlink("/dev/zero", fifo.c_str()), 0);
    EXPECT_EQ(door_read_dropfile(), 1);
}

TEST_F(BbsDropFile, EmptyFileLeavesEveryFieldAtItsStart) {
    // Planted after the reset in SetUp, so only the read itself can remove it.
    std::strcpy(door_info.city, "stale city");
    EXPECT_EQ(read(""), 0);
    EXPECT_EQ(door_info.local_mode, 0);
    EXPECT_EQ(door_info.com_index, 0);
    EXPECT_EQ(door_info.minutes_allowed, 0);
    EXPECT_EQ(door_info.bbs_color, 14);
    EXPECT_STREQ(door_info.city, "");  // cleared before the file is read
    EXPECT_STREQ(door_info.first_name, "");
}

TEST_F(BbsDropFile, FileThatCannotBeReadGivesOne) {
    EXPECT_EQ(door_read_dropfile(), 1);
    // Takes the name the first call found missing, so both kinds of failure give 1.
    std::filesystem::create_directory(dir.path() / "DOOR.SYS");
    EXPECT_EQ(door_read_dropfile(), 1);
}

TEST_F(BbsDropFile, FoundInTheBbsFolderByAnyLetterCaseAndDosForm) {
    const char* names[] = {"door.sys", "Door.Sys"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // A new folder for each spelling. In a shared one the second pass could find the file left
        // by the first.
        support::TempDir other;
        support::reset_records();
        // Turns /tmp/x into C:\tmp\x, the way a DOS configuration would give it.
        std::string dos_dir = "C:" + other.path().string();
        for (char& c : dos_dir) {
            if (c == '/') c = '\\';
        }
        std::snprintf(door_config.bbs_dir, sizeof door_config.bbs_dir, "%s", dos_dir.c_str());
        other.write(name, drop_file());
        EXPECT_EQ(door_read_dropfile(), 0);
        EXPECT_STREQ(door_info.first_name, "John");
    }
}

TEST_F(BbsDropFile, LongLinesNulBytesAndJunkStayInsideTheFields) {
    // The length 7 keeps the zero byte in the middle. The name ends there, and the first name
    // follows the shortened text.
    EXPECT_EQ(read(drop_file({{10, std::string("JO\0HN Q", 7)}})), 0);
    EXPECT_STREQ(door_info.user_name, "JO");
    EXPECT_STREQ(door_info.first_name, "Jo");

    support::reset_records();
    std::snprintf(door_config.bbs_dir, sizeof door_config.bbs_dir, "%s", dir.path().c_str());
    // Two very long lines at once, one read into a phone field and one where the reader expects
    // the short GR mark.
    EXPECT_EQ(read(drop_file({{12, std::string(10000, '7')}, {20, std::string(10000, 'G')}})), 0);
    EXPECT_EQ(std::string(door_info.home_phone), std::string(19, '7'));
    expect_fields_terminated();

    std::mt19937 random(99);
    // Unlike the configuration reader, this one has to accept every junk file with 0, even an
    // empty one.
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        std::string junk(size_t(random() % 6000), '\0');
        for (char& c : junk) c = char(random() % 9 == 0 ? '\n' : random());
        support::reset_records();
        std::snprintf(door_config.bbs_dir, sizeof door_config.bbs_dir, "%s", dir.path().c_str());
        EXPECT_EQ(read(junk), 0);
        expect_fields_terminated();
    }
}

}  // namespace

namespace {

// The port word is read into the buffer that held the file's path, so a
// short word must not pick up the path's digits behind its end.
TEST_F(BbsDropFile, ShortPortWordIgnoresWhatTheBufferHeldBefore) {
    // Wanted is a path whose characters 3 and 4 are the digits 1 and 2, the place where COM12 has
    // its number. The word C and its zero byte overwrite only characters 0 and 1, so looking
    // behind the end would find port 12.
    dir.write("x/y12/DOOR.SYS", drop_file({{1, "C"}}));
    std::string cwd = std::filesystem::current_path().string();
    // Only a relative folder is short enough to bring the digits to that place, and it resolves
    // against the current folder.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::strcpy(door_config.bbs_dir, "x/y12");  // the path reads "x/y12\DOOR.SYS"
    int result = door_read_dropfile();
    // The current folder belongs to the whole process, so it is put back before anything is
    // checked, and before the scratch folder is removed.
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(result, 0);
    // Local with index 0 shows that the word was judged by its own length. The stale digits would
    // have given a remote caller with index 11.
    EXPECT_EQ(door_info.local_mode, 1);
    EXPECT_EQ(door_info.com_index, 0);
}

}  // namespace
