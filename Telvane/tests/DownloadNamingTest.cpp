// File types, proposed and unique download names, and the device-header conversion.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "DownloadNaming.h"
#include "LocalTime.h"
#include "TestEnv.h"

namespace {

class DownloadNaming : public ::testing::Test {
protected:
    // The date stamps in names use local time, so the zone is fixed.
    void SetUp() override { setTimeZone("Europe/Berlin"); }
};

// Each int is cast to a byte, so values above 255 wrap.
std::vector<std::uint8_t> bytesOf(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> out;
    for (int v : values)
        out.push_back(std::uint8_t(v));
    return out;
}

std::string textOf(const std::vector<std::uint8_t> &bytes)
{
    // Keeps every byte, zeros included, so the expected strings can hold NULs.
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST_F(DownloadNaming, FileTypeTable)
{
    struct Case {
        int code;
        const char *ext, *filter;
    };
    // Codes 12, 14 and -1 have neither extension nor filter. Each filter has the form "Description
    // (*.ext)|*.ext||".
    const Case cases[] = {{0, "cst", "Custom Files (*.cst)|*.cst||"},
                          {7, "fLg", "Free Form Log Files (*.fLg)|*.fLg||"},
                          {10, "lrg", "Log Range Files (*.lrg)|*.lrg||"},
                          {11, "csl", "CSV Log Files (*.csl)|*.csl||"},
                          {12, "", ""},
                          {13, "log", "Log Files (*.log)|*.log||"},
                          {14, "", ""},
                          {-1, "", ""}};
    for (const Case &c : cases) {
        EXPECT_EQ(GetFileTypeExtension(c.code), c.ext) << c.code;
        EXPECT_EQ(GetFileTypeFilter(c.code), c.filter) << c.code;
    }
    // ClampFileType turns 13 and -1 into 0 but keeps 12 and 7, even though 13 has an extension of
    // its own.
    EXPECT_EQ(ClampFileType(13), 0);
    EXPECT_EQ(ClampFileType(-1), 0);
    EXPECT_EQ(ClampFileType(12), 12);
    EXPECT_EQ(ClampFileType(7), 7);
}

TEST_F(DownloadNaming, TypeFromExtensionIgnoresCaseAndFolderDots)
{
    // Extensions match whatever their case. An unknown one such as "dat" gives 13, the same as
    // "log", and an empty one gives 12.
    EXPECT_EQ(GetFileTypeFromExtension("FLG"), 7);
    EXPECT_EQ(GetFileTypeFromExtension("flg"), 7);
    EXPECT_EQ(GetFileTypeFromExtension("dat"), 13);
    EXPECT_EQ(GetFileTypeFromExtension("log"), 13);
    EXPECT_EQ(GetFileTypeFromExtension(""), 12);
    EXPECT_EQ(GetFileTypeFromPath("/data/NOTES.TXT"), 2);
    EXPECT_EQ(GetFileTypeFromPath("/data/x.BIN"), 1);
    // The dot of a folder name makes no file type.
    EXPECT_EQ(GetFileTypeFromPath("/my.logs/readme"), 12);
    EXPECT_EQ(GetFileTypeFromPath("/my.logs/data.fLg"), 7);
    EXPECT_EQ(GetFileTypeFromPath("/logs/name."), 12);
}

TEST_F(DownloadNaming, ProposedNames)
{
    const std::time_t at = localMoment(2006, 8, 23, 14, 5, 9);
    // Without the stamp the name is folder, device, serial, file name and extension. With it the
    // serial is dropped and "-year-month day h.m.s" is added, with hour, minute and second
    // unpadded (14.5.9).
    EXPECT_EQ(ProposeFileName("/logs/", "Tank 3", "RZ500", "4711", "Data Log", "fLg", false, at),
              "/logs/Tank 3 4711 Data Log.fLg");
    EXPECT_EQ(ProposeFileName("/logs/", "Tank 3", "RZ500", "4711", "Data Log", "fLg", true, at),
              "/logs/Tank 3 Data Log-2006-August 23 14.5.9.fLg");
    // No device name: the instrument's name and no folder.
    EXPECT_EQ(ProposeFileName("/logs/", "", "RZ500", "4711", "Data Log", "fLg", false, at),
              "RZ500 4711 Data Log.fLg");
}

TEST_F(DownloadNaming, DeviceTextsCannotLeaveTheFolder)
{
    const std::time_t at = localMoment(2006, 8, 23, 14, 5, 9);
    std::string name =
        ProposeFileName("/logs/", "../../etc/x", "RZ500", "a/b\\c\x01", "Log", "fLg", false, at);
    EXPECT_EQ(name.rfind("/logs/", 0), 0u) << name;
    // Searching from index 6, just past "/logs/", finds no further slash, so the name stays in
    // that folder.
    EXPECT_EQ(name.find('/', 6), std::string::npos) << name;
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
    EXPECT_EQ(name.find('\x01'), std::string::npos) << name;
    // An ordinary name part comes back unchanged.
    EXPECT_EQ(SafeFileNamePart("Tank 3"), "Tank 3");
}

TEST_F(DownloadNaming, UniqueNames)
{
    const std::time_t at = localMoment(2006, 8, 3, 9, 0, 7);
    // The stamp replaces everything after the first '-' ("3 Log" is dropped), and the day is
    // zero-padded ("03") while the hour is not.
    EXPECT_EQ(MakeUniqueFileName("/logs/Tank-3 Log.fLg", at),
              "/logs/Tank-2006-August 03 9.0.7.fLg");
    // A name with no extension gets ".log".
    EXPECT_EQ(MakeUniqueFileName("/logs/plain", at), "/logs/plain-2006-August 03 9.0.7.log");
    // The extension is the file name's, not a folder's.
    EXPECT_EQ(MakeUniqueFileName("/my.logs/plain", at), "/my.logs/plain-2006-August 03 9.0.7.log");
    // Already stamped with the same moment: unchanged, whatever the case.
    EXPECT_EQ(MakeUniqueFileName("/logs/A-2006-AUGUST 03 9.0.7.fLg", at),
              "/logs/A-2006-AUGUST 03 9.0.7.fLg");
}

TEST_F(DownloadNaming, DeviceHeaderConversion)
{
    struct Case {
        const char *what;
        std::vector<std::uint8_t> in;
        bool ok;
        std::string out;
    };
    // The first byte selects the type. Empty and one-byte inputs fail. Types 2 and 5 drop two
    // header bytes. For type 11, NULs become spaces and '\r' becomes '\n'; with the header flag
    // and enough bytes, MfgId, Instrument Id and Serial# lines come first, and the serial is
    // written as hex pairs. A short type 11 input and already-text input succeed with empty
    // output, while type 1 is copied unchanged.
    const Case cases[] = {
        {"empty", {}, false, ""},
        {"text type, one byte", bytesOf({2}), false, ""},
        {"text type", bytesOf({2, 0, 'a', 'b'}), true, "ab"},
        {"csv type", bytesOf({5, 9, 'x', ',', 'y'}), true, "x,y"},
        {"csv log too short", bytesOf({11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}), true, ""},
        {"csv log with header flag, 13 bytes", bytesOf({11, 1, 1, 2, 3, 4, 5, 6, 7, 0, 8, 0, 0}),
         true, ""},
        {"csv log with header",
         bytesOf({11, 1, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 15, 0, 1, 0, 0, 0, 'a', 0, 'b', '\r'}),
         true, "MfgId:,1\nInstrument Id:,15\nSerial#:,12 34 56 78 9A BC\na b\n"},
        {"csv log without header", bytesOf({11, 0, 'a', 0, 'b', '\r', 0, 0, 0, 0, 0, 0}), true,
         "a b\n      "},
        {"already text", bytesOf({'M', 'f', 'g'}), true, ""},
        {"binary", bytesOf({1, 0, 0xFF}), true, std::string("\x01\x00\xFF", 3)},
    };
    for (const Case &c : cases) {
        // The input is copied into a local buffer before being passed in.
        std::vector<std::uint8_t> in = c.in, out;
        EXPECT_EQ(ConvertDeviceFileData(in, out), c.ok) << c.what;
        EXPECT_EQ(textOf(out), c.out) << c.what;
    }
}

// True means the file was rewritten. Files needing no change keep their inode and modification
// nanoseconds, which shows they were never rewritten, not only that their bytes match.
TEST_F(DownloadNaming, ConvertDeviceFileRewritesOnlyWhatChanges)
{
    const std::string dir = telvane::test::makeTempDir("convert");
    const std::string text = dir + "/text.txt";
    telvane::test::writeFile(text, std::string("\x02\x00hello\n", 8));
    EXPECT_TRUE(ConvertDeviceFile(text));
    EXPECT_EQ(telvane::test::readFile(text), "hello\n");

    // Converted already, a binary file, a short csv log: not touched at all.
    const std::string bin = dir + "/x.bin";
    telvane::test::writeFile(bin, std::string("\x01\x00\xFF", 3));
    const std::string shortLog = dir + "/short.csl";
    telvane::test::writeFile(
        shortLog, std::string("\x0B\x01\x01\x02\x03\x04\x05\x06\x07\x00\x08\x00\x00", 13));
    // "text" was converted above, so a second pass must report nothing to do.
    for (const std::string &path : {text, bin, shortLog}) {
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        std::string bytes = telvane::test::readFile(path);
        EXPECT_FALSE(ConvertDeviceFile(path)) << path;
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(telvane::test::readFile(path), bytes) << path;
        EXPECT_EQ(before.st_ino, after.st_ino) << path;
        EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec) << path;
    }
    // A missing file gives false.
    EXPECT_FALSE(ConvertDeviceFile(dir + "/missing.txt"));
}

TEST_F(DownloadNaming, ConvertingFollowsNoLinkBesideTheFile)
{
    // Links at the names a rewrite might use for its temporary file.
    const std::string dir = telvane::test::makeTempDir("convert-links");
    const std::string victim = dir + "/private.txt";
    telvane::test::writeFile(victim, "the user's own");
    const std::string text = dir + "/text.txt";
    telvane::test::writeFile(text, std::string("\x02\x00hello\n", 8));
    // Links at both temporary names point at another file. Converting must succeed, leave that
    // file's content alone and leave the link in place.
    std::filesystem::create_symlink(victim, text + ".tmp");
    std::filesystem::create_symlink(victim, dir + "/.text.txt.tmp");
    EXPECT_TRUE(ConvertDeviceFile(text));
    EXPECT_EQ(telvane::test::readFile(text), "hello\n");
    EXPECT_EQ(telvane::test::readFile(victim), "the user's own");
    EXPECT_TRUE(std::filesystem::is_symlink(text + ".tmp"));
}
