// What an installed program registers at start: the list beside it, read line by line, and
// the registration of what the store does not name, into this test's store.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "InstalledComponents.h"
#include "RegistrySnapshot.h"
#include "TestEnv.h"
#include "ui/HtmlHelp.h"

namespace fs = std::filesystem;
using Kind = InstalledComponent::Kind;

TEST(InstalledComponents, TheListIsReadLineByLine)
{
    struct Case {
        const char *text;
        std::vector<std::pair<Kind, std::string>> entries;
    };
    const Case cases[] = {
        {"", {}},
        {"# only a remark\n\n", {}},
        {"library libA.so\nserver ServerB\n",
         {{Kind::Library, "libA.so"}, {Kind::Server, "ServerB"}}},
        // CR LF line ends, no end at the last line, lines of another kind or without a file.
        {"library libA.so\r\nplugin libC.so\r\nserver\r\nlibrary \r\nserver ServerB",
         {{Kind::Library, "libA.so"}, {Kind::Server, "ServerB"}}},
    };
    const std::string dir = telvane::test::makeTempDir("program");
    for (const Case &c : cases) {
        telvane::test::writeFile(dir + "/Components.txt", c.text);
        // The folder as GetProgramDirectory gives it (with a slash) or without one.
        for (const std::string &folder : {dir, dir + "/"}) {
            std::vector<std::pair<Kind, std::string>> got;
            for (const auto &e : ReadComponentList(folder))
                got.emplace_back(e.kind, e.path);
            std::vector<std::pair<Kind, std::string>> want;
            for (const auto &[kind, file] : c.entries)
                want.emplace_back(kind, dir + "/" + file);
            EXPECT_EQ(got, want) << c.text;
        }
    }
    fs::remove(dir + "/Components.txt");
    EXPECT_TRUE(ReadComponentList(dir).empty());
}

TEST(InstalledComponents, RegistersWhatIsMissingOnceAndReportsAFailure)
{
    // A program folder of its own with copies of the built binaries.
    const std::string dir = telvane::test::makeTempDir("installed");
    for (const char *file : {"regsvr", "libVarnSerial.so", "VarnModbusComm"})
        fs::copy_file(telvane::test::binDir() + "/" + file, dir + "/" + file);
    telvane::test::writeFile(
        dir + "/Components.txt",
        "library libVarnSerial.so\nserver VarnModbusComm\nlibrary libGone.so\n");
    auto names = [](const std::string &file) {
        auto files = RegisteredServerFiles();
        return std::count(files.begin(), files.end(), file);
    };
    ASSERT_EQ(names(dir + "/libVarnSerial.so"), 0);

    // The missing library fails, and says so; the others are registered all the same.
    EXPECT_FALSE(RegisterInstalledComponents(dir + "/"));
    EXPECT_GT(names(dir + "/libVarnSerial.so"), 0);
    EXPECT_GT(names(dir + "/VarnModbusComm"), 0);
    EXPECT_TRUE(
        telvane::test::classesKeyExists(std::string("CLSID\\") + telvane::ui::kHtmlHelpClsid));
    const auto after = telvane::test::registrySnapshot(HKEY_CLASSES_ROOT);

    EXPECT_FALSE(RegisterInstalledComponents(dir));
    EXPECT_EQ(telvane::test::registrySnapshot(HKEY_CLASSES_ROOT), after);

    // A build folder (no list) registers nothing, not even the help stand-in.
    const std::string build = telvane::test::makeTempDir("build");
    ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT,
                            (std::string("CLSID\\") + telvane::ui::kHtmlHelpClsid).c_str()),
              ERROR_SUCCESS);
    EXPECT_TRUE(RegisterInstalledComponents(build));
    EXPECT_FALSE(
        telvane::test::classesKeyExists(std::string("CLSID\\") + telvane::ui::kHtmlHelpClsid));
}
