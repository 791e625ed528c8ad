// Version blocks written by telvane_version_info, read back from the built binaries.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "version/Version.h"

namespace {

std::vector<BYTE> loadBlock(const std::string &path)
{
    // A nonzero sentinel shows that GetFileVersionInfoSize writes 0 into the handle.
    DWORD handle = 99;
    DWORD size = GetFileVersionInfoSize(path.c_str(), &handle);
    EXPECT_EQ(handle, 0u);
    // An empty vector means the file has no readable block, and callers assert on that.
    if (size == 0)
        return {};
    std::vector<BYTE> block(size);
    EXPECT_TRUE(GetFileVersionInfo(path.c_str(), handle, size, block.data()));
    return block;
}

std::string text(const std::vector<BYTE> &block, const std::string &query)
{
    void *p = nullptr;
    UINT len = 0;
    if (!VerQueryValue(block.data(), query.c_str(), &p, &len))
        return "<none>";
    const char *s = static_cast<const char *>(p);
    EXPECT_EQ(len, std::char_traits<char>::length(s) + 1) << query;
    return s;
}

// The root query must give exactly the 52-byte fixed info. A null pointer leaves the result
// zeroed, so field checks fail instead of crashing.
VS_FIXEDFILEINFO fixedInfo(const std::vector<BYTE> &block)
{
    void *p = nullptr;
    UINT len = 0;
    EXPECT_TRUE(VerQueryValue(block.data(), "\\", &p, &len));
    EXPECT_EQ(len, 52u);
    VS_FIXEDFILEINFO info{};
    if (p)
        std::memcpy(&info, p, sizeof info);
    return info;
}

// Each DWORD holds the language in its low word and the code page in its high word, so 0x04B00409
// is language 0x0409 with code page 0x04B0.
std::vector<DWORD> translations(const std::vector<BYTE> &block)
{
    void *p = nullptr;
    UINT len = 0;
    if (!VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &p, &len))
        return {};
    std::vector<DWORD> t(len / 4);
    std::memcpy(t.data(), p, len);
    return t;
}

std::string selfPath()
{
    // The test executable carries its own generated block. canonical resolves the /proc symlink to
    // the real file path.
    return std::filesystem::canonical("/proc/self/exe").string();
}

TEST(VersionFile, ExecutableCarriesEveryField)
{
    std::vector<BYTE> block = loadBlock(selfPath());
    ASSERT_FALSE(block.empty());

    VS_FIXEDFILEINFO f = fixedInfo(block);
    EXPECT_EQ(f.dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(f.dwStrucVersion, VS_FFI_STRUCVERSION);
    EXPECT_EQ(f.dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(f.dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(f.dwProductVersionMS, 0x00010002u);
    EXPECT_EQ(f.dwProductVersionLS, 0u);
    EXPECT_EQ(f.dwFileFlagsMask, VS_FFI_FILEFLAGSMASK);
    EXPECT_EQ(f.dwFileFlags, 0x2Au);
    EXPECT_EQ(f.dwFileType, VFT_APP);
    EXPECT_EQ(f.dwFileSubtype, 0u);

    // The translations must come back in the order they were given.
    EXPECT_EQ(translations(block), (std::vector<DWORD>{0x04B00409, 0x04E40407}));

    const std::pair<const char *, const char *> expected[] = {
        {"CompanyName", "Varn Instruments"},
        {"FileDescription", "Version reader tests"},
        {"FileVersion", "1.2.3.4"},
        {"InternalName", "version_tests"},
        {"LegalCopyright", "Copyright (C) 2026 \"Varn\" \\ 100%"},
        {"OriginalFileName", "version_tests"},
        {"ProductName", "Telvane"},
        {"ProductVersion", "1.2.0.0"},
        {"Comments", "Gr\xC3\xB6\xC3\x9F"
                     "e; \xC3\xBCnicode"},
        {"LegalTrademarks", "Telvane(TM)"},
        {"PrivateBuild", "built by ci"},
        {"SpecialBuild", "special"},
    };
    // Every string is in every table, and the code-page digits are accepted in either case.
    for (const char *table : {"040904B0", "040704E4", "040704e4"})
        for (const auto &[name, value] : expected)
            EXPECT_EQ(text(block, std::string("\\StringFileInfo\\") + table + "\\" + name), value)
                << table << " " << name;
    // Case is ignored throughout the path, not only in the hex digits.
    EXPECT_EQ(text(block, "\\stringfileinfo\\040904b0\\companyname"), "Varn Instruments");
    // This pairs the language of one table with the code page of another, so no table matches.
    EXPECT_EQ(text(block, "\\StringFileInfo\\040904E4\\CompanyName"), "<none>");
    EXPECT_EQ(text(block, "\\StringFileInfo\\040904B0\\Unknown"), "<none>");
}

TEST(VersionFile, SharedLibraryCarriesOnlyWhatWasGiven)
{
    std::vector<BYTE> block = loadBlock(telvane::test::binDir() + "/libversion_sample.so");
    ASSERT_FALSE(block.empty());
    VS_FIXEDFILEINFO f = fixedInfo(block);
    EXPECT_EQ(f.dwFileVersionMS, 0x00020005u);
    EXPECT_EQ(f.dwFileVersionLS, 0x00110003u);
    EXPECT_EQ(f.dwProductVersionMS, 0x00020005u);
    EXPECT_EQ(f.dwProductVersionLS, 0u);
    EXPECT_EQ(f.dwFileFlags, 0u);
    EXPECT_EQ(f.dwFileType, VFT_DLL);
    EXPECT_EQ(translations(block), std::vector<DWORD>{0x04B00409});
    EXPECT_EQ(text(block, "\\StringFileInfo\\040904B0\\FileDescription"), "Version sample library");
    // The string is stored as given and is not derived from the fixed version.
    EXPECT_EQ(text(block, "\\StringFileInfo\\040904B0\\ProductVersion"), "2,5");
    EXPECT_EQ(text(block, "\\StringFileInfo\\040904B0\\OriginalFileName"), "libversion_sample.so");
    // Strings the library was not given are absent, not empty.
    EXPECT_EQ(text(block, "\\StringFileInfo\\040904B0\\LegalCopyright"), "<none>");
}

TEST(VersionFile, FilesWithoutABlockFailLikeThePlatform)
{
    Dl_info info{};
    // dladdr locates the shared object that defines GetFileVersionInfoSize.
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&GetFileVersionInfoSize), &info), 0);
    std::string dir = telvane::test::makeTempDir("files");
    std::string textFile = dir + "/notes.txt";
    telvane::test::writeFile(textFile, "not an executable\n");
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const std::pair<std::string, DWORD> cases[] = {
        {info.dli_fname, ERROR_RESOURCE_TYPE_NOT_FOUND}, // an ELF library without a block
        {textFile, ERROR_RESOURCE_DATA_NOT_FOUND},
        {dir, ERROR_RESOURCE_DATA_NOT_FOUND},
        {fifo, ERROR_RESOURCE_DATA_NOT_FOUND},
        {dir + "/missing.so", ERROR_FILE_NOT_FOUND},
    };
    for (const auto &[path, error] : cases) {
        // The error is cleared first, so a stale value from an earlier call cannot make the check
        // pass.
        SetLastError(0);
        DWORD handle = 7;
        EXPECT_EQ(GetFileVersionInfoSize(path.c_str(), &handle), 0u) << path;
        EXPECT_EQ(GetLastError(), error) << path;
        BYTE buf[256];
        // Fetching must fail as well, even with a buffer large enough for a real block.
        EXPECT_FALSE(GetFileVersionInfo(path.c_str(), 0, sizeof buf, buf)) << path;
    }
}

TEST(VersionFile, ShortBufferIsRefused)
{
    std::string self = selfPath();
    DWORD size = GetFileVersionInfoSize(self.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    // A buffer one byte short of the reported size is refused with ERROR_INSUFFICIENT_BUFFER.
    std::vector<BYTE> buf(size - 1);
    EXPECT_FALSE(GetFileVersionInfo(self.c_str(), 0, size - 1, buf.data()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

} // namespace
