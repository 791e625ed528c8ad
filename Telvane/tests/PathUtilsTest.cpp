// Path helpers and the file-dialog runner.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "FileDialogRunner.h"
#include "PathUtils.h"
#include "TestEnv.h"
#include "ui/testing/ScriptedPrompter.h"

// GetFileExtension takes whatever follows the last dot anywhere in the path, not only in the final
// component, so "/my.logs/name" gives "logs/name". A trailing dot, no dot or an empty path gives
// "", and the letter case is kept as written.
TEST(PathUtils, FileExtensionIsTakenFromTheWholePath)
{
    struct Case {
        const char *path, *ext;
    };
    const Case cases[] = {
        {"/logs/a.fLg", "fLg"},         {"a.tar.gz", "gz"}, {"/logs/name", ""}, {"", ""},
        {"/my.logs/name", "logs/name"}, {"/logs/a.", ""}};
    for (const Case &c : cases)
        EXPECT_EQ(GetFileExtension(c.path), c.ext) << c.path;
}

TEST(PathUtils, SplitPathKeepsTheDirectorysSlash)
{
    struct Case {
        const char *path, *dir, *file;
    };
    // The cut falls after the last slash, so the directory keeps its slash. A trailing slash does
    // not count as the cut, so "/home/u/" splits into "/home/" and "u/", and a lone "/" lands
    // wholly in the file part.
    const Case cases[] = {{"/home/u/log.fLg", "/home/u/", "log.fLg"},
                          {"log.fLg", "", "log.fLg"},
                          {"/log.fLg", "/", "log.fLg"},
                          {"rel/dir/x", "rel/dir/", "x"},
                          {"/home/u/", "/home/", "u/"},
                          {"//server/share/x", "//server/share/", "x"},
                          {"/", "", "/"},
                          {"", "", ""}};
    for (const Case &c : cases) {
        std::string dir, file;
        SplitPath(c.path, dir, file);
        EXPECT_EQ(dir, c.dir) << c.path;
        EXPECT_EQ(file, c.file) << c.path;
        // The single-part getters must give exactly what SplitPath gives, case by case.
        EXPECT_EQ(GetDirectoryPart(c.path), c.dir);
        EXPECT_EQ(GetFilePart(c.path), c.file);
    }
}

TEST(PathUtils, IsValidPathRules)
{
    // The real temporary directory, prefixed with one more "/", makes a "//..." path that exists.
    // "//" paths are judged by whether they exist, unlike "/no/such/folder", which passes on form
    // alone.
    std::string share = telvane::test::makeTempDir("share");
    struct Case {
        std::string path;
        bool valid;
    };
    const Case cases[] = {
        {"", false},
        {"/tmp/a\tb.fLg", false}, // control character
        {"/tmp/a<b.fLg", false},
        {"/tmp/ok|x/a.fLg", false},
        {"/tmp/what?.fLg", false}, // "?" in the file name
        {"/tmp/a:b.fLg", false},
        {"/tmp/a\"b.fLg", false},
        {"/tmp/dir/", false}, // ends in a slash
        {"name.fLg", true},   // relative, no directory
        {"rel/dir/name.fLg", true},
        {"/no/such/folder/x.fLg", true}, // on a mounted file system
        {"/tmp/caf\xc3\xa9.fLg", true},  // bytes above 0x7F are ordinary
        {"//no-such-host/share/x.fLg", false},
        {"/" + share + "/x.fLg", true}, // "//..." that exists
    };
    // Recorded to prove that checking a path never changes the current directory as a side effect.
    std::string cwd = GetCurrentDirectoryPath();
    for (const Case &c : cases)
        EXPECT_EQ(IsValidPath(c.path), c.valid) << c.path;
    EXPECT_EQ(GetCurrentDirectoryPath(), cwd); // never entered a folder to test it
}

TEST(PathUtils, DirectoriesAndDrives)
{
    std::string cwd = GetCurrentDirectoryPath();
    // The current directory is always reported with a trailing slash, so comparisons below append
    // "/" to the made directory.
    EXPECT_EQ(cwd.back(), '/');
    std::string dir = telvane::test::makeTempDir("cd");
    EXPECT_TRUE(SetCurrentDirectoryPath(dir));
    EXPECT_EQ(GetCurrentDirectoryPath(), dir + "/");
    EXPECT_FALSE(SetCurrentDirectoryPath(dir + "/missing"));
    // Restores the starting directory so later tests are not run from the temporary one.
    EXPECT_TRUE(SetCurrentDirectoryPath(cwd));
    EXPECT_TRUE(PathExists(dir));
    EXPECT_FALSE(PathExists(dir + "/missing"));
    std::string program = GetProgramDirectory();
    EXPECT_EQ(program.back(), '/');
    EXPECT_TRUE(PathExists(program));
    // Drives are returned as root-like prefixes: "/" first, at most 255 of them, each ending in a
    // slash.
    auto drives = GetLogicalDriveList();
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives.front(), "/");
    EXPECT_LE(drives.size(), 255u);
    for (const std::string &d : drives)
        EXPECT_EQ(d.back(), '/');
}

namespace {
// A dialog that moves the current directory, as the user browsing may.
class MovingPrompter : public telvane::ui::testing::ScriptedPrompter {
public:
    // Directory the dialog moves to before answering, as if the user had browsed there.
    std::string moveTo;
    bool fileDialog(const telvane::ui::FileRequest &r, std::string *path) override
    {
        // The move happens before the scripted answer, so only the runner can undo it.
        SetCurrentDirectoryPath(moveTo);
        return ScriptedPrompter::fileDialog(r, path);
    }
};
} // namespace

TEST(FileDialogRunner, RestoresTheCurrentDirectoryWhateverTheUserChose)
{
    MovingPrompter prompter;
    std::string start = telvane::test::makeTempDir("start");
    std::string elsewhere = telvane::test::makeTempDir("elsewhere");
    prompter.moveTo = elsewhere;
    std::string original = GetCurrentDirectoryPath();
    // Starting in a directory other than the one the dialog moves to makes a leaked move show up
    // in the check below.
    ASSERT_TRUE(SetCurrentDirectoryPath(start));
    // Both an accepted choice and a cancel are run. Each pass queues one answer and uses a new
    // runner, giving one prompt per pass.
    for (bool pick : {true, false}) {
        if (pick)
            prompter.chooseFile(elsewhere + "/picked.bin");
        else
            prompter.cancelFile();
        CFileDialogRunner runner(false, "bin", elsewhere + "/proposed.bin", OFN_OVERWRITEPROMPT,
                                 "Bin File (*.bin)|*.bin||", "Save As", &prompter);
        EXPECT_EQ(runner.DoModal(), pick);
        // On cancel the path name stays empty.
        EXPECT_EQ(runner.GetPathName(), pick ? elsewhere + "/picked.bin" : "");
        EXPECT_EQ(GetCurrentDirectoryPath(), start + "/");
    }
    // Puts back the directory the process had before this test.
    SetCurrentDirectoryPath(original);
    auto prompts = prompter.prompts();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0].kind, telvane::ui::testing::Prompt::SaveFile);
    // The proposed path reaches the dialog split into a folder without its trailing slash and a
    // bare file name. The false first argument makes it a save prompt, and OFN_OVERWRITEPROMPT
    // becomes overwritePrompt.
    EXPECT_EQ(prompts[0].request.initialDir, elsewhere);
    EXPECT_EQ(prompts[0].request.fileName, "proposed.bin");
    EXPECT_EQ(prompts[0].request.defaultExt, "bin");
    EXPECT_TRUE(prompts[0].request.overwritePrompt);
    EXPECT_EQ(prompts[0].text, "Save As");
}
