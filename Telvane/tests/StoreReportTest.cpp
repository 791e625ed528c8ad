// The program names a registry store it cannot use once, at its start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "TelvaneApp.h"
#include "TestEnv.h"
#include "ui/testing/ScriptedPrompter.h"

using telvane::test::makeTempDir;
using telvane::test::writeFile;
using telvane::ui::testing::ScriptedPrompter;

// Each unusable store gives one error box naming the file and why; a sound one gives none.
// (The sound store comes last: once a store is open the process keeps it.)
TEST(StoreReport, AnUnusableStoreIsNamedInOneErrorBoxAtTheStart)
{
    const std::string dir = makeTempDir("stores");
    writeFile(dir + "/garbage.db", std::string(4096, '\x5A'));
    chmod((dir + "/garbage.db").c_str(), 0600);
    writeFile(dir + "/shared.db", "");
    chmod((dir + "/shared.db").c_str(), 0664);
    writeFile(dir + "/plain", "x");
    const struct {
        std::string path, why;
    } cases[] = {
        {dir + "/garbage.db", "it is not a registry store, or it is damaged"},
        {dir + "/shared.db", "other users may open it (mode 0664; it must be 0600)"},
        {dir + "/plain/registry.db", "it cannot be reached (Not a directory)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        setenv("TELVANE_REGISTRY", c.path.c_str(), 1);
        ScriptedPrompter prompter;
        ReportUnusableStore(prompter);
        ASSERT_EQ(prompter.prompts().size(), 1u);
        const auto box = prompter.prompts()[0];
        EXPECT_EQ(box.text, "The registry store " + c.path + " cannot be used: " + c.why + ".");
        EXPECT_EQ(box.icon(), telvane::ui::MB_ICONERROR);
        EXPECT_EQ(box.buttons(), telvane::ui::MB_OK);
    }
    setenv("TELVANE_REGISTRY", (dir + "/sound.db").c_str(), 1);
    ScriptedPrompter prompter;
    ReportUnusableStore(prompter);
    EXPECT_TRUE(prompter.prompts().empty());
}
