/*
 * Tests load S-record text into a CFlashImage, from a file with LoadSRecordFile and from memory
 * with LoadSRecordText, then read back 256-byte pages with GetPage to check which bytes hold data,
 * which read 0xFF and which pages are present. Rec builds records with a correct count and
 * checksum, and Changed damages one character of a good record. The Outcomes table runs each text
 * through both load paths and expects the same fault, the same faulting line and the same set of
 * present pages from each. Further tests cover reloading, absent pages and the CTextFile line
 * reader and its mode flags.
 */
#include <gtest/gtest.h>

#include <cstdio>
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
    // The 0x11 fill lets a test tell bytes GetPage left alone from the 0xFF it writes for unloaded
    // bytes; an absent page still returns the filled buffer after the failed expectation.
    std::array<BYTE, 256> buf;
    buf.fill(0x11);
    EXPECT_NE(image.GetPage(buf.data(), index), nullptr) << "page " << index;
    return buf;
}

bool Present(const CFlashImage &image, unsigned index)
{
    BYTE buf[256];
    // Only the null or non-null result matters here; the copied bytes are discarded.
    return image.GetPage(buf, index) != nullptr;
}

// "S" + type + count + fields + checksum, from the hex digits of the address and data.
std::string Rec(char type, const std::string &fields)
{
    // The count covers the address and data bytes plus one checksum byte. Example: Rec('1',
    // "01000102") has 4 field bytes, so count 5, sum 5+1+0+1+2 = 9, checksum ~9 & 0xFF = 0xF6,
    // giving "S10501000102F6".
    unsigned count = unsigned(fields.size() / 2 + 1);
    unsigned sum = count;
    // A trailing odd hex digit is not summed.
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2)
        sum += unsigned(std::stoul(fields.substr(i, 2), nullptr, 16));
    // head holds "S", the type, two count digits and the terminator; tail holds two digits and the
    // terminator.
    char head[5], tail[3];
    std::snprintf(head, sizeof head, "S%c%02X", type, count);
    std::snprintf(tail, sizeof tail, "%02X", ~sum & 0xFF);
    return head + fields + tail;
}

// The line with the character at pos replaced.
std::string Changed(std::string line, std::size_t pos, char c)
{
    // at() throws std::out_of_range when pos is past the end, instead of writing outside the
    // string.
    line.at(pos) = c;
    return line;
}

} // namespace

// Page index is address / 256: 0x01F8 is page 1 offset 0xF8, so bytes 0..7 land at 0xF8..0xFF and
// bytes 8..15 at page 2 offsets 0..7; pages never written stay absent.
TEST(SRecordLoad, RecordCrossingAPageBoundarySplitsAcrossTwoPages)
{
    // 16 bytes at 0x01F8: 8 at the end of page 1, 8 at the start of page 2.
    writeFile(Path("cross.mot"), "S0030000FC\n"
                                 "S11301F8000102030405060708090A0B0C0D0E0F7B\n"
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
    // The first record puts 0xAA, 0xBB at 0x0208 and 0x0209, page 2 offsets 8 and 9; the spill
    // from the second record fills only offsets 0..7.
    writeFile(Path("keep.mot"), "S1050208AABB8B\n"
                                "S11301F8000102030405060708090A0B0C0D0E0F7B\n"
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
    // The "xx" after the first checksum is ignored, the blank line is skipped, and the second
    // record rewrites 0x11 with 0xCC.
    writeFile(Path("overlap.mot"), "S0030000FC\r\n"
                                   "S1050010AABB85xx\r\n"
                                   "\r\n"
                                   "S1050011ccdd40\r\n"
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
    // S1 has a 2-byte address (0x0100, page 1), S2 a 3-byte one (0x0F0000, page 0x0F00) and S3 a
    // 4-byte one (0x0000FFFE, page 0xFF offsets 0xFE and 0xFF).
    writeFile(Path("widths.mot"), Rec('1', "01000102") + "\n" + Rec('2', "0F00000304") + "\n" +
                                      Rec('3', "0000FFFE0506") + "\nS9030000FC\n");
    CFlashImage image;
    ASSERT_TRUE(image.LoadSRecordFile(Path("widths.mot").c_str()));
    EXPECT_EQ(Page(image, 0x0001)[0], 1);
    EXPECT_EQ(Page(image, 0x0F00)[1], 4);
    EXPECT_EQ(Page(image, 0x00FF)[0xFE], 5);
    EXPECT_EQ(Page(image, 0x00FF)[0xFF], 6);
}

TEST(SRecordLoad, Outcomes)
{
    using F = SRecordFault;
    const std::string header = "S00600004844521B", end = "S9030000FC";
    // data is 16 bytes at address 0 (page 0), data2 is three bytes at 0x0100 (page 1), and bare is
    // "S1030000FC", a record at address 0 with no data that still makes page 0 present.
    const std::string data = Rec('1', "0000285F245F2212226A000424290008237C");
    const std::string data2 = Rec('1', "0100010203");
    const std::string bare = Rec('1', "0000") + "\n";
    // Lines 1 to 4 of the damaged images: the header, two data records, the end.
    auto image = [&](const std::string &first, const std::string &second = "",
                     const std::string &last = "S9030000FC") {
        return header + "\n" + first + "\n" + (second.empty() ? data2 : second) + "\n" + last +
               "\n";
    };
    struct Case {
        const char *name;
        std::string text;
        SRecordFault fault;
        unsigned line;
        // Count of pages that GetPage reports present after the load, including pages kept from
        // lines before a fault.
        int pagesPresent;
    };
    // The S5 and S6 values must equal the number of data records read so far, bare included; a
    // byte count that still fits the line only shows as a wrong checksum, while a larger one runs
    // the line out. A record reaching past 0xFFFFFF is refused whole, writing no page. In the S8
    // case, page 1 of the record after the end stays absent.
    const Case cases[] = {
        {"header and end only", header + "\n" + end + "\n", F::None, 0, 0},
        {"whole image", image(data), F::None, 0, 2},
        {"characters after the checksum are ignored", image(data + " ; boot block"), F::None, 0, 2},
        {"empty file", "", F::NoEndRecord, 0, 0},
        {"no end record", bare, F::NoEndRecord, 0, 1},
        {"lines after the end are not read", bare + end + "\nnot a record\nS1FF\n", F::None, 0, 1},
        {"S8 and S7 end a load too", bare + "S804000000FB\n" + Rec('1', "0100"), F::None, 0, 1},
        {"S7 ends a load", bare + "S70500000000FA\n", F::None, 0, 1},
        {"lower-case s fails", "s" + bare.substr(1) + end, F::NoRecordMark, 1, 0},
        {"leading blank fails", " " + bare + end, F::NoRecordMark, 1, 0},
        {"bad digit in the data fails", image(Changed(data, 10, 'Z')), F::NotHex, 2, 0},
        {"count below the address length fails", "S1020000\n" + end, F::CountTooSmall, 1, 0},
        {"line ends before the data", "S1070000010203\n" + end, F::LineTooShort, 1, 0},
        {"record without data makes its page present", Rec('1', "0300") + "\n" + end, F::None, 0,
         1},
        {"S0 and S5 and S6 counts that match are skipped",
         header + "\n" + bare + Rec('5', "0001") + "\n" + data2 + "\n" + Rec('6', "000002") + "\n" +
             end,
         F::None, 0, 2},
        {"a count before any data", Rec('5', "0000") + "\n" + bare + end, F::None, 0, 1},
        {"spill into the next page", Rec('2', "0FFFFE01020304") + "\n" + end, F::None, 0, 2},
        {"spill past the top page is refused", Rec('2', "FFFFFE01020304") + "\n" + end,
         F::OutsideImage, 1, 0},
        {"address of 16 MiB is refused", Rec('3', "010000000102") + "\n" + end, F::OutsideImage, 1,
         0},
        // Damage that a device must never receive. The pages of the lines before stay.
        {"a changed data digit", image(Changed(data, 20, '7')), F::WrongChecksum, 2, 0},
        {"a changed address digit", image(Changed(data, 6, '2')), F::WrongChecksum, 2, 0},
        {"a byte count too small", image(Changed(data, 3, '0')), F::WrongChecksum, 2, 0},
        {"a byte count too large", image(Changed(data, 3, '4')), F::LineTooShort, 2, 0},
        {"a changed checksum digit", image(Changed(data, data.size() - 1, 'B')), F::WrongChecksum,
         2, 0},
        {"the last digit cut off", image(data.substr(0, data.size() - 1)), F::LineTooShort, 2, 0},
        {"damage in the second record", image(data, Changed(data2, 9, '9')), F::WrongChecksum, 3,
         1},
        {"a damaged header", Changed(header, 9, '5') + "\n" + bare + end, F::WrongChecksum, 1, 0},
        {"a damaged end record", image(data, data2, "S9030001FC"), F::WrongChecksum, 4, 2},
        {"a damaged count record", bare + "S5030001FC\n" + end, F::WrongChecksum, 2, 1},
        // A type digit lies outside the checksum; a deleted line only shows in the count.
        {"a changed type digit: S4", image(Changed(data, 1, '4')), F::UnknownType, 2, 0},
        {"a changed type digit: a letter", image(data, Changed(data2, 1, 'A')), F::UnknownType, 3,
         1},
        {"a changed type digit: lower case", image(Changed(data, 1, 'f')), F::UnknownType, 2, 0},
        {"a changed type digit: not a digit", image(Changed(data, 1, '*')), F::UnknownType, 2, 0},
        {"a lone S", header + "\nS\n" + bare + end, F::UnknownType, 2, 0},
        {"a deleted data line", image(data, Rec('5', "0002")), F::WrongCount, 3, 1},
        {"an S5 count too high", image(data, data2, Rec('5', "0003")), F::WrongCount, 4, 2},
        {"an S5 count too low", image(data, data2, Rec('5', "0001")), F::WrongCount, 4, 2},
        {"an S6 count that does not match", image(data, data2, Rec('6', "000001")), F::WrongCount,
         4, 2},
    };
    // The same text from a file and from memory.
    for (const auto &c : cases) {
        // Only a case expecting no fault should load; any fault makes both loaders return false.
        const bool loads = c.fault == SRecordFault::None;
        writeFile(Path("case.mot"), c.text);
        CFlashImage fromFile;
        CFlashImage fromMemory;
        EXPECT_EQ(fromFile.LoadSRecordFile(Path("case.mot").c_str()), loads) << c.name;
        EXPECT_EQ(fromMemory.LoadSRecordText(c.text.data(), c.text.size()), loads) << c.name;
        // Comparing fault texts makes a mismatch print readable names rather than enum values.
        EXPECT_STREQ(SRecordFaultText(fromFile.LastError().fault), SRecordFaultText(c.fault))
            << c.name;
        EXPECT_EQ(fromFile.LastError().line, c.line) << c.name;
        EXPECT_EQ(fromMemory.LastError().line, c.line) << c.name;
        int present = 0;
        // Every page index is scanned, and both images must agree page by page.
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
    EXPECT_EQ(image.LastError().fault, SRecordFault::CannotOpen);
    writeFile(Path("a.mot"), Rec('1', "00000102") + "\nS9030000FC\n");
    writeFile(Path("b.mot"), Rec('1', "01000102") + "\nS1050200Q10200\n");
    ASSERT_TRUE(image.LoadSRecordFile(Path("a.mot").c_str()));
    EXPECT_TRUE(Present(image, 0));
    EXPECT_EQ(image.LastError().fault, SRecordFault::None);
    EXPECT_FALSE(image.LoadSRecordFile(Path("b.mot").c_str()));
    EXPECT_EQ(image.LastError().fault, SRecordFault::NotHex);
    EXPECT_EQ(image.LastError().line, 2u);
    // The second load starts from an empty image, so page 0 from a.mot is gone while page 1 from
    // b.mot's good first line stays.
    EXPECT_FALSE(Present(image, 0));
    EXPECT_TRUE(Present(image, 1));
}

TEST(SRecordLoad, AbsentPageLeavesTheBufferUntouched)
{
    CFlashImage image;
    BYTE buf[256];
    std::memset(buf, 0x5A, sizeof buf);
    EXPECT_EQ(image.GetPage(buf, 7), nullptr);
    // An index past the image (70000) fails like an absent page, and neither call writes to the
    // buffer.
    EXPECT_EQ(image.GetPage(buf, 70000), nullptr);
    for (BYTE b : buf)
        ASSERT_EQ(b, 0x5A);
}

TEST(TextFile, ReadsLinesOfAnyLength)
{
    std::string longLine(300, 'x');
    // The line of 300 characters must come back whole, and the last line is returned without a
    // newline.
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
    // At end of file ReadString returns false and clears the line.
    EXPECT_FALSE(f.ReadString(line));
    EXPECT_EQ(line, "");
    EXPECT_EQ(f.Read(nullptr, 0), 0u);
}

TEST(TextFile, ModeFromFlags)
{
    EXPECT_EQ(CTextFile::ModeFromFlags(0), "r");
    // As shown, 0x8000 appends "b" and 0x4000 appends "t" to the mode; 0x0004 has no mode, so Open
    // with it fails.
    EXPECT_EQ(CTextFile::ModeFromFlags(0x0002 | 0x8000), "w+b");
    EXPECT_EQ(CTextFile::ModeFromFlags(0x0001 | 0x4000), "wt");
    EXPECT_EQ(CTextFile::ModeFromFlags(0x0003), "w+");
    EXPECT_EQ(CTextFile::ModeFromFlags(0x0004), "");
    CTextFile f;
    EXPECT_FALSE(f.Open(Path("x").c_str(), 0x0004));
    EXPECT_FALSE(f.Open(nullptr, 0));
}
