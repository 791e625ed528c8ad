// "Telvane -RegServer" registers the help stand-in the way the build registers the
// components; "-UnregServer" removes it.

#include <gtest/gtest.h>

#include "registry/Registry.h"
#include "TestEnv.h"
#include "ui/HtmlHelp.h"

TEST(TelvaneRegistration, RegServerWritesAndUnregServerRemovesTheHelpClass)
{
    const std::string key = std::string("CLSID\\") + telvane::ui::kHtmlHelpClsid;
    const std::string telvane = telvane::test::binDir() + "/Telvane";
    auto present = [&] {
        CRegKey k;
        return k.Open(HKEY_CLASSES_ROOT, key.c_str(), KEY_READ) == ERROR_SUCCESS;
    };
    EXPECT_FALSE(present());
    EXPECT_EQ(telvane::test::runProgram({telvane, "-RegServer"}), 0);
    EXPECT_TRUE(present());
    EXPECT_EQ(telvane::test::runProgram({telvane, "-UnregServer"}), 0);
    EXPECT_FALSE(present());
}
