#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestEnv.h"
#include "FlashImage.h"
#include "TextFile.h"

using telvane::test::testDir;
using telvane::test::writeFile;

namespace {

std::string Path(const std::string &name)
{
    return testDir() + "/" + name;
}

std::array<BYTE, 256> Page(const CFlashImage &image, unsigned index)
{
    std::array<BYTE, 256> buf;
    buf.fill(0x11);
    EXPECT_NE(image.GetPage(buf.data(), index), nullptr) << "page " << index;
    return buf;
}

bool Present(const CFlashImage &image, unsigned index)
{
    BYTE buf[256];
    return image.GetPage(buf, index) != nullptr;
}

} // namespace

TEST(SRecordLoad, RecordCrossingAPageBoundarySplitsAcrossTwoPages)
{
    // 16 bytes at 0x01F8: 8 at the end of page 1, 8 at the start of page 2.
    writeFile(Path("cross.mot"), "S0030000FC\n"
                                 "S11301F8000102030405060708090A0B0C0D0E0F00\n"
                                 "S9030000FC\n");
    CFlashImage image;
    ASSERT_TRUE(image.LoadSRecordFile(Path("cross.mot").c_str()));
    auto p1 = Page(image, 1);
    auto p2 = Page(image, 2);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(p1[0xF8 + i], i);
        EXPECT_EQ(p2[i], 8 + i);
    }
    EXPECT_EQ(p1[0xF7], 0xFF);
    EXPECT_EQ(p2[8], 0xFF);
    EXPECT_EQ(p2[255], 0xFF);
    EXPECT_FALSE(Present(image, 0));
    EXPECT_FALSE(Present(image, 3));
}

TEST(SRecordLoad, SpillIntoAPageThatHoldsDataKeepsItsOtherBytes)
{
    writeFile(Path("keep.mot"), "S1050208AABB00\n"
                                "S11301F8000102030405060708090A0B0C0D0E0F00\n"
                                "S9030000FC\n");
    CFlashImage image;
    ASSERT_TRUE(image.LoadSRecordFile(Path("keep.mot").c_str()));
    auto p2 = Page(image, 2);
    EXPECT_EQ(p2[7], 15);
    EXPECT_EQ(p2[8], 0xAA);
    EXPECT_EQ(p2[9], 0xBB);
}

TEST(SRecordLoad, LaterLineWinsAndLowerCaseHexAndCrLfLoad)
{
    writeFile(Path("overlap.mot"), "S0030000FC\r\n"
                                   "S1050010AABBxx\r\n"
                                   "\r\n"
                                   "S1050011ccdd00\r\n"
                                   "S9030000FC\r\n");
    CFlashImage image;
    ASSERT_TRUE(image.LoadSRecordFile(Path("overlap.mot").c_str()));
    auto p0 = Page(image, 0);
    EXPECT_EQ(p0[0x10], 0xAA);
    EXPECT_EQ(p0[0x11], 0xCC);
    EXPECT_EQ(p0[0x12], 0xDD);
}

TEST(SRecordLoad, AddressWidthsOfTheThreeDataRecordTypes)
{
    writeFile(Path("widths.mot"), "S1050100010200\n"
                                  "S2060F0000030400\n"
                                  "S3070000FFFE050600\n"
                                  "S9030000FC\n");
    CFlashImage image;
    ASSERT_TRUE(image.LoadSRecordFile(Path("widths.mot").c_str()));
    EXPECT_EQ(Page(image, 0x0001)[0], 1);
    EXPECT_EQ(Page(image, 0x0F00)[1], 4);
    EXPECT_EQ(Page(image, 0x00FF)[0xFE], 5);
    EXPECT_EQ(Page(image, 0x00FF)[0xFF], 6);
}

TEST(SRecordLoad, Outcomes)
{
    struct Case {
        const char *name;
        const char *text;
        bool loads;
        int pagesPresent;
    };
    const Case cases[] = {
        {"header and end only", "S00600004844521B\nS9030000FC\n", true, 0},
        {"empty file", "", false, 0},
        {"no end record", "S1050000010200\n", false, 1},
        {"lines after the end are not read", "S1050000010200\nS9030000FC\nnot a record\n", true, 1},
        {"S8 and S7 end a load too", "S1050000010200\nS804000000FB\nS1050100010200\n", true, 1},
        {"lower-case s fails", "s1050000010200\nS9030000FC\n", false, 0},
        {"leading blank fails", " S1050000010200\nS9030000FC\n", false, 0},
        {"bad digit in the data fails", "S105000001Z200\nS9030000FC\n", false, 0},
        {"count below the address length fails", "S1020000\nS9030000FC\n", false, 0},
        {"line ends before the data", "S1070000010203\nS9030000FC\n", false, 0},
        {"wrong checksum loads", "S1050000010299\nS9030000FC\n", true, 1},
        {"record without data makes its page present", "S1030300F9\nS9030000FC\n", true, 1},
        {"S5 count and lone S lines are skipped", "S5030001FB\nS\nS1050000010200\nS9030000FC\n",
         true, 1},
        {"spill into the next page", "S2080FFFFE0102030400\nS9030000FC\n", true, 2},
        {"spill past the top page is refused", "S208FFFFFE0102030400\nS9030000FC\n", false, 0},
        {"address of 16 MiB is refused", "S30701000000010200\nS9030000FC\n", false, 0},
    };
    // The same text from a file and from memory.
    for (const auto &c : cases) {
        writeFile(Path("case.mot"), c.text);
        CFlashImage fromFile;
        CFlashImage fromMemory;
        EXPECT_EQ(fromFile.LoadSRecordFile(Path("case.mot").c_str()), c.loads) << c.name;
        EXPECT_EQ(fromMemory.LoadSRecordText(c.text, std::strlen(c.text)), c.loads) << c.name;
        int present = 0;
        for (unsigned i = 0; i < CFlashImage::pageCount; ++i) {
            present += Present(fromFile, i) ? 1 : 0;
            EXPECT_EQ(Present(fromFile, i), Present(fromMemory, i)) << c.name << " page " << i;
        }
        EXPECT_EQ(present, c.pagesPresent) << c.name;
    }
}

TEST(SRecordLoad, MissingFileFailsAndASecondLoadStartsEmpty)
{
    CFlashImage image;
    EXPECT_FALSE(image.LoadSRecordFile(Path("missing.mot").c_str()));
    writeFile(Path("a.mot"), "S1050000010200\nS9030000FC\n");
    writeFile(Path("b.mot"), "S1050100010200\nS1050200Q10200\n");
    ASSERT_TRUE(image.LoadSRecordFile(Path("a.mot").c_str()));
    EXPECT_TRUE(Present(image, 0));
    EXPECT_FALSE(image.LoadSRecordFile(Path("b.mot").c_str()));
    EXPECT_FALSE(Present(image, 0));
    EXPECT_TRUE(Present(image, 1));
}

TEST(SRecordLoad, AbsentPageLeavesTheBufferUntouched)
{
    CFlashImage image;
    BYTE buf[256];
    std::memset(buf, 0x5A, sizeof buf);
    EXPECT_EQ(image.GetPage(buf, 7), nullptr);
    EXPECT_EQ(image.GetPage(buf, 70000), nullptr);
    for (BYTE b : buf)
        ASSERT_EQ(b, 0x5A);
}

TEST(TextFile, ReadsLinesOfAnyLength)
{
    std::string longLine(300, 'x');
    writeFile(Path("lines.txt"), "first\n\n" + longLine + "\nlast");
    CTextFile f;
    ASSERT_TRUE(f.Open(Path("lines.txt").c_str(), 0));
    std::string line;
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, "first");
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, "");
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, longLine);
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(f.ReadString(line));
    EXPECT_EQ(line, "");
    EXPECT_EQ(f.Read(nullptr, 0), 0u);
}

TEST(TextFile, ModeFromFlags)
{
    EXPECT_EQ(CTextFile::ModeFromFlags(0), "r");
    EXPECT_EQ(CTextFile::ModeFromFlags(0x0002 | 0x8000), "w+b");
    EXPECT_EQ(CTextFile::ModeFromFlags(0x0001 | 0x4000), "wt");
    EXPECT_EQ(CTextFile::ModeFromFlags(0x0003), "w+");
    EXPECT_EQ(CTextFile::ModeFromFlags(0x0004), "");
    CTextFile f;
    EXPECT_FALSE(f.Open(Path("x").c_str(), 0x0004));
    EXPECT_FALSE(f.Open(nullptr, 0));
}
