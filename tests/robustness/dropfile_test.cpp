// The DOOR.SYS reader on seeded damage to a caller's full file. Whatever
// the damage the file is read (result 0); every text field ends inside its
// field, within its character limit, with no line end, CR or end-of-file
// mark (and no blank in a word); the first name is a capitalised word; what
// came from the lines before the damage is what the good file gives, and
// damage after line 52 changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "door/door.h"
#include "dropfile_checks.h"
#include "file_doubles.h"

namespace {

using robustness::Fuzz;
using robustness::dropfile::check_sound_record;

const std::vector<std::string> k_full = {
    "COM2:", "38400", "8", "3", "Y", "Y", "N", "Y", "Y", "JOHN Q PUBLIC", "NEW YORK, NY",
    "212-555-1212", "212-555-3434", "SECRET", "100", "42", "12/01/26", "3600", "60", "GR", "24", "N",
    "1,2,3, 4", "1", "12/31/27", "17", "Z", "5", "9", "0", "9999", "01/01/70", "C:\\BBS\\MAIN",
    "C:\\BBS\\GEN", "Sam Sysop", "Johnny", "00:00", "Y", "N", "Y", "11", "0", "12/01/26", "12:00",
    "11:00", "100", "2", "300", "700", "Nice guy", "7", "3", "written by a newer BBS", "and more",
};

// Each field the reader fills and the line it comes from.
struct Field {
    int line;
    const char* name;
    std::function<bool(const DoorInfo&, const DoorInfo&)> same;
};

#define NUMBER(line, f) {line, #f, [](const DoorInfo& a, const DoorInfo& b) { return a.f == b.f; }}
#define TEXT(line, f) {line, #f, [](const DoorInfo& a, const DoorInfo& b) { return std::strcmp(a.f, b.f) == 0; }}
const Field k_fields[] = {
    NUMBER(1, local_mode),      NUMBER(1, com_index),     NUMBER(2, baud_rate),      NUMBER(4, node),
    NUMBER(5, dte_rate),        TEXT(10, user_name),      TEXT(10, first_name),      TEXT(11, city),
    TEXT(12, home_phone),       TEXT(13, work_phone),     TEXT(14, password),        NUMBER(15, security_level),
    NUMBER(16, times_on),       TEXT(17, last_call_date), NUMBER(19, minutes_allowed), NUMBER(20, ansi),
    NUMBER(21, page_length),    TEXT(25, expiration_date), NUMBER(28, uploads),      NUMBER(29, downloads),
    TEXT(35, sysop_name),       NUMBER(41, bbs_color),
};
#undef NUMBER
#undef TEXT

struct DropFileRobustness : ::testing::Test {
    support::BoundMachine pc;
    support::TempDir dir;

    DoorInfo read(const std::string& bytes) {
        support::reset_records();
        std::snprintf(door_config.bbs_dir, sizeof door_config.bbs_dir, "%s", dir.path().c_str());
        dir.write("DOOR.SYS", bytes);
        EXPECT_EQ(door_read_dropfile(), 0);
        return door_info;
    }
};

TEST_F(DropFileRobustness, DamagedFilesKeepFieldsSoundAndLinesBeforeTheDamageIntact) {
    for (const char* eol : {"\r\n", "\n"}) {
        const std::string good_text = robustness::join_lines(k_full, eol);
        const DoorInfo good = read(good_text);
        ASSERT_STREQ(good.first_name, "John");
        ASSERT_EQ(good.bbs_color, 11);

        for (uint32_t seed = 1; seed <= 400; ++seed) {
            Fuzz f(seed);
            const std::string text = robustness::mutate(f, good_text, seed % 3 == 0 ? 5 : 1);
            const int damaged_line = robustness::first_damaged_line(good_text, text);
            SCOPED_TRACE("seed " + std::to_string(seed) + (eol[0] == '\r' ? ", CR LF" : ", LF") + ", damage from line " +
                         std::to_string(damaged_line));
            const DoorInfo d = read(text);
            check_sound_record(d);
            for (const Field& field : k_fields) {
                if (field.line < damaged_line) {
                    EXPECT_TRUE(field.same(d, good)) << field.name << " from line " << field.line;
                }
            }
        }
    }
}

}  // namespace
