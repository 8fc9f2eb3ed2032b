/*
 * Checks the text-mode reads the door uses on its files: single characters, words, whole lines and
 * numbers. A test writes raw bytes with the fixture's open, reads some of them with the function
 * under test, then calls rest to see where the file was left. That position matters as much as the
 * value, since the next read goes on from it. TearDown closes the file.
 */
#include "door/dos_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/output_doubles.h"

namespace {

struct BbsDosText : ::testing::Test {
    support::BoundMachine pc;
    support::TempDir dir;
    pc::File* file = nullptr;
    // A failed ASSERT leaves only this helper, and the calling test goes on. An earlier file is
    // not closed here, so a test that opens twice has to close the first itself.
    void open(const std::string& bytes) {
        file = door_text_open(dir.write("t.txt", bytes).c_str());
        ASSERT_NE(file, nullptr);
    }
    // What is left in the file, read in text mode.
    std::string rest() {
        std::string s;
        for (int c; (c = door_text_getc(file)) != EOF;) s += char(c);
        return s;
    }
    void TearDown() override {
        if (file != nullptr) pc::fclose(file);
    }
};

TEST_F(BbsDosText, LineEndsBecomeLfAndCtrlZEndsTheFileForGood) {
    // The literal is split because a \x escape takes every hex digit after it, and the a and f of
    // "after" would join in. Each CR is dropped, alone or doubled, so c CR d reads as cd.
    open("a\r\nb\nc\rd\r\r\ne\x1a" "after");
    EXPECT_EQ(rest(), "a\nb\ncd\ne");
    EXPECT_EQ(door_text_getc(file), EOF);  // still the end on the next read
    char line[20] = "untouched";
    // At the end the line read reports -1 and leaves the buffer alone, so a caller must test the
    // result before using the text.
    EXPECT_EQ(door_text_line(file, line, sizeof line), -1);
    EXPECT_STREQ(line, "untouched");
}

TEST_F(BbsDosText, CrAtTheVeryEndIsDropped) {
    open("abc\r");
    EXPECT_EQ(rest(), "abc");
}

TEST_F(BbsDosText, OpenRefusesAFolderAndAMissingFile) {
    EXPECT_EQ(door_text_open(dir.path().c_str()), nullptr);
    EXPECT_EQ(door_text_open((dir.path() / "none").c_str()), nullptr);
    open("");
    EXPECT_EQ(door_text_getc(file), EOF);
}

TEST_F(BbsDosText, WordSkipsLineEndsAndIsCutToItsFieldWithTheRestDropped) {
    open("\r\n\r\n  ABCDEFGHIJ next\r\n");
    // Room for four characters and the zero byte. ABCDEFGHIJ is stored as ABCD and EFGHIJ is
    // thrown away, otherwise the next word would be EFGH.
    char w[5];
    // Filled with x so that a missing terminator would show.
    std::memset(w, 'x', sizeof w);
    EXPECT_EQ(door_text_word(file, w, sizeof w), 1);
    EXPECT_STREQ(w, "ABCD");
    EXPECT_EQ(door_text_word(file, w, sizeof w), 1);
    EXPECT_STREQ(w, "next");
    EXPECT_EQ(rest(), "\n");  // the blank after a word is left for the next read
    std::strcpy(w, "old");
    EXPECT_EQ(door_text_word(file, w, sizeof w), EOF);
    EXPECT_STREQ(w, "old");
}

enum class Kind { Int16, Int32, Uint16, Hex16 };

struct NumberCase {
    const char* input;
    Kind kind;
    int result;       // 1 stored, 0 no number, EOF end of file
    // Wide enough for 65535 and INT32_MIN alike, so one column serves every kind.
    int64_t value;    // what the field holds afterwards (it starts at 7)
    const char* left; // what the read leaves in the file
};

// Values wrap to the width of their field: 70000 - 65536 = 4464, and 38400 - 65536 = -27136 when
// signed. Result 0 means a character that starts no number, which stays in the file (abc is left
// whole), while blanks up to the end give EOF. In both cases the field keeps its 7.
const NumberCase k_number_cases[] = {
    {"  42x", Kind::Int16, 1, 42, "x"},
    {"\r\n\r\n -17\r\n", Kind::Int16, 1, -17, "\n"},
    {"+5 ", Kind::Int16, 1, 5, " "},
    {"abc\r\n", Kind::Int16, 0, 7, "abc\n"},
    {"", Kind::Int16, EOF, 7, ""},
    {" \r\n \r\n", Kind::Int16, EOF, 7, ""},
    {"70000", Kind::Int16, 1, 4464, ""},         // wraps as a 16-bit int
    {"38400", Kind::Int16, 1, -27136, ""},
    {"38400", Kind::Uint16, 1, 38400, ""},
    {"-1", Kind::Uint16, 1, 65535, ""},
    {"2147483648", Kind::Int32, 1, INT32_MIN, ""},
    {"123456789", Kind::Int32, 1, 123456789, ""},
    {"3E8\r\n", Kind::Hex16, 1, 1000, "\n"},
    {"0x3f8 ", Kind::Hex16, 1, 0x3F8, " "},
    {"D000", Kind::Hex16, 1, 0xD000, ""},
    {"G1", Kind::Hex16, 0, 7, "G1"},
    {"0", Kind::Hex16, 1, 0, ""},
    {"12\x1a" "34", Kind::Int16, 1, 12, ""},
    {"99999999999999999999", Kind::Int32, 1, 1661992959, ""},  // modulo 2^32, no overflow trap
};

TEST_F(BbsDosText, NumbersReadAsTheFormattedReadsDo) {
    for (const NumberCase& c : k_number_cases) {
        SCOPED_TRACE(c.input);
        if (file != nullptr) pc::fclose(file);
        // Cleared so that TearDown cannot close the same file a second time.
        file = nullptr;
        open(c.input);
        int result = 0;
        int64_t value = 0;
        // Each kind needs a variable of its own type, since the reads store through a reference.
        // It starts at 7 to show whether anything was stored.
        switch (c.kind) {
        case Kind::Int16: {
            int16_t v = 7;
            result = door_text_int16(file, v);
            value = v;
            break;
        }
        case Kind::Int32: {
            int32_t v = 7;
            result = door_text_int32(file, v);
            value = v;
            break;
        }
        case Kind::Uint16: {
            uint16_t v = 7;
            result = door_text_uint16(file, v);
            value = v;
            break;
        }
        case Kind::Hex16: {
            uint16_t v = 7;
            result = door_text_hex16(file, v);
            value = v;
            break;
        }
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(value, c.value);
        // Last, because it reads the file to its end.
        EXPECT_EQ(rest(), c.left);
    }
}

// Parses from a string instead of a file, so no fixture is needed. The three results are the same
// as for the file reads, and a failed parse leaves v as it was.
TEST(BbsDosTextParse, UnsignedFromText) {
    uint16_t v = 7;
    EXPECT_EQ(door_text_parse_uint16("38400", v), 1);
    EXPECT_EQ(v, 38400);
    EXPECT_EQ(door_text_parse_uint16("X", v), 0);
    EXPECT_EQ(v, 38400);
    EXPECT_EQ(door_text_parse_uint16("", v), EOF);
    EXPECT_EQ(door_text_parse_uint16("19200bps", v), 1);
    EXPECT_EQ(v, 19200);
}

TEST_F(BbsDosText, WholeLineKeepsItsEndAndStopsAtTheLimit) {
    open("abc\r\ndef");
    char line[8];
    // The limit counts the zero byte, so 3 allows two characters. The c stays in the file and
    // comes with the next read.
    EXPECT_EQ(door_text_line(file, line, 3), 2);
    EXPECT_STREQ(line, "ab");
    EXPECT_EQ(door_text_line(file, line, sizeof line), 2);
    // The CR is gone but the LF is kept and counted, which lets a caller tell a complete line from
    // a cut or last one.
    EXPECT_STREQ(line, "c\n");
    EXPECT_EQ(door_text_line(file, line, sizeof line), 3);  // the last line has no end
    EXPECT_STREQ(line, "def");
    EXPECT_EQ(door_text_line(file, line, sizeof line), -1);
    EXPECT_STREQ(line, "def");
}

TEST_F(BbsDosText, SkipLineTakesEverythingUpToTheLineEnd) {
    open("1,2,3, 4\r\nnext\r\n");
    door_text_skip_line(file);
    char w[10];
    EXPECT_EQ(door_text_word(file, w, sizeof w), 1);
    EXPECT_STREQ(w, "next");
    // Takes the line end that the word read left behind.
    door_text_skip_line(file);
    door_text_skip_line(file);  // at the end: nothing more to take
    EXPECT_EQ(door_text_getc(file), EOF);
}

}  // namespace
