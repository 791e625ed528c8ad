/*
 * Unit tests of the CSV helpers: the splitting and trimming rules, and line reading across CRLF
 * endings, comment lines, blank lines and a last line without a line feed. FileExists is tested on
 * a file, a folder, a missing path and an empty path.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "CsvLine.h"
#include "TestEnv.h"

using Fields = std::vector<std::string>;

TEST(SplitCsvLine, SplitsTrimsAndDropsQuotes)
{
    struct Case {
        const char *line;
        Fields fields;
    } cases[] = {
        {"a,,b", {"a", "", "b"}},
        {"a,b,", {"a", "b"}},
        {"\"A, B\" ,C", {"A, B", "C"}},
        {"  12, a ,b,c,  d,  Temperature  ", {"12", "a", "b", "c", "d", "Temperature"}},
        {"x\"\"y", {"xy"}},
        {"\" padded \",z", {"padded", "z"}},
        {"", {}},
        {",", {""}},
        {"single", {"single"}},
    };
    for (const auto &c : cases) {
        // The "stale" entry checks that SplitCsvLine clears the vector before filling it.
        Fields fields{"stale"};
        SplitCsvLine(c.line, fields);
        EXPECT_EQ(fields, c.fields) << c.line;
    }
}

TEST(ReadCsvLine, ReadsCrLfSkipsCommentsAndKeepsLastLine)
{
    std::string path = telvane::test::makeTempDir("csv") + "/t.csv";
    // The carriage returns are removed by trimming, not by the line reader. The lines holding only
    // blanks or a tab trim to empty and are skipped.
    telvane::test::writeFile(path, "1,a,b\r\n   ; comment\r\n\r\n \t\r\n2,\"c,d\"\r\nlast,line");
    std::FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    std::string line;
    // Preset to true, so the check after the end of file shows that ReadCsvLine resets it.
    bool skip = true;
    int counter = 0;
    Fields fields;
    struct Expect {
        std::string line;
        bool skip;
        Fields fields;
    } expected[] = {
        {"1,a,b", false, {"1", "a", "b"}},
        {"; comment", true, {}},
        {"", true, {}},
        {"", true, {}},
        {"2,\"c,d\"", false, {"2", "c,d"}},
        {"last,line", false, {"last", "line"}},
    };
    for (const auto &e : expected) {
        ASSERT_TRUE(ReadCsvLine(f, line, skip, counter, fields));
        EXPECT_EQ(line, e.line);
        EXPECT_EQ(skip, e.skip) << e.line;
        EXPECT_EQ(fields, e.fields) << e.line;
    }
    // At the end of the file the outputs are cleared. The counter keeps 6, one per line returned,
    // skipped lines included.
    EXPECT_FALSE(ReadCsvLine(f, line, skip, counter, fields));
    EXPECT_EQ(counter, 6);
    EXPECT_TRUE(line.empty());
    EXPECT_FALSE(skip);
    EXPECT_TRUE(fields.empty());
    std::fclose(f);
}

TEST(FileExists, FilesAndFoldersExist)
{
    std::string dir = telvane::test::makeTempDir("exists");
    telvane::test::writeFile(dir + "/f", "x");
    EXPECT_TRUE(FileExists(dir + "/f"));
    EXPECT_TRUE(FileExists(dir));
    EXPECT_FALSE(FileExists(dir + "/missing"));
    // An empty path returns false without calling stat.
    EXPECT_FALSE(FileExists(""));
}
