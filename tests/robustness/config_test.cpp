// The configuration reader on seeded damage to a good file. Whatever the
// damage: every text field ends inside its field and holds no line end, CR
// or end-of-file mark; the reader either returns the open file or ends with
// exit code 1 after exactly one of its messages, for a line at or after the
// damage; what came from the lines before the damage is what the good file
// gives, and damage after line 8 changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "file_doubles.h"

namespace {

using robustness::Fuzz;

// One complaint of the reader: line is the configuration line it names, text the whole output
// expected for it.
struct Message {
    int line;
    const char* text;
};
const Message k_messages[] = {
    {1, "\n\nLine 1 of Configuration File is Invalid - Need BBS Directory\n\n"},
    {2, "\n\nLine 2 of Configuration File is Invalid - Need BBS Name\n\n"},
    {5, "\n\nLine 5 of Configuration File is Invalid - Need COM Interface\n"
        "\n    Standard, DigiBoard, or INT14/EBIOS\n\n"},
    {6, "\n\nLine 6 of Configuration File is Invalid - Need 0 or DigiBoard Address\n\n"},
    {7, "\n\nLine 7 of Configuration File is Invalid - Need 0 or DigiBoard I/O Port\n\n"},
    {8, "\n\nLine 8 of Configuration File is Invalid - Need 0 or DigiBoard Channel #\n\n"},
};

// The ninth entry gives the damage somewhere to land past the last line the reader uses.
const std::vector<std::string> k_good = {
    "C:\\BBS\\NODE3", "The Big Apple BBS", "4", "3E8", "DigiBoard", "D000", "324", "5", "; lines after 8 are not read",
};

// What one run left behind, kept by value because every run fills the same global door_config.
struct Outcome {
    int exit_code = -1;  // -1: the reader returned
    std::string printed;
    DoorConfig config{};
};

// Runs the reader on given bytes. The bound machine turns the program's exit into an exception, so
// a rejected file comes back as an Outcome instead of ending the test program.
struct ConfigRobustness : ::testing::Test {
    support::BoundMachine pc;
    support::TempDir dir;

    Outcome run(const std::string& bytes) {
        support::reset_records();
        std::string path = dir.write("ROAMNIK.CNF", bytes).string();
        Outcome o;
        ::testing::internal::CaptureStdout();
        try {
            // pc:: still means the namespace despite the member pc, since lookup before :: ignores
            // variables.
            pc::File* file = door_read_config(path.c_str());
            EXPECT_NE(file, nullptr);
            if (file != nullptr) pc::fclose(file);
        } catch (const fake::ExitCalled& e) {
            o.exit_code = e.code;
        }
        o.printed = ::testing::internal::GetCapturedStdout();
        // Copied after an exit too, so the fields are checked even when the reader gave up
        // halfway.
        o.config = door_config;
        return o;
    }
};

// A text field: ends inside the field; no line end, CR or Ctrl-Z gets in.
void expect_clean_text(const char* field, size_t size, const char* name, bool word) {
    // strnlen gives size when there is no terminator, which the next check catches before the loop
    // relies on n.
    size_t n = strnlen(field, size);
    ASSERT_LT(n, size) << name << " runs past its field";
    for (size_t i = 0; i < n; ++i) {
        const char c = field[i];
        EXPECT_TRUE(c != '\n' && c != '\r' && c != '\x1a') << name << " holds byte " << int(c) << " at " << i;
        if (word) {
            EXPECT_TRUE(c != ' ' && c != '\t' && c != '\v' && c != '\f') << name << " holds blank at " << i;
        }
    }
}

void expect_same_through(const DoorConfig& got, const DoorConfig& good, int last_line) {
    if (last_line >= 1) {
        EXPECT_STREQ(got.bbs_dir, good.bbs_dir);
    }
    if (last_line >= 2) {
        EXPECT_STREQ(got.bbs_name, good.bbs_name);
    }
    if (last_line >= 3) {
        EXPECT_EQ(got.com_irq, good.com_irq);
    }
    if (last_line >= 4) {
        EXPECT_EQ(got.com_base, good.com_base);
    }
    if (last_line >= 5) {
        EXPECT_EQ(got.com_interface, good.com_interface);
    }
    if (last_line >= 6) {
        EXPECT_EQ(got.digi_address, good.digi_address);
    }
    if (last_line >= 7) {
        EXPECT_EQ(got.digi_io_port, good.digi_io_port);
    }
    if (last_line >= 8) {
        EXPECT_EQ(got.digi_channel, good.digi_channel);
    }
}

TEST_F(ConfigRobustness, DamagedFilesKeepFieldsSoundAndEndAsTheyShould) {
    for (const char* eol : {"\r\n", "\n"}) {
        const std::string good_text = robustness::join_lines(k_good, eol);
        const Outcome good = run(good_text);
        // The undamaged file must load first, or the comparisons with good below would prove
        // nothing.
        ASSERT_EQ(good.exit_code, -1);
        ASSERT_STREQ(good.config.bbs_name, "The Big Apple BBS");
        ASSERT_EQ(good.config.digi_io_port, 0x324);

        for (uint32_t seed = 1; seed <= 300; ++seed) {
            Fuzz f(seed);
            // Every third seed gets one to four damages, the others exactly one.
            const std::string text = robustness::mutate(f, good_text, seed % 3 == 0 ? 4 : 1);
            const int damaged_line = robustness::first_damaged_line(good_text, text);
            // Both line ends run the same seeds, so the trace needs the line end as well to
            // identify a run.
            SCOPED_TRACE("seed " + std::to_string(seed) + (eol[0] == '\r' ? ", CR LF" : ", LF") + ", damage from line " +
                         std::to_string(damaged_line));
            const Outcome o = run(text);

            expect_clean_text(o.config.bbs_dir, sizeof o.config.bbs_dir, "bbs_dir", true);
            expect_clean_text(o.config.bbs_name, sizeof o.config.bbs_name, "bbs_name", false);
            EXPECT_TRUE(o.config.com_interface == Standard || o.config.com_interface == DigiBoard ||
                        o.config.com_interface == Int14);
            expect_same_through(o.config, good.config, damaged_line - 1);

            if (o.exit_code == -1) {
                EXPECT_EQ(o.printed, "");
            } else {
                EXPECT_EQ(o.exit_code, 1);
                const Message* said = nullptr;
                for (const Message& m : k_messages) {
                    // The whole output must equal one text, so two messages in a row or anything
                    // extra leaves said null.
                    if (o.printed == m.text) said = &m;
                }
                ASSERT_NE(said, nullptr) << "printed: " << o.printed;
                // A lost or added line shifts those after it, so the complaint may name a later
                // line than the damage, but not an earlier one.
                EXPECT_GE(said->line, damaged_line);
            }
            // Also covers damage that changed nothing: identical nine-line texts give damaged_line
            // 10.
            if (damaged_line > 8) {
                EXPECT_EQ(o.exit_code, -1);
            }
        }
    }
}

}  // namespace
