/*
 * Tests the worker directly on driver files built in memory and written under the fixture's
 * folder. The tests cover column choice, text-table lookups, the bounds checks on every kind of
 * offset, the 16-bit wrap of string offsets, the log entries of each failure, and the search order
 * for the program-files folder. The last two tests drive CBlock alone, for bit fields and for the
 * exception type of a missing text row.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "Block.h"
#include "DriverFileBuilder.h"
#include "IMeasNameReader.h"
#include "MeasNameReaderWorker.h"
#include "ProgramFiles.h"
#include "FakeMsgLogger.h"
#include "registry/Registry.h"
#include "TextTableFixture.h"

namespace {

using Names = std::vector<std::string>;

// Each test gets a fresh worker and the fixture's TextStd.csv.
class DriverFile : public TextTableFixture {
protected:
    // Imports the bytes and returns the result with the names the worker then answers.
    HRESULT import(const std::vector<std::uint8_t> &bytes, Names *names = nullptr)
    {
        // Every import rewrites the same device.drv. The names are read back through the getters,
        // up to the count the worker reports.
        HRESULT hr = worker.Import(writeDriver("device.drv", bytes));
        if (names) {
            names->clear();
            ULONG count = 0;
            worker.GetMeasurementCount(&count);
            for (ULONG i = 0; i < count; ++i) {
                std::string name;
                EXPECT_EQ(worker.GetMeasurementName(i, &name), S_OK);
                names->push_back(name);
            }
        }
        return hr;
    }

    static DriverFileBuilder threeColumns()
    {
        DriverFileBuilder b;
        // Codes 9, 0 and 7: column 1 is the first with code 0, so names come from the "-b" texts
        // unless a test changes the codes.
        b.columnCodes = {9, 0, 7};
        b.rows = {{"zero-a", "zero-b", "zero-c"}, {"one-a", "one-b", "one-c"}};
        return b;
    }

    CMeasNameReaderWorker worker;
};

TEST_F(DriverFile, NamesComeFromTheChosenColumnAndTheTextTable)
{
    DriverFileBuilder b = threeColumns();
    // The list entry 0x8000|2 still picks record 2. Ids 1 and 0 pick "one-b" and "zero-b". The ids
    // with bit 15 set come from the text table.
    b.recordNameIds = {1, 0x8004, 0, 0x8000};
    b.list = {0, 1, 0x8000 | 2, 3};
    Names names;
    ASSERT_EQ(import(b.build(), &names), S_OK);
    EXPECT_EQ(names, (Names{"one-b", "Temperature", "zero-b", "Row1"}));
}

TEST_F(DriverFile, ChosenColumnIsTheFirstWithCodeZeroElseColumnZero)
{
    struct Case {
        std::vector<std::uint16_t> codes;
        std::string name;
    } cases[] = {
        {{9, 0, 7}, "one-b"}, {{9, 7, 3}, "one-a"}, {{0, 0, 5}, "one-a"}, {{4, 5, 0}, "one-c"}};
    for (const auto &c : cases) {
        DriverFileBuilder b = threeColumns();
        b.columnCodes = c.codes;
        b.recordNameIds = {1};
        b.list = {0};
        Names names;
        ASSERT_EQ(import(b.build(), &names), S_OK);
        EXPECT_EQ(names, Names{c.name});
    }
}

TEST_F(DriverFile, MissingTextRowFailsAndKeepsTheNamesBuiltBefore)
{
    // This table lacks the row for id 0x8004. Record 0 is named first, the second name throws, and
    // the third is never reached.
    writeTextStd("0,a,b,c,d,R0\n1,a,b,c,d,R1\n2,a,b,c,d,R2\n3,a,b,c,d,R3\n4,a,b,c,d,R4\n");
    DriverFileBuilder b = threeColumns();
    b.recordNameIds = {0, 0x8004, 1};
    b.list = {0, 1, 2};
    Names names;
    EXPECT_EQ(import(b.build(), &names), MNR_E_IMPORT);
    EXPECT_EQ(names, (Names{"zero-b", "", ""}));
}

TEST_F(DriverFile, TextTableProblemsFailTheWholeImport)
{
    DriverFileBuilder b = threeColumns();
    b.recordNameIds = {0};
    b.list = {0};
    removeTextStd();
    // The text table fails with the same codes as the driver file: missing gives MNR_E_NOT_FOUND,
    // and a folder in its place gives MNR_E_OPEN.
    EXPECT_EQ(import(b.build()), MNR_E_NOT_FOUND);
    std::filesystem::create_directories(textStdPath());
    EXPECT_EQ(import(b.build()), MNR_E_OPEN);
}

TEST_F(DriverFile, ReadsOutsideTheImageFail)
{
    DriverFileBuilder good = threeColumns();
    good.recordNameIds = {0, 1};
    good.list = {0, 1};
    const std::vector<std::uint8_t> base = good.build();

    // A 40-byte file whose list offset points past its end.
    std::vector<std::uint8_t> shortFile(base.begin(), base.begin() + 40);
    shortFile[16] = 0;
    shortFile[17] = 0;
    shortFile[32] = 200;
    EXPECT_EQ(import(shortFile), MNR_E_IMPORT);

    // Too short for its header offsets at all.
    EXPECT_EQ(import(std::vector<std::uint8_t>(base.begin(), base.begin() + 20)), MNR_E_IMPORT);

    // A list entry naming a record beyond the file.
    DriverFileBuilder farRecord = good;
    farRecord.list = {0, 500};
    EXPECT_EQ(import(farRecord.build()), MNR_E_IMPORT);

    // A list count larger than the file holds.
    std::vector<std::uint8_t> longList = base;
    // Writing 0x7FFF into the count word makes the entries run far past the image.
    longList[good.listOffset()] = 0xFF;
    longList[good.listOffset() + 1] = 0x7F;
    EXPECT_EQ(import(longList), MNR_E_IMPORT);

    // The last string of the file, a name of column 2, loses its NUL: the read stops at the
    // end of the image.
    DriverFileBuilder lastColumn = good;
    lastColumn.columnCodes = {9, 7, 0};
    std::vector<std::uint8_t> unterminated = lastColumn.build();
    Names names;
    ASSERT_EQ(import(unterminated, &names), S_OK);
    EXPECT_EQ(names, (Names{"zero-c", "one-c"}));
    // With the NUL replaced by 'x', the last name would reach the image end, and that fails the
    // import.
    unterminated.back() = 'x';
    EXPECT_EQ(import(unterminated), MNR_E_IMPORT);

    // With two columns, id 0x7FFF places its row 65536 words on: computed in 16 bits that
    // would wrap back onto the column codes.
    DriverFileBuilder wide;
    wide.columnCodes = {0, 5};
    wide.rows = {{"a", "b"}};
    wide.recordNameIds = {0x7FFF};
    wide.list = {0};
    EXPECT_EQ(import(wide.build()), MNR_E_IMPORT);
}

// The list entry is 0x8003, which reads as record 3; record 3's id 1 names row one in column b.
TEST_F(DriverFile, ListEntryBit15IsIgnored)
{
    DriverFileBuilder b = threeColumns();
    b.recordNameIds = {0, 0, 0, 1};
    b.list = {0x8000 | 3};
    Names names;
    ASSERT_EQ(import(b.build(), &names), S_OK);
    EXPECT_EQ(names, Names{"one-b"});
}

TEST_F(DriverFile, StringOffsetsWrapAtSixtyFourKilobytes)
{
    DriverFileBuilder b = threeColumns();
    b.recordNameIds = {0};
    b.list = {0};
    std::vector<std::uint8_t> f = b.build();
    // A name at byte 34 of the header area, reached through an offset that passes 65535.
    const char wrapped[] = "Wrap";
    std::copy(wrapped, wrapped + 5, f.begin() + 34);
    const std::size_t S = b.stringTableOffset();
    const std::size_t entry = S + 2 + 2 * 3 + 2 * 1; // row 0, column 1
    // Offsets are added to S in 16 bits. S + (0x10000 - S + 34) wraps to 34, where "Wrap" and its
    // NUL were copied.
    const std::uint16_t offset = static_cast<std::uint16_t>(0x10000 - S + 34);
    f[entry] = offset & 0xFF;
    f[entry + 1] = offset >> 8;
    Names names;
    ASSERT_EQ(import(f, &names), S_OK);
    EXPECT_EQ(names, Names{"Wrap"});
}

TEST_F(DriverFile, EmptyMeasurementListAndDriverFileProblems)
{
    DriverFileBuilder b = threeColumns();
    Names names;
    // The builder was given no list entries, so the list is empty and no name is read.
    EXPECT_EQ(import(b.build(), &names), MNR_E_NO_MEASUREMENTS);
    EXPECT_TRUE(names.empty());

    EXPECT_EQ(worker.Import(files + "/missing.drv"), MNR_E_NOT_FOUND);
    EXPECT_EQ(worker.Import(files), MNR_E_OPEN);
}

TEST_F(DriverFile, LogEntriesOfEachFailure)
{
    // The fake logger takes log id 1, and Connect(1) attaches the worker's client to it before any
    // import.
    auto log = FakeMsgLogger::make(1);
    CMeasNameReaderWorker logged(FakeMsgLogger::hooksFor(log));
    ASSERT_TRUE(logged.Log().Connect(1));

    const std::string missing = files + "/missing.drv";
    EXPECT_EQ(logged.Import(missing), MNR_E_NOT_FOUND);
    EXPECT_EQ(logged.Import(files), MNR_E_OPEN);
    const std::string shortFile = writeDriver("short.drv", std::vector<std::uint8_t>(20, 0));
    EXPECT_EQ(logged.Import(shortFile), MNR_E_IMPORT);
    DriverFileBuilder b = threeColumns();
    b.recordNameIds = {0x8040};
    b.list = {0};
    const std::string noRow = writeDriver("norow.drv", b.build());
    // Id 0x8040 has no text row. That escapes the range-error handler, so Import logs it with the
    // path.
    EXPECT_EQ(logged.Import(noRow), MNR_E_IMPORT);
    removeTextStd();
    b.recordNameIds = {0};
    // The missing TextStd.csv adds no entry, so only four entries are expected below.
    EXPECT_EQ(logged.Import(writeDriver("fine.drv", b.build())), MNR_E_NOT_FOUND);

    // Each appended item is followed by a blank; a lone entry ends with a blank line.
    EXPECT_EQ(log->entries,
              (Names{"Failed to find file: " + missing + " File does not exist \n\n",
                     "Failed to open file: " + files + " \n\n",
                     "Failed to Import file:  CBlock::Field: Index out of range. \n\n",
                     "Failed to import file: " + noRow + " \n\n"}));
}

TEST(ProgramFiles, EnvironmentThenRegistryThenInstallFolder)
{
    unsetenv("TELVANE_PROGRAM_FILES");
    RegDeleteValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
    const std::string fallback = TextStdPath();
    // With neither the environment nor the registry set, the path comes from the library folder
    // and the default "../../share". Its last 30 characters are checked.
    EXPECT_EQ(fallback.substr(fallback.size() - 30), "/share/Varn/Common/TextStd.csv");
    {
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion"),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.SetStringValue("ProgramFilesDir", "/opt/telvane"), ERROR_SUCCESS);
    }
    // A registry value is used once it exists.
    EXPECT_EQ(TextStdPath(), "/opt/telvane/Varn/Common/TextStd.csv");
    setenv("TELVANE_PROGRAM_FILES", "/srv/pf", 1);
    // The environment variable wins over the registry.
    EXPECT_EQ(TextStdPath(), "/srv/pf/Varn/Common/TextStd.csv");
    unsetenv("TELVANE_PROGRAM_FILES");
    // The value and the key are removed so that later tests see the fallback again.
    RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
}

TEST(BlockField, BitRangesAndTheirErrors)
{
    const BYTE image[] = {0x34, 0x12, 0xCD, 0xAB, 0x77};
    CBlock block(image, sizeof image);
    // Words are little-endian: bytes 0x34, 0x12 read as 0x1234.
    EXPECT_EQ(block.Field(0, 0, 15), 0x1234);
    EXPECT_EQ(block.Field(1, 0, 15), 0xABCD);
    // Bits 4 to 7 of 0x1234 give 0x3, and the bounds may come in either order.
    EXPECT_EQ(block.Field(0, 4, 7), 0x3);
    EXPECT_EQ(block.Field(0, 7, 4), 0x3);
    EXPECT_EQ(block.Field(1, 12, 15), 0xA);
    // Bit 3 of 0xABCD is set, since 0xD is 1101 in binary.
    EXPECT_EQ(block.Field(1, 3, 3), 1);
    auto message = [&](auto call) -> std::string {
        try {
            call();
        } catch (const CBlockRangeError &e) {
            return e.what();
        }
        return "no error";
    };
    // Word 2 would need byte 5, which an image of 5 bytes does not have.
    EXPECT_EQ(message([&] { block.Field(2, 0, 15); }), "CBlock::Field: Index out of range.");
    EXPECT_EQ(message([&] { block.Field(0x10000, 0, 15); }), "CBlock::Field: Index out of range.");
    EXPECT_EQ(message([&] { block.Field(0, 0, 16); }), "CBlock::Field: Parameter out of range.");
    EXPECT_EQ(message([&] { block.Field(0, 16, 3); }), "CBlock::Field: Parameter out of range.");
    // Ptr counts bytes rather than words, so with 5 bytes the last valid pointer is byte 4.
    EXPECT_EQ(message([&] { block.Ptr(5); }), "CBlock::Field: Index out of range.");
    EXPECT_EQ(*block.Ptr(4), 0x77);
}

TEST(BlockField, TextTableRowsAreNotRangeErrors)
{
    const BYTE image[64] = {};
    CBlock block(image, sizeof image);
    block.SetTextTable({"r0", "r1"});
    EXPECT_EQ(block.GetName(0x8000), "r1");
    // CTextRowMissing is not a std::logic_error. So a missing row is not handled as a range error
    // in ParseDriverFile and reaches Import's std::exception handler.
    EXPECT_THROW(block.GetName(0x8001), CTextRowMissing);
    bool caughtAsLogicError = false;
    try {
        block.GetName(0x8001);
    } catch (const std::logic_error &) {
        caughtAsLogicError = true;
    } catch (...) {
    }
    EXPECT_FALSE(caughtAsLogicError);
}

} // namespace
