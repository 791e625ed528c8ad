// Version blocks of our own binaries and the choice of translation.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#include "TestEnv.h"
#include "VersionInfo.h"
#include "registry/Registry.h"

namespace {

std::string selfPath()
{
    return std::filesystem::canonical("/proc/self/exe").string();
}
std::string samplePath()
{
    return telvane::test::binDir() + "/libcommon_version_sample.so";
}

TEST(VersionInfoTest, ReadsTheProgramsOwnBlock)
{
    setenv("LANG", "en_GB.UTF-8", 1); // 0x0809: the 0x0409 table by its primary language
    CVersionInfo v;
    // A null module means the running program itself, the same module that GetModulePath(nullptr)
    // resolves to further down.
    ASSERT_TRUE(v.LoadFromModule(nullptr));
    EXPECT_EQ(v.GetFileVersion(), "1.2.3.4");
    EXPECT_EQ(v.GetProductVersion(), "1.2");
    EXPECT_EQ(v.GetProductName(), "Telvane");
    EXPECT_EQ(v.GetLegalCopyright(), "(c) Telvane engineers");
    // A string the block does not carry reads back as empty text rather than failing.
    EXPECT_EQ(v.GetPrivateBuild(), "");
    EXPECT_EQ(v.GetString("CompanyName"), "Varn");
    EXPECT_EQ(v.GetString("FileDescription"), "Version test");
    EXPECT_EQ(v.GetFixedFileInfo().dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(v.GetFixedFileInfo().dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(v.GetFixedFileInfo().dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(v.GetFixedFileInfo().dwFileType, VFT_APP);
    // LANG is cleared again so that later tests do not inherit this locale.
    unsetenv("LANG");
}

TEST(VersionInfoTest, NeutralTranslationServesAnyLanguage)
{
    // No translation in the sample matches German, so the load must still succeed through its
    // neutral table.
    setenv("LANG", "de_DE.UTF-8", 1);
    CVersionInfo v;
    ASSERT_TRUE(v.LoadFromFile(samplePath()));
    EXPECT_EQ(v.GetFileVersion(), "7.0.0.1");
    EXPECT_EQ(v.GetProductName(), "Sample");
    EXPECT_EQ(v.GetFixedFileInfo().dwFileType, VFT_DLL);
    unsetenv("LANG");
}

// The first load fills every field; the failing second load must clear them, not leave the
// sample's values behind.
TEST(VersionInfoTest, FileWithoutBlockResetsEverything)
{
    CVersionInfo v;
    ASSERT_TRUE(v.LoadFromFile(samplePath()));
    std::string text = telvane::test::makeTempDir("version") + "/plain.txt";
    telvane::test::writeFile(text, "no block here");
    EXPECT_FALSE(v.LoadFromFile(text));
    EXPECT_EQ(v.GetFileVersion(), "");
    EXPECT_EQ(v.GetFixedFileInfo().dwSignature, 0u);
    // A path that does not exist fails in the same way as a file without a block.
    EXPECT_FALSE(v.LoadFromFile(text + ".missing"));
}

TEST(VersionInfoTest, RegisteredClassesAndModules)
{
    const CLSID clsid = telvane::com::makeGuid("{0D1F7A53-2C4B-4E8A-9B61-3A5E7C9D1F20}");
    CVersionInfo v;
    // Until InprocServer32 is written, the CLSID has no library to read from.
    EXPECT_FALSE(v.LoadFromClsid(clsid));
    CRegKey k;
    ASSERT_EQ(k.Create(HKEY_CLASSES_ROOT,
                       "CLSID\\{0D1F7A53-2C4B-4E8A-9B61-3A5E7C9D1F20}\\InprocServer32"),
              ERROR_SUCCESS);
    // A null value name writes the key's default value, which is where the library path is read
    // from.
    ASSERT_EQ(k.SetStringValue(nullptr, samplePath().c_str()), ERROR_SUCCESS);
    ASSERT_TRUE(v.LoadFromClsid(clsid));
    EXPECT_EQ(v.GetProductName(), "Sample");

    void *lib = dlopen(samplePath().c_str(), RTLD_NOW);
    ASSERT_NE(lib, nullptr);
    void *anchor = dlsym(lib, "commonVersionSampleAnchor");
    // Both sides are canonicalised because the path found from a loaded symbol may be spelled
    // differently from the one passed to dlopen.
    EXPECT_EQ(std::filesystem::canonical(CVersionInfo::GetModulePath(anchor)),
              std::filesystem::canonical(samplePath()));
    // The anchor address identifies the sample library, so its block is loaded instead of the
    // program's.
    EXPECT_TRUE(v.LoadFromModule(anchor));
    dlclose(lib);

    EXPECT_EQ(CVersionInfo::GetModulePath(nullptr), selfPath());
    // The directory form keeps a trailing slash after the parent path.
    EXPECT_EQ(CVersionInfo::GetModuleDirectory(nullptr),
              std::filesystem::path(selfPath()).parent_path().string() + "/");
}

TEST(VersionInfoTest, TranslationChoice)
{
    struct Case {
        std::vector<DWORD> table;
        WORD user;
        DWORD chosen;
    } cases[] = {
        {{0x04B00407, 0x04B00409}, 0x0809, 0x04B00409}, // English by primary language
        {{0x04B00409, 0x04B00809}, 0x0809, 0x04B00809}, // exact match first
        {{0x04B00000}, 0x0407, 0x04B00000},             // neutral
        {{0x04B0040C, 0x04E40809}, 0x0407, 0x04E40809}, // English when nothing else fits
        {{0x04B0040C, 0x04B00410}, 0x0407, 0x04B0040C}, // else the first entry
    };
    // The hex user language is streamed with a failure so that it shows which case broke; the byte
    // size passed is four bytes per entry.
    for (const auto &c : cases)
        EXPECT_EQ(CVersionInfo::ChooseTranslation(c.table.data(), UINT(c.table.size() * 4), c.user),
                  c.chosen)
            << std::hex << c.user;

    DWORD table[] = {0x04B00407, 0x04B00409, 0x04B00809};
    DWORD found = 0;
    // With the last flag false, no entry matches 9 exactly; with it true, the earlier of the
    // matching entries is returned.
    EXPECT_FALSE(CVersionInfo::FindTranslation(table, sizeof table, 9, &found, false));
    EXPECT_TRUE(CVersionInfo::FindTranslation(table, sizeof table, 9, &found, true));
    EXPECT_EQ(found, 0x04B00409u);
}

} // namespace
