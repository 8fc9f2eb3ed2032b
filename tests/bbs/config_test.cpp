/*
 * Checks door_read_config by writing configuration text to a scratch folder, reading it back and
 * comparing the result. The reader ends in one of two ways: it returns the open file with the
 * values left in the global door_config, or it prints a message and exits. The fixture's run folds
 * both into one Outcome. door_config outlives a read, so the loops call reset_records before each
 * further read. A returned file belongs to the test, which has to close it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "support/output_doubles.h"
#include "door/door.h"

namespace {

constexpr const char* k_line1 = "\n\nLine 1 of Configuration File is Invalid - Need BBS Directory\n\n";
constexpr const char* k_line2 = "\n\nLine 2 of Configuration File is Invalid - Need BBS Name\n\n";
constexpr const char* k_line5 =
    "\n\nLine 5 of Configuration File is Invalid - Need COM Interface\n"
    "\n    Standard, DigiBoard, or INT14/EBIOS\n\n";
constexpr const char* k_line6 = "\n\nLine 6 of Configuration File is Invalid - Need 0 or DigiBoard Address\n\n";
constexpr const char* k_line7 = "\n\nLine 7 of Configuration File is Invalid - Need 0 or DigiBoard I/O Port\n\n";
constexpr const char* k_line8 = "\n\nLine 8 of Configuration File is Invalid - Need 0 or DigiBoard Channel #\n\n";

// What one read left behind. The -1 cannot be mistaken for the exit code 1 that the failing reads
// here give, and file stays null when the reader exited, because the assignment in run never
// completes.
struct Outcome {
    int exit_code = -1;  // -1: the reader returned
    std::string printed;
    pc::File* file = nullptr;
};

// The member pc does not hide the namespace pc: a name in front of :: is looked up among
// namespaces and types only, so pc::File still works in here.
struct BbsConfig : ::testing::Test {
    support::BoundMachine pc;
    support::TempDir dir;
    void SetUp() override { support::reset_records(); }

    // Runs the reader with stdout captured. The fake exit throws instead of ending the process,
    // which is how the exit code gets back to the test.
    Outcome run(const std::string& path) {
        Outcome o;
        ::testing::internal::CaptureStdout();
        try {
            o.file = door_read_config(path.c_str());
        } catch (const fake::ExitCalled& e) {
            o.exit_code = e.code;
        }
        // Reached on both ways out, so the capture ends before the next run starts one. An
        // exception other than ExitCalled would skip this line.
        o.printed = ::testing::internal::GetCapturedStdout();
        return o;
    }
    // The same file name serves every call, so in a loop each case replaces the file of the case
    // before.
    Outcome run_text(const std::string& bytes) {
        return run(dir.write("ROAMNIK.CNF", bytes).string());
    }
    // Every text field still ends inside its field.
    static void expect_fields_terminated() {
        // strnlen gives the full size when it meets no zero byte, so strictly less means the text
        // ends within the field, and the check itself never reads past it.
        EXPECT_LT(strnlen(door_config.bbs_dir, sizeof door_config.bbs_dir), sizeof door_config.bbs_dir);
        EXPECT_LT(strnlen(door_config.bbs_name, sizeof door_config.bbs_name), sizeof door_config.bbs_name);
    }
};

// Values door_config should hold. Rows that expect an exit leave this as {}, with null pointers,
// and the test moves on before it looks at them.
struct Expected {
    const char* bbs_dir;
    const char* bbs_name;
    int16_t com_irq;
    uint16_t com_base;
    int16_t com_interface;
    uint16_t digi_address;
    uint16_t digi_io_port;
    int16_t digi_channel;
};

struct ConfigCase {
    const char* name;
    // A std::string built from a literal ends at the first zero byte, so a row with a zero byte
    // inside would need an explicit length.
    std::string text;
    int exit_code;         // -1: read through
    const char* printed;   // with exit code 1
    Expected fields;       // checked when the file was read through
};

const ConfigCase k_cases[] = {
    {"crlf", "C:\\BBS\\NODE3\r\nThe Big Apple BBS\r\n4\r\n3E8\r\nStandard\r\n0\r\n0\r\n0\r\n", -1, "",
     {"C:\\BBS\\NODE3", "The Big Apple BBS", 4, 1000, Standard, 0, 0, 0}},
    {"lf", "/srv/bbs/node3\nThe Big Apple BBS\n4\n3E8\nS\n0\n0\n0\n", -1, "",
     {"/srv/bbs/node3", "The Big Apple BBS", 4, 1000, Standard, 0, 0, 0}},
    {"digiboard lower case", "C:\\BBS  extra words\nApple\n0\n0\ndigiboard\nD000\n324\n5\n", -1, "",
     {"C:\\BBS", "Apple", 0, 0, DigiBoard, 0xD000, 0x324, 5}},
    {"int14", "C:\\BBS\nApple\n0\n0\nINT14/EBIOS\n0\n0\n1\n", -1, "",
     {"C:\\BBS", "Apple", 0, 0, Int14, 0, 0, 1}},
    {"i lower case, 0x prefix, numbers with comments", "C:\\BBS\nApple\n5 irq\n0x2F8 base\ni\n0\n0\n2 port\n",
     -1, "", {"C:\\BBS", "Apple", 5, 0x2F8, Int14, 0, 0, 2}},
    {"number that does not parse stays 0, lines stay aligned", "C:\\BBS\nApple\nnone\nnone\nS\n0\n0\n0\n", -1,
     "", {"C:\\BBS", "Apple", 0, 0, Standard, 0, 0, 0}},
    {"ctrl-z after line 8", "C:\\BBS\r\nApple\r\n4\r\n3E8\r\nS\r\n0\r\n0\r\n0\r\n\x1a junk", -1, "",
     {"C:\\BBS", "Apple", 4, 1000, Standard, 0, 0, 0}},
    {"lines after 8 are not read", "C:\\BBS\nApple\n4\n3E8\nS\n0\n0\n0\nwhatever\n", -1, "",
     {"C:\\BBS", "Apple", 4, 1000, Standard, 0, 0, 0}},
    {"empty file", "", 1, k_line1, {}},
    {"one line with its end", "C:\\BBS\r\n", 1, k_line2, {}},
    {"one line without its end", "C:\\BBS", 1, k_line1, {}},
    {"line 5 X", "C:\\BBS\nApple\n4\n3E8\nX\n0\n0\n0\n", 1, k_line5, {}},
    {"file ends before line 5", "C:\\BBS\nApple\n4\n3E8\n", 1, k_line5, {}},
    {"empty line 3 puts the rest one line off", "C:\\BBS\nApple\n\n3E8\nS\n0\n0\n0\n", 1, k_line5, {}},
    {"ctrl-z inside the file", "C:\\BBS\r\nApple\r\n4\r\n3E8\r\n\x1aStandard\r\n0\r\n0\r\n0\r\n", 1, k_line5, {}},
    {"file ends after line 5", "C:\\BBS\nApple\n4\n3E8\nS\n", 1, k_line6, {}},
    {"file ends after line 6", "C:\\BBS\nApple\n4\n3E8\nS\n0\n", 1, k_line7, {}},
    {"line 8 without its end", "C:\\BBS\nApple\n4\n3E8\nS\n0\n0\n0", 1, k_line8, {}},
};

TEST_F(BbsConfig, FilesAndTheirOutcome) {
    for (const ConfigCase& c : k_cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole loop, so without this a value from the row before could
        // pass for one read from this file.
        support::reset_records();
        Outcome o = run_text(c.text);
        EXPECT_EQ(o.exit_code, c.exit_code);
        // Rows that are read through expect an empty string here, so a successful read must print
        // nothing.
        EXPECT_EQ(o.printed, c.printed);
        if (o.file != nullptr) pc::fclose(o.file);
        // After an exit there is no file and no promise about the fields, so only code and message
        // count.
        if (c.exit_code != -1) continue;
        // A fatal check leaves the whole test, so the rows after a failing one are not run.
        ASSERT_NE(o.file, nullptr);
        EXPECT_STREQ(door_config.bbs_dir, c.fields.bbs_dir);
        EXPECT_STREQ(door_config.bbs_name, c.fields.bbs_name);
        EXPECT_EQ(door_config.com_irq, c.fields.com_irq);
        EXPECT_EQ(door_config.com_base, c.fields.com_base);
        EXPECT_EQ(door_config.com_interface, c.fields.com_interface);
        EXPECT_EQ(door_config.digi_address, c.fields.digi_address);
        EXPECT_EQ(door_config.digi_io_port, c.fields.digi_io_port);
        EXPECT_EQ(door_config.digi_channel, c.fields.digi_channel);
    }
}

TEST_F(BbsConfig, ReturnsTheFilePositionedAfterLineEight) {
    Outcome o = run_text("C:\\BBS\r\nApple\r\n4\r\n3E8\r\nS\r\n0\r\n0\r\n0\r\nNINE\r\n");
    ASSERT_NE(o.file, nullptr);
    // Zero-filled, and the read below asks for one byte less than the size, so the text is
    // terminated however much arrives.
    char line[20] = {};
    EXPECT_EQ(pc::fread(line, 1, sizeof line - 1, o.file), 6u);
    EXPECT_STREQ(line, "NINE\r\n");
    pc::fclose(o.file);
}

TEST_F(BbsConfig, FileThatCannotBeReadNamesThePathAsGiven) {
    std::string missing = (dir.path() / "NONE.CNF").string();
    Outcome o = run(missing);
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.printed, "\n\nCould Not Read " + missing + "\n");

    // On Linux a folder can be opened for reading, and only the read fails, so this case is
    // separate from the missing file. It must give the same message.
    Outcome folder = run(dir.path().string());
    EXPECT_EQ(folder.exit_code, 1);
    EXPECT_EQ(folder.printed, "\n\nCould Not Read " + dir.path().string() + "\n");
}

TEST_F(BbsConfig, PathInDosFormAndOtherLetterCaseIsFound) {
    dir.write("roamnik.cnf", "C:\\BBS\nApple\n4\n3E8\nS\n0\n0\n0\n");
    // A folder /tmp/x becomes C:\tmp\x\ROAMNIK.CNF, while the file on disk is roamnik.cnf. Drive
    // letter, backslashes and letter case all have to be resolved for the open to succeed.
    std::string dos_path = "C:" + dir.path().string() + "\\ROAMNIK.CNF";
    for (char& c : dos_path) {
        if (c == '/') c = '\\';
    }
    Outcome o = run(dos_path);
    ASSERT_NE(o.file, nullptr);
    EXPECT_STREQ(door_config.bbs_name, "Apple");
    pc::fclose(o.file);
}

TEST_F(BbsConfig, LongFoldersAreHeldWholeOrRefusedNeverCut) {
    // A folder of 100 characters or more was once cut at 99, so ".../node12"
    // became ".../node1", another node's folder. Every length the system
    // takes is held whole.
    for (size_t length : {99u, 100u, 300u, 4095u}) {
        SCOPED_TRACE(length);
        support::reset_records();
        Outcome o = run_text(std::string(length, 'D') + "\nApple\n4\n3E8\nS\n0\n0\n0\n");
        ASSERT_NE(o.file, nullptr);
        pc::fclose(o.file);
        EXPECT_EQ(std::string(door_config.bbs_dir), std::string(length, 'D'));
        EXPECT_STREQ(door_config.bbs_name, "Apple");
    }
    // Longer than any path: refused with the line 1 message.
    support::reset_records();
    // One character more than the longest accepted length.
    Outcome too_long = run_text(std::string(4096, 'D') + "\nApple\n4\n3E8\nS\n0\n0\n0\n");
    EXPECT_EQ(too_long.exit_code, 1);
    EXPECT_EQ(too_long.printed, k_line1);
}

TEST_F(BbsConfig, AFolderWithASpaceIsGivenInDoubleQuotes) {
    // Opening and closing quotes are not part of the folder. Words after the closing quote are
    // dropped, blanks before the opening one are skipped, and without a closing quote the folder
    // runs to the end of the line.
    const struct {
        const char* line1;
        const char* folder;
    } cases[] = {
        {"\"/srv/my bbs/node 1\"", "/srv/my bbs/node 1"},
        {"  \"C:\\MY BBS\\NODE1\" trailing words", "C:\\MY BBS\\NODE1"},
        {"\"/srv/no closing quote", "/srv/no closing quote"},
        {"/srv/bbs/node1/", "/srv/bbs/node1/"},  // WWIV's %I, trailing slash and all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line1);
        support::reset_records();
        Outcome o = run_text(std::string(c.line1) + "\r\nApple\r\n4\r\n3E8\r\nS\r\n0\r\n0\r\n0\r\n");
        ASSERT_NE(o.file, nullptr);
        pc::fclose(o.file);
        EXPECT_STREQ(door_config.bbs_dir, c.folder);
        EXPECT_STREQ(door_config.bbs_name, "Apple");
    }
}

TEST_F(BbsConfig, OverLongLinesStayInsideTheirFields) {

    // A 10 kB name: the whole-line read takes 99 characters and drops the
    // last; the rest of the line is what the next reads find.
    support::reset_records();
    Outcome big = run_text("C:\\BBS\n" + std::string(10000, 'A') + "\n4\n3E8\nS\n0\n0\n0\n");
    // The dropped character is normally the line end. Here it is one more A, which leaves 98, and
    // 10000 - 99 = 9901 of them stay in the file for the reads that follow.
    EXPECT_EQ(std::string(door_config.bbs_name), std::string(98, 'A'));
    EXPECT_EQ(big.exit_code, 1);
    EXPECT_EQ(big.printed, k_line5);
    expect_fields_terminated();
}

TEST_F(BbsConfig, NulBytesAndBinaryJunkNeverBreakOut) {
    Outcome o = run_text(std::string("C:\\BBS\nBig\0Apple\n4\n3E8\nS\n0\n0\n0\n", 32));
    ASSERT_NE(o.file, nullptr);
    pc::fclose(o.file);
    EXPECT_STREQ(door_config.bbs_name, "Big");

    // A fixed seed gives the same junk on every run, so a failing round can be repeated.
    std::mt19937 random(1234);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        std::string junk(size_t(random() % 4000), '\0');
        // About one byte in seven becomes a line end, so the junk breaks into short lines and can
        // get the reader past the first ones.
        for (char& c : junk) c = char(random() % 7 == 0 ? '\n' : random());
        support::reset_records();
        Outcome j = run_text(junk);
        if (j.file != nullptr) pc::fclose(j.file);
        EXPECT_TRUE(j.exit_code == -1 || j.exit_code == 1);
        // The two ways out exclude each other: a file comes back exactly when the reader did not
        // exit.
        EXPECT_EQ(j.file != nullptr, j.exit_code == -1);
        expect_fields_terminated();
    }
}

}  // namespace
