/*
 * Tests how path text is classified and split, how path-check kinds and file errors become result
 * codes, and the CRC-16 routine. The table-driven tests stream each row's input into the failure
 * message so a failing row can be found. The CRC test compares the library routine with an inline
 * bit-at-a-time definition across many lengths, start offsets and initial values.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "Crc16.h"
#include "FileError.h"
#include "IVarnFileParser.h"
#include "PathName.h"
#include "TestEnv.h"

namespace {

TEST(PathCheck, KindsOfPosixPaths)
{
    // Tab, '|', '<' and '>' are reported as e_pathIllegalChar even inside the file name
    // ("/tmp/<x>.fLg"). '?', '*', '"', ':' and '\' are name errors only. A byte above 0x7F passes,
    // a trailing '/' counts as a bad name, and a folder that does not exist is still valid,
    // because only the text is checked.
    struct Case {
        std::string path;
        int kind;
    } cases[] = {
        {"", e_pathEmpty},
        {"/tmp/a\tb.fLg", e_pathIllegalChar},
        {"/tmp/a|b/log.fLg", e_pathIllegalChar},
        {"/tmp/<x>.fLg", e_pathIllegalChar},
        {std::string("/tmp/caf\xE9.fLg"), e_pathValid},
        {"/tmp/log?.fLg", e_pathFileNameIllegalChar},
        {"/tmp/log*.fLg", e_pathFileNameIllegalChar},
        {"/tmp/a\"b", e_pathFileNameIllegalChar},
        {"/tmp/a:b", e_pathFileNameIllegalChar},
        {"/tmp/a\\b", e_pathFileNameIllegalChar},
        {"/tmp/logs/", e_pathFileNameIllegalChar},
        {"log.fLg", e_pathValid},
        {"/log.fLg", e_pathValid},
        {"relative/dir/log.fLg", e_pathValid},
        {"/no/such/folder/log.fLg", e_pathValid},
        {"C:\\Logs\\Site1.fLg", e_pathFileNameIllegalChar},
    };
    for (const auto &c : cases) {
        int kind = -1;
        // The returned bool must be true exactly for the e_pathValid rows, and kind must be
        // written on every call, valid ones included.
        EXPECT_EQ(CheckPathName(c.path, &kind), c.kind == e_pathValid) << c.path;
        EXPECT_EQ(kind, c.kind) << c.path;
    }
}

TEST(PathCheck, SplitAndResultCodes)
{
    using Split = std::pair<std::string, std::string>;
    EXPECT_EQ(SplitPathName("/logs/Site1.fLg"), Split("/logs/", "Site1.fLg"));
    EXPECT_EQ(SplitPathName("Site1.fLg"), Split("", "Site1.fLg"));
    // A trailing slash is not a split point: "/logs/" splits at the slash before it. A colon never
    // splits, so "C:file.txt" is all name.
    EXPECT_EQ(SplitPathName("/logs/"), Split("/", "logs/"));
    EXPECT_EQ(SplitPathName("/a//b"), Split("/a//", "b"));
    EXPECT_EQ(SplitPathName("C:file.txt"), Split("", "C:file.txt"));

    const HRESULT codes[] = {S_OK,
                             VFP_E_PATH_BLANK,
                             VFP_E_PATH_CHARS,
                             VFP_E_NAME_CHARS,
                             VFP_E_NAME_BLANK,
                             VFP_E_PATH_INVALID,
                             VFP_E_DIRECTORY};
    // Kinds 0 to 6 map in order onto the codes, with kind 0 giving S_OK.
    for (int kind = 0; kind <= 6; ++kind)
        EXPECT_EQ(PathErrorToHResult(kind), codes[kind]) << kind;
}

TEST(FileErrors, ErrnoToPlatformNumbersToResultCodes)
{
    std::string dir = telvane::test::makeTempDir("errors");
    struct Case {
        int err;
        std::string path;
        DWORD platform;
    } cases[] = {
        {ENOENT, dir + "/missing.fLg", 2},
        {ENOENT, dir + "/none/missing.fLg", 3},
        {EACCES, dir, 5},
        {EPERM, dir, 5},
        {EISDIR, dir, 5},
        {EMFILE, dir, 4},
        {ENOSPC, dir, 112},
        {EIO, dir, 1},
        {0, dir, 0},
    };
    // ENOENT gives 2 when the parent folder exists and 3 when it does not, so the function
    // inspects the path. EACCES, EPERM and EISDIR all collapse to 5, and 0 stays 0.
    for (const auto &c : cases)
        EXPECT_EQ(FileErrorFromErrno(c.err, c.path), c.platform) << c.err << " " << c.path;

    struct Code {
        DWORD error;
        DWORD hr;
    } table[] = {{0, 0},           {2, 0x80500B13},   {3, 0x80500B17},
                 {15, 0x80500B17}, {161, 0x80500B17}, {4, 0x80500B14},
                 {5, 0x80500B15},  {16, 0x80500B18},  {25, 0x80500B1A},
                 {32, 0x80500B1C}, {33, 0x80500B1D},  {108, 0x80500B1D},
                 {38, 0x80500B1F}, {39, 0x80500B1E},  {112, 0x80500B1E},
                 {82, 0x80500B19}, {123, 0x80500B16}, {1127, 0x80500B1B},
                 {1, 0x80500B12},  {999, 0x80500B12}};
    // Several numbers share one code (3, 15 and 161; 33 and 108; 39 and 112), and both 1 and the
    // unlisted 999 give 0x80500B12. Here 0 maps to 0, unlike FileFailureToHResult below.
    for (const auto &c : table)
        EXPECT_EQ(static_cast<DWORD>(Win32ErrorToHResult(c.error)), c.hr) << c.error;
    // On a failure path, no error number must not read as success.
    EXPECT_EQ(FileFailureToHResult(0), VFP_E_FILE_GENERIC);
    EXPECT_EQ(FileFailureToHResult(2), VFP_E_FILE_NOT_FOUND);
}

TEST(Crc16, ModbusCheckValueAndContinuation)
{
    const BYTE digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0x4B37 is the well-known CRC-16/Modbus check value for the nine ASCII digits.
    EXPECT_EQ(UpdateCrc16(digits, 9, 0, true), 0x4B37);
    // With true the given start is ignored: starting from 0 above and from 0x1234 here both reach
    // 0x4B37. With false the computation continues from the CRC passed in.
    USHORT part = UpdateCrc16(digits, 4, 0x1234, true);
    EXPECT_EQ(UpdateCrc16(digits + 4, 5, part, false), 0x4B37);
    // Zero bytes with false must return the start value unchanged.
    EXPECT_EQ(UpdateCrc16(digits, 0, 0, false), 0);
}

TEST(Crc16, RunsOfEveryLengthAndStartMatchTheBitwiseDefinition)
{
    // This is the reflected polynomial 0xA001 applied one bit per shift, the definition the
    // table-driven routine must match.
    auto bitwise = [](const BYTE *p, std::size_t n, USHORT crc) {
        for (std::size_t i = 0; i < n; ++i) {
            crc ^= p[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = static_cast<USHORT>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
        }
        return crc;
    };
    std::vector<BYTE> data(300);
    unsigned seed = 12345;
    for (auto &b : data)
        b = static_cast<BYTE>((seed = seed * 1103515245u + 12345u) >> 16);
    // Offsets 0 to 7 vary the alignment. Lengths run 0 to 16 one by one and then grow by n/16 + 1
    // (18, 20, ... 32, 35, ...), reaching up to the 300 bytes without trying every size, each with
    // three start values.
    for (std::size_t start = 0; start < 8; ++start)
        for (std::size_t n = 0; n + start <= data.size(); n += 1 + n / 16)
            for (USHORT crc : {USHORT(0), USHORT(0xFFFF), USHORT(0x1D0F)})
                ASSERT_EQ(UpdateCrc16(data.data() + start, n, crc, false),
                          bitwise(data.data() + start, n, crc))
                    << start << " " << n;
}

} // namespace
