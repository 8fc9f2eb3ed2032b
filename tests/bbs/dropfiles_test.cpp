// The drop files besides DOOR.SYS (DOOR32.SYS, CHAIN.TXT, DORINFO1.DEF) and
// which file a folder, or configuration line 1 itself, gives the door.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/output_doubles.h"
#include "door/door.h"

namespace {

// Writes sample drop files into a temporary folder, has door_read_dropfile read them, and checks
// its result and what it leaves in door_info and the door_dropfile_ globals. The first two tests
// settle which file is picked; the other three each run a table of FieldCase rows against one file
// format. A row alters or cuts a sample through edited, the fixture's read puts the bytes on disk,
// and the row's check looks at the fields. Because the results live in globals, reset has to run
// before each read, or values from one row could pass for those of the next.
std::string lines(const std::vector<std::string>& text, const std::string& eol = "\r\n") {
    std::string s;
    for (const std::string& line : text) s += line + eol;
    return s;
}

// The sample of each file, with some lines replaced (1-based), cut to a
// number of lines.
std::string edited(const std::vector<std::string>& file, const std::map<int, std::string>& changes, size_t count,
                   const std::string& eol) {
    std::vector<std::string> out;
    // A count past the end means the whole sample, which is why rows can pass 99. A change to a
    // line at or beyond the cut is dropped without notice.
    for (size_t i = 0; i < file.size() && i < count; ++i) {
        // The map counts lines from 1 and the vector from 0, so index 0 looks up key 1.
        auto it = changes.find(int(i + 1));
        out.push_back(it != changes.end() ? it->second : file[i]);
    }
    // The last line gets its line end too, so a cut file stops between lines, never within one. A
    // count of 0 gives an empty file.
    return lines(out, eol);
}

const std::vector<std::string> k_door32 = {"2", "7", "57600", "Test BBS 1.0", "12", "JOHN Q PUBLIC", "Johnny",
                                           "100", "60", "1", "3"};
// WWIV 5's layout: one log file, then the rate on line 20.
const std::vector<std::string> k_chain = {
    "1", "JOHNNY", "JOHN Q PUBLIC", "", "35", "M", "      0.00", "12/01/26", "80", "24", "100", "0", "0", "1",
    "1", "    3600.00", "/bbs/gfiles/", "/bbs/data/", "261201.log", "38400", "2", "Test BBS", "Sam Sysop",
    "64000", "0", "0", "5", "0", "9", "8N1", "38400"};
const std::vector<std::string> k_dorinfo = {"Test BBS", "Sam", "Sysop", "COM2", "38400 BAUD,N,8,1", "0", "JOHN",
                                            "Q PUBLIC", "Springfield, IL", "1", "100", "60", "-1"};

// Holds the bound machine and one temporary folder for the length of a test. The folder outlives
// reset, so files a test writes there stay until read or the test removes them.
struct BbsDropFiles : ::testing::Test {
    support::BoundMachine pc;
    support::TempDir dir;
    void SetUp() override { reset(); }
    // Points the configured folder at line_1, or at the fixture's own folder when line_1 is empty.
    // It also clears the records, so call it before a read and not between the read and its
    // checks.
    void reset(const std::string& line_1 = "") {
        support::reset_records();
        std::snprintf(door_config.bbs_dir, sizeof door_config.bbs_dir, "%s",
                      line_1.empty() ? dir.path().c_str() : line_1.c_str());
    }
    // Writes the file, reads it through the configured folder and deletes it again, so the next
    // row finds its own file alone. The result is kept first because the file must still exist
    // while the door reads it.
    int read(const char* name, const std::string& bytes) {
        dir.write(name, bytes);
        int result = door_read_dropfile();
        std::filesystem::remove(dir.path() / name);
        return result;
    }
    // Strnlen returns the full array size when it meets no terminator, so a length below sizeof
    // proves the text ends inside its field. The name and city are held to fixed lengths of 32 and
    // 30 characters instead. The two flags must be exactly 0 or 1, whatever number the file gave.
    static void expect_fields_terminated() {
        const DoorInfo& d = door_info;
        EXPECT_LE(strnlen(d.user_name, sizeof d.user_name), 32u);
        EXPECT_LT(strnlen(d.first_name, sizeof d.first_name), sizeof d.first_name);
        EXPECT_LE(strnlen(d.city, sizeof d.city), 30u);
        EXPECT_LT(strnlen(d.last_call_date, sizeof d.last_call_date), sizeof d.last_call_date);
        EXPECT_LT(strnlen(d.sysop_name, sizeof d.sysop_name), sizeof d.sysop_name);
        EXPECT_TRUE(d.local_mode == 0 || d.local_mode == 1);
        EXPECT_TRUE(d.ansi == 0 || d.ansi == 1);
    }
};

// ---- which file --------------------------------------------------------------

TEST_F(BbsDropFiles, AFolderGivesTheFirstFileInTheDoorsOrderInAnyLetterCase) {
    // One folder's contents and the choice expected from it. The files are listed out of the
    // door's order in several rows, so the order of writing cannot explain the pick.
    struct Case {
        const char* name;
        std::vector<const char*> files;
        int result;
        const char* picked;  // door_dropfile_name
        const char* on_disk;  // the file opened; nullptr when none
    } cases[] = {
        {"DOOR.SYS first", {"door32.sys", "DOOR.SYS", "chain.txt", "dorinfo1.def"}, 0, "DOOR.SYS", "DOOR.SYS"},
        {"DOOR32.SYS before CHAIN.TXT", {"Chain.Txt", "door32.sys"}, 0, "DOOR32.SYS", "door32.sys"},
        {"CHAIN.TXT before DORINFO1.DEF", {"DORINFO1.DEF", "chain.txt"}, 0, "CHAIN.TXT", "chain.txt"},
        {"DORINFO1.DEF before another node's", {"DORINFO2.DEF", "Dorinfo1.Def"}, 0, "DORINFO1.DEF", "Dorinfo1.Def"},
        {"the one DORINFOn.DEF", {"dorinfo12.def"}, 0, "DORINFO12.DEF", "dorinfo12.def"},
        {"two nodes' DORINFOn.DEF", {"DORINFO2.DEF", "DORINFO3.DEF"}, 1, "DORINFO2.DEF", "DORINFO2.DEF"},
        {"no name the door reads", {"DORINFO.DEF", "DOOR.TXT", "dorinfo1.defx"}, 1, "DOOR.SYS", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, since a DOOR.SYS left from the first row would win in all the
        // later ones.
        support::TempDir folder;
        reset(folder.path().string());
        for (const char* f : c.files) folder.write(f, lines(k_door32));  // read by every reader
        EXPECT_EQ(door_read_dropfile(), c.result) << door_dropfile_error;
        EXPECT_STREQ(door_dropfile_name, c.picked);
        // The row with two nodes' files fails with 1 and still names DORINFO2.DEF and its path. In
        // the last row no file is opened, so there is no path to compare, though DOOR.SYS is
        // reported as the name.
        if (c.on_disk != nullptr) {
            EXPECT_EQ(std::string(door_dropfile_path), (folder.path() / c.on_disk).string());
        }
    }
}

TEST_F(BbsDropFiles, ConfigurationLineOneNamesTheFileItself) {
    // In a folder search this DOOR.SYS would be picked first. Naming door32.sys on the
    // configuration line has to pass it by.
    dir.write("DOOR.SYS", "COM1:\r\n");
    dir.write("door32.sys", lines(k_door32));
    dir.write("notes.txt", lines(k_door32));
    reset((dir.path() / "door32.sys").string());
    EXPECT_EQ(door_read_dropfile(), 0);
    EXPECT_EQ(door_dropfile_kind, DropFileKind::door32_sys);
    EXPECT_STREQ(door_info.user_name, "JOHN Q PUBLIC");

    // In a DOS form and another letter case, as a sysop may write it.
    std::string dos = "C:" + (dir.path() / "DOOR32.SYS").string();
    // The path now has a drive letter, backslashes and capitals, while the file on disk is still
    // door32.sys.
    for (char& ch : dos) if (ch == '/') ch = '\\';
    reset(dos);
    EXPECT_EQ(door_read_dropfile(), 0);
    EXPECT_EQ(door_dropfile_kind, DropFileKind::door32_sys);

    // A drop file's name that is not there is that file missing, not a folder.
    reset((dir.path() / "CHAIN.TXT").string());
    // DOOR.SYS and door32.sys are both in that folder, so a result of 1 shows that the door does
    // not fall back to them.
    EXPECT_EQ(door_read_dropfile(), 1);
    EXPECT_STREQ(door_dropfile_name, "CHAIN.TXT");

    // A file of a name the door does not read is refused with its reason.
    reset((dir.path() / "notes.txt").string());
    // Its content is the same as door32.sys, which was accepted above, so it is the name that gets
    // it refused.
    EXPECT_EQ(door_read_dropfile(), 1);
    EXPECT_NE(std::string(door_dropfile_error).find("no drop file the door reads"), std::string::npos);
}

// ---- DOOR32.SYS --------------------------------------------------------------

struct FieldCase {
    // Shown by SCOPED_TRACE together with the line ending, so a failure tells which row and which
    // form of the file it came from.
    const char* name;
    std::map<int, std::string> changes;
    size_t count;
    int result;
    // Runs after the read, on the global door_info. It may be empty only in the DOOR32.SYS table,
    // whose loop tests it first; the other loops call it directly, and calling an empty
    // std::function throws.
    std::function<void(const DoorInfo&)> check;
};

TEST_F(BbsDropFiles, Door32FieldsAndBadInputs) {
    const FieldCase cases[] = {
        {"the whole file", {}, 11, 0, [](const DoorInfo& d) {
             // Kind 2 comes with its handle in door_dropfile_handle, and com_index stays 0 because
             // this format names no COM port. The first name is the first word of the user's name,
             // put into mixed case.
             EXPECT_EQ(door_dropfile_line_kind, 2);
             EXPECT_EQ(door_dropfile_handle, 7);
             EXPECT_EQ(d.local_mode, 0);
             EXPECT_EQ(d.com_index, 0);
             EXPECT_EQ(d.baud_rate, 57600);
             EXPECT_EQ(d.dte_rate, 57600);
             EXPECT_STREQ(d.user_name, "JOHN Q PUBLIC");
             EXPECT_STREQ(d.first_name, "John");
             EXPECT_EQ(d.security_level, 100);
             EXPECT_EQ(d.minutes_allowed, 60);
             EXPECT_EQ(d.ansi, 1);
             EXPECT_EQ(d.node, 3);
             EXPECT_STREQ(d.sysop_name, "");  // chat shows "Sysop"
             EXPECT_EQ(d.bbs_color, 14);
         }},
        {"kind 0 is a local call", {{1, "0"}, {2, "0"}}, 11, 0, [](const DoorInfo& d) {
             EXPECT_EQ(d.local_mode, 1);
             EXPECT_EQ(door_dropfile_line_kind, 0);
         }},
        {"kind 1 a serial handle", {{1, "1"}}, 11, 0, [](const DoorInfo& d) {
             EXPECT_EQ(d.local_mode, 0);
             EXPECT_EQ(door_dropfile_line_kind, 1);
         }},
        {"kind 3", {{1, "3"}}, 11, 1, nullptr},
        {"kind -1", {{1, "-1"}}, 11, 1, nullptr},
        {"kind a word", {{1, "telnet"}}, 11, 1, nullptr},
        {"kind 2 with junk behind", {{1, "2x"}}, 11, 1, nullptr},
        // 2^64: a number read as a DOS int would wrap to kind 0, a local call.
        {"kind past any count", {{1, "18446744073709551616"}}, 11, 1, nullptr},
        {"an empty line 1", {{1, ""}}, 11, 1, nullptr},
        {"no line at all", {}, 0, 1, nullptr},
        {"a handle that is no number", {{2, "sock"}}, 11, 0,
         [](const DoorInfo&) { EXPECT_EQ(door_dropfile_handle, -1); }},
        {"a negative handle", {{2, "-4"}}, 11, 0, [](const DoorInfo&) { EXPECT_EQ(door_dropfile_handle, -1); }},
        {"the file ends after line 1", {}, 1, 0, [](const DoorInfo& d) {
             EXPECT_EQ(door_dropfile_handle, -1);
             EXPECT_EQ(d.minutes_allowed, 0);
             EXPECT_STREQ(d.user_name, "");
         }},
        {"cut after the name", {}, 6, 0, [](const DoorInfo& d) {
             EXPECT_STREQ(d.first_name, "John");
             EXPECT_EQ(d.minutes_allowed, 0);
             EXPECT_EQ(d.ansi, 0);
             EXPECT_EQ(d.node, 0);
         }},
        {"emulation ANSI as a word", {{10, "ANSI"}}, 11, 0, [](const DoorInfo& d) { EXPECT_EQ(d.ansi, 1); }},
        {"emulation ansi in lower case", {{10, "ansi"}}, 11, 0, [](const DoorInfo& d) { EXPECT_EQ(d.ansi, 1); }},
        {"emulation 0", {{10, "0"}}, 11, 0, [](const DoorInfo& d) { EXPECT_EQ(d.ansi, 0); }},
        {"emulation 4", {{10, "4"}}, 11, 0, [](const DoorInfo& d) { EXPECT_EQ(d.ansi, 1); }},
        {"emulation ASCII", {{10, "ASCII"}}, 11, 0, [](const DoorInfo& d) { EXPECT_EQ(d.ansi, 0); }},
        {"emulation junk", {{10, "\x1b[31m"}}, 11, 0, [](const DoorInfo& d) { EXPECT_EQ(d.ansi, 0); }},
        {"minutes past 16 bits", {{9, "65535"}}, 11, 0, [](const DoorInfo& d) { EXPECT_EQ(d.minutes_allowed, 32767); }},
        {"node past 16 bits", {{11, "4294967297"}}, 11, 0, [](const DoorInfo& d) { EXPECT_EQ(d.node, 32767); }},
        {"a rate past 16 bits leaves the port's", {{3, "115200"}}, 11, 0, [](const DoorInfo& d) {
             // The rate 115200 is above 65535, the most 16 bits hold, and becomes 0. Cut to 16
             // bits it would be 115200 - 65536 = 49664, a wrong rate that looks real. The sample's
             // 57600 still fits and is kept.
             EXPECT_EQ(d.dte_rate, 0);
         }},
        {"control bytes in the name", {{6, "\x1b[2JEVIL"}}, 11, 0,
         [](const DoorInfo& d) { EXPECT_STREQ(d.user_name, "?[2JEVIL"); }},
        {"a name of 1000 characters", {{6, std::string(1000, 'n')}}, 11, 0, [](const DoorInfo& d) {
             EXPECT_EQ(std::string(d.user_name), std::string(32, 'n'));
             EXPECT_EQ(d.minutes_allowed, 60);
         }},
    };
    for (const char* eol : {"\r\n", "\n"}) {
        for (const FieldCase& c : cases) {
            // The second character is a line feed in "\r\n" and the terminating zero in "\n",
            // which tells the two endings apart.
            SCOPED_TRACE(std::string(c.name) + (eol[1] ? " CR LF" : " LF"));
            reset();
            EXPECT_EQ(read("DOOR32.SYS", edited(k_door32, c.changes, c.count, eol)), c.result) << door_dropfile_error;
            if (c.result == 1) {
                EXPECT_NE(std::string(door_dropfile_error).find("line 1"), std::string::npos);
            }
            if (c.check) c.check(door_info);
            // Checked after refused files as well, so a failed read may not leave a field without
            // its end.
            expect_fields_terminated();
        }
    }
}

// ---- CHAIN.TXT --------------------------------------------------------------

TEST_F(BbsDropFiles, ChainFieldsInBothLayoutsAndBadInputs) {
    // The older layout (as Synchronet writes it): two log files, so the
    // rate and everything after it one line further on.
    const std::vector<std::string> older = [] {
        std::vector<std::string> file = k_chain;
        file.insert(file.begin() + 19, "BBS.LOG");
        return file;
    }();
    const FieldCase cases[] = {
        {"the whole file", {}, 99, 0, [](const DoorInfo& d) {
             EXPECT_STREQ(d.user_name, "JOHN Q PUBLIC");
             EXPECT_EQ(d.local_mode, 0);
             EXPECT_EQ(d.com_index, 1);
             EXPECT_EQ(d.baud_rate, 38400);
             EXPECT_EQ(d.page_length, 24);
             EXPECT_EQ(d.security_level, 100);
             EXPECT_EQ(d.ansi, 1);
             EXPECT_EQ(d.minutes_allowed, 60);
             EXPECT_STREQ(d.sysop_name, "Sam");
             EXPECT_STREQ(d.last_call_date, "12/01/26");
             EXPECT_EQ(d.node, 0);
         }},
        {"line 15 0: the local console", {{15, "0"}, {20, "KB"}}, 99, 0, [](const DoorInfo& d) {
             EXPECT_EQ(d.local_mode, 1);
             EXPECT_EQ(d.com_index, 0);
             EXPECT_STREQ(d.sysop_name, "Sam");
         }},
        {"COM port 0", {{21, "0"}}, 99, 0, [](const DoorInfo& d) { EXPECT_EQ(d.local_mode, 1); }},
        {"no real name: the alias", {{3, ""}}, 99, 0, [](const DoorInfo& d) { EXPECT_STREQ(d.first_name, "Johnny"); }},
        {"no ANSI", {{14, "0"}}, 99, 0, [](const DoorInfo& d) { EXPECT_EQ(d.ansi, 0); }},
        {"seconds as a whole number", {{16, "86220"}}, 99, 0,
         [](const DoorInfo& d) { EXPECT_EQ(d.minutes_allowed, 1437); }},
        {"seconds past any count", {{16, "99999999999999.00"}}, 99, 0,
         [](const DoorInfo& d) { EXPECT_EQ(d.minutes_allowed, 32767); }},
        {"seconds that are no number", {{16, "lots"}}, 99, 0, [](const DoorInfo& d) { EXPECT_EQ(d.minutes_allowed, 0); }},
        {"a port past 16 bits", {{21, "99999"}}, 99, 0, [](const DoorInfo& d) { EXPECT_EQ(d.com_index, 32766); }},
        // 2^64 wraps to 0 as a DOS int: no local console, no port 1.
        {"a port past any count", {{21, "18446744073709551616"}}, 99, 0, [](const DoorInfo& d) {
             // The port is held at 32767 and then lowered by one, giving 32766. Wrapped to 0 it
             // would look like the COM port 0 row, which is a local call.
             EXPECT_EQ(d.local_mode, 0);
             EXPECT_EQ(d.com_index, 32766);
         }},
        {"line 15 past any count", {{15, "18446744073709551616"}}, 99, 0,
         [](const DoorInfo& d) { EXPECT_EQ(d.local_mode, 0); }},
        {"cut before the seconds", {}, 15, 0, [](const DoorInfo& d) {
             EXPECT_EQ(d.minutes_allowed, 0);
             EXPECT_STREQ(d.sysop_name, "");
             EXPECT_EQ(d.baud_rate, 0);
             EXPECT_EQ(d.local_mode, 0);
         }},
        {"cut after the port", {}, 21, 0, [](const DoorInfo& d) {
             EXPECT_EQ(d.com_index, 1);
             EXPECT_STREQ(d.sysop_name, "");
         }},
        {"an empty file", {}, 0, 0, [](const DoorInfo& d) {
             // An empty CHAIN.TXT is accepted with blank fields, where an empty DOOR32.SYS is
             // refused.
             EXPECT_STREQ(d.user_name, "");
             EXPECT_EQ(d.minutes_allowed, 0);
         }},
    };
    // Each row runs four times, in both layouts with both line endings, and must give the same
    // fields each time.
    for (const auto* layout : {&k_chain, &older}) {
        for (const char* eol : {"\n", "\r\n"}) {
            for (const FieldCase& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (layout == &older ? " older layout" : " WWIV 5") +
                             (eol[1] ? " CR LF" : " LF"));
                // The lines from 20 on move one down in the older layout.
                std::map<int, std::string> changes;
                size_t count = c.count;
                for (const auto& [line, text] : c.changes) changes[layout == &older && line >= 20 ? line + 1 : line] = text;
                // The cut moves with its line: 21 becomes 22 so that the port is still the last
                // line kept. A cut at 15 lies before the extra line, and 99 already means the
                // whole file.
                if (layout == &older && count >= 20 && count < 99) ++count;
                reset();
                EXPECT_EQ(read("chain.txt", edited(*layout, changes, count, eol)), c.result);
                c.check(door_info);
                expect_fields_terminated();
            }
        }
    }
}

// ---- DORINFO1.DEF -----------------------------------------------------------

TEST_F(BbsDropFiles, DorinfoFieldsAndBadInputs) {
    const FieldCase cases[] = {
        {"the whole file", {}, 99, 0, [](const DoorInfo& d) {
             EXPECT_STREQ(d.sysop_name, "Sam");
             EXPECT_EQ(d.local_mode, 0);
             EXPECT_EQ(d.com_index, 1);
             EXPECT_EQ(d.baud_rate, 38400);
             EXPECT_EQ(d.dte_rate, 38400);
             EXPECT_STREQ(d.user_name, "JOHN Q PUBLIC");
             EXPECT_STREQ(d.first_name, "John");
             EXPECT_STREQ(d.city, "Springfield, IL");
             EXPECT_EQ(d.ansi, 1);
             EXPECT_EQ(d.security_level, 100);
             EXPECT_EQ(d.minutes_allowed, 60);
             EXPECT_EQ(d.node, 1);
         }},
        {"COM0 is local", {{4, "COM0"}}, 99, 0, [](const DoorInfo& d) { EXPECT_EQ(d.local_mode, 1); }},
        {"an alias with no last name", {{7, "JOHNNY"}, {8, ""}}, 99, 0, [](const DoorInfo& d) {
             // With an empty last name no space may be left at the end of the user's name.
             EXPECT_STREQ(d.user_name, "JOHNNY");
             EXPECT_STREQ(d.first_name, "Johnny");
         }},
        {"graphics 0", {{10, "0"}}, 99, 0, [](const DoorInfo& d) { EXPECT_EQ(d.ansi, 0); }},
        {"graphics 2", {{10, "2"}}, 99, 0, [](const DoorInfo& d) { EXPECT_EQ(d.ansi, 1); }},
        {"no sysop's name", {{2, ""}}, 99, 0, [](const DoorInfo& d) { EXPECT_STREQ(d.sysop_name, ""); }},
        {"a rate that is no number", {{5, "FAST"}}, 99, 0, [](const DoorInfo& d) { EXPECT_EQ(d.dte_rate, 0); }},
        {"minutes past 16 bits", {{12, "99999"}}, 99, 0, [](const DoorInfo& d) { EXPECT_EQ(d.minutes_allowed, 32767); }},
        {"cut after the first name", {}, 7, 0, [](const DoorInfo& d) {
             EXPECT_STREQ(d.user_name, "JOHN");
             EXPECT_EQ(d.minutes_allowed, 0);
             EXPECT_EQ(d.ansi, 0);
             EXPECT_EQ(d.node, 1);
         }},
        {"names of 1000 characters", {{7, std::string(1000, 'f')}, {8, std::string(1000, 'l')}}, 99, 0,
         [](const DoorInfo& d) {
             EXPECT_EQ(std::string(d.user_name), std::string(32, 'f'));
             EXPECT_EQ(d.minutes_allowed, 60);
         }},
    };
    for (const char* eol : {"\r\n", "\n"}) {
        for (const FieldCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (eol[1] ? " CR LF" : " LF"));
            reset();
            // No row of this table is refused; damaged lines cost only their own fields.
            EXPECT_EQ(read("DORINFO1.DEF", edited(k_dorinfo, c.changes, c.count, eol)), c.result);
            c.check(door_info);
            expect_fields_terminated();
        }
    }
    // The node is the one the file's name carries.
    reset();
    // The same content as the sample under another name, so the 7 can only come from the file
    // name. The name is reported in capitals although the file on disk is in small letters.
    EXPECT_EQ(read("dorinfo7.def", lines(k_dorinfo)), 0);
    EXPECT_EQ(door_info.node, 7);
    EXPECT_STREQ(door_dropfile_name, "DORINFO7.DEF");
}

}  // namespace
