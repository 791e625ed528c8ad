// Reading Infofile.txt: line ends, comments, sections, field counts and numbers.

#include <gtest/gtest.h>

#include <climits>
#include <unistd.h>

#include "InfoFile.h"
#include "TestEnv.h"

namespace {

// Each call writes a new numbered file under testDir (info1.txt, info2.txt, ...), so a path handed
// out earlier is never overwritten during the run.
std::string writeInfo(const std::string &text)
{
    static int n = 0;
    std::string path = telvane::test::testDir() + "/info" + std::to_string(++n) + ".txt";
    telvane::test::writeFile(path, text);
    return path;
}

// Only the names, so a whole table compares in one EXPECT.
std::vector<std::string> names(const std::vector<InstrumentIdEntry> &t)
{
    std::vector<std::string> out;
    for (const auto &e : t)
        out.push_back(e.m_strName);
    return out;
}

} // namespace

TEST(InfoFile, LineEndsOfEveryKindReadTheSameAndTheLastLineNeedsNone)
{
    // The last terminator puts empty lines between the entries, which must be skipped like the
    // blank and the spaces-only lines.
    const char *ends[] = {"\r", "\n", "\r\n", "\n\r\n\r"};
    for (const char *end : ends) {
        std::string e = end;
        std::string path = writeInfo("[InstrumentIds]" + e + e + "0,15,RZ500" + e + "   " + e +
                                     "0,13,6093K"); // no end after the last line
        std::vector<InstrumentIdEntry> t;
        ReadInstrumentIds(path, t);
        EXPECT_EQ(names(t), (std::vector<std::string>{"RZ500", "6093K"}));
    }
}

// One file holds all three sections and each reader picks only its own: LogFiles entries need
// exactly five fields, InstrumentIds three, MfgIds two, and only the first [MfgIds] section is
// read.
TEST(InfoFile, SectionsCommentsAndFieldCounts)
{
    std::string path =
        writeInfo("Any text before\n"
                  "; [InstrumentIds] in a comment does not open the section\n"
                  "[LogFiles]\n"
                  "0,15,2,7,Data Log\n"
                  "0,15,3,7\n"             // four fields: ignored
                  "0,15,8,1,Settings,\n"   // a comma at the end adds no field
                  "0,15,9,1,Extra,Field\n" // six fields: ignored
                  "x [InstrumentIds] y\n"  // ends [LogFiles], opens [InstrumentIds] for its reader
                  "  ; comment inside\n"
                  "0,15, RZ500 \n"     // stripped line; the blank after the comma stays
                  "0,16\n"             // two fields: ignored
                  "0,17,A,B\n"         // four fields: ignored
                  "0,,Empty id\n"      // empty field reads 0
                  "0,13,6093K [old]\n" // a bracket ends the section
                  "0,14,PW415K\n"
                  "[MfgIds]\n"
                  "0,Varn\n"
                  "1,2,3\n"
                  "[MfgIds]\n"
                  "9,Second section never read\n");
    std::vector<LogFileEntry> files;
    std::vector<InstrumentIdEntry> kinds;
    std::vector<MfgIdEntry> makers;
    ReadLogFiles(path, files);
    ReadInstrumentIds(path, kinds);
    ReadMfgIds(path, makers);
    // Only the entries with file numbers 2 and 8 have five fields.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].m_nFileNum, 2);
    EXPECT_EQ(files[0].m_nFileType, 7);
    EXPECT_EQ(files[0].m_strName, "Data Log");
    EXPECT_EQ(files[1].m_strName, "Settings");
    EXPECT_EQ(names(kinds), (std::vector<std::string>{" RZ500", "Empty id"}));
    EXPECT_EQ(kinds[1].m_nInstId, 0);
    ASSERT_EQ(makers.size(), 1u);
    EXPECT_EQ(makers[0].m_strName, "Varn");
}

TEST(InfoFile, NumbersReadAsAtoiDoesWithoutOverflow)
{
    struct Case {
        const char *field;
        int value;
    };
    // Read like atoi, leading blanks and a sign allowed and reading stopped at the first
    // non-digit, but clamped: 2147483648 reads INT_MAX and -99999999999999 reads INT_MIN.
    const Case cases[] = {{"15", 15},
                          {"  42", 42},
                          {"+7", 7},
                          {"-3", -3},
                          {"12abc", 12},
                          {"abc", 0},
                          {"", 0},
                          {" ", 0},
                          {"2147483647", INT_MAX},
                          {"2147483648", INT_MAX},
                          {"99999999999999999999", INT_MAX},
                          {"-2147483648", INT_MIN},
                          {"-99999999999999", INT_MIN}};
    for (const Case &c : cases)
        EXPECT_EQ(InfoNumber(c.field), c.value) << '"' << c.field << '"';
}

TEST(InfoFile, SplitKeepsBlanksAndEmptyFields)
{
    struct Case {
        const char *line;
        std::vector<std::string> fields;
    };
    // A trailing comma adds no empty field but a leading or doubled one does; blanks stay inside
    // the fields.
    const Case cases[] = {{"a,b", {"a", "b"}},   {"a, b ", {"a", " b "}}, {"a,,b", {"a", "", "b"}},
                          {"a,b,", {"a", "b"}},  {",a", {"", "a"}},       {"", {}},
                          {"single", {"single"}}};
    // Starts non-empty and is reused across cases, so each call must replace the output rather
    // than append to it.
    std::vector<std::string> f{"stale"};
    for (const Case &c : cases) {
        SplitInfoFields(c.line, f);
        EXPECT_EQ(f, c.fields) << c.line;
    }
}

TEST(InfoFile, AMissingOrUnreadableFileGivesEmptyTables)
{
    // Starts with a stale entry, so the test shows the reader clears its table even when the path
    // cannot be opened or is not a file.
    std::vector<InstrumentIdEntry> kinds{{1, 2, "stale"}};
    ReadInstrumentIds(telvane::test::testDir() + "/none.txt", kinds);
    EXPECT_TRUE(kinds.empty());
    kinds.push_back({1, 2, "stale"});
    ReadInstrumentIds(telvane::test::testDir(), kinds); // a folder
    EXPECT_TRUE(kinds.empty());
    std::vector<LogFileEntry> files;
    // A readable file without the section also gives an empty table.
    ReadLogFiles(writeInfo("[InstrumentIds]\n0,15,A\n"), files); // no such section
    EXPECT_TRUE(files.empty());
}
