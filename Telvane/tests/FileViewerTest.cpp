// The file viewer's three views and its failure messages; a user's own file is never
// changed by being shown.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDialog>

#include <filesystem>

#include "FileViewerDlg.h"
#include "TelvaneResources.h"
#include "com/Activation.h"
#include "TestEnv.h"
#include "ui/testing/DialogScript.h"
#include "ui/testing/ScriptedPrompter.h"

using telvane::ui::MB_ICONERROR;
using telvane::ui::testing::savePng;

namespace {

// Each test gets COM in the multithreaded apartment, the two parser binaries registered, program
// files pointed at the example tree, a fresh temporary folder and a viewer already created, so a
// test only has to call ShowFile and read back Lines(), the title and visibility.
class FileViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef TELVANE_SCREENSHOT_DIR
        // The last argument 0 keeps a screenshot folder already set in the environment; the
        // build's folder is only the fallback.
        setenv("TELVANE_SCREENSHOT_DIR", TELVANE_SCREENSHOT_DIR, 0);
#endif
        // ASSERT in SetUp stops the test here, so no viewer is ever created without COM or without
        // the binaries below.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_TRUE(telvane::test::registerBinary("libVarnFileParser.so"));
        ASSERT_TRUE(telvane::test::registerBinary("libMeasNameReader.so"));
        // Overwrite is 1, so the example program-files tree always replaces whatever the
        // environment held.
        setenv("TELVANE_PROGRAM_FILES",
               (telvane::test::sourceDir() + "/sim/modbus/examples/programfiles").c_str(), 1);
        // A new folder per test keeps the files one test writes and compares apart from every
        // other test's.
        dir = telvane::test::makeTempDir("viewer");
        viewer = std::make_unique<CFileViewerDlg>(0, &prompter);
        ASSERT_TRUE(viewer->create());
    }

    void TearDown() override
    {
        // The viewer is destroyed before COM is uninitialized, so its teardown still runs inside
        // the apartment SetUp entered.
        viewer.reset();
        CoUninitialize();
    }

    // The demo files are only ever copied into the temporary folder, never shown in place, because
    // showing a log writes a CSV beside it.
    std::string demoFile(const std::string &name) const
    {
        return telvane::test::sourceDir() + "/sim/modbus/examples/demo/" + name;
    }

    telvane::ui::testing::DialogScript script;
    telvane::ui::testing::ScriptedPrompter prompter;
    std::string dir;
    std::unique_ptr<CFileViewerDlg> viewer;
};

// Zero-initialized, so a path that cannot be read yields all-zero times on both sides of a
// comparison.
struct stat statOf(const std::string &path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

} // namespace

TEST_F(FileViewerTest, TextViewLineByLineAndTheUsersCsvUntouched)
{
    const std::string csv = dir + "/mine.CSV";
    // Mixed endings on purpose: "a,b\r\n" gives "a,b", "1,2\n" gives "1,2", the bare "\n" gives an
    // empty line that must be kept, and "3,4" without a newline is still a line.
    telvane::test::writeFile(csv, "a,b\r\n1,2\n\n3,4");
    // Modification time is taken to the nanosecond, so any rewrite of the file fails the check
    // even when the bytes come out the same.
    struct stat before = statOf(csv);
    viewer->ShowFile(csv, "");
    EXPECT_EQ(viewer->Lines(), (std::vector<std::string>{"a,b", "1,2", "", "3,4"}));
    EXPECT_EQ(viewer->windowTitle(), "File Viewer: " + csv);
    EXPECT_TRUE(viewer->widget()->isVisible());
    struct stat after = statOf(csv);
    EXPECT_EQ(telvane::test::readFile(csv), "a,b\r\n1,2\n\n3,4");
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    // A user's text file that looks like a device file is shown as it is.
    const std::string text = dir + "/device.txt";
    // The explicit length 8 counts the two leading control bytes, the five letters and the
    // newline, so the string is not cut short at any byte.
    telvane::test::writeFile(text, std::string("\x02\x01hello\n", 8));
    viewer->ShowFile(text, "");
    EXPECT_EQ(telvane::test::readFile(text), std::string("\x02\x01hello\n", 8));
    // A fresh download loses its device header.
    viewer->ShowFile(text, "", true);
    // With the third argument true the two leading bytes are dropped, both from the shown lines
    // and from the file on disk.
    EXPECT_EQ(viewer->Lines(), (std::vector<std::string>{"hello"}));
    EXPECT_EQ(telvane::test::readFile(text), "hello\n");

    // An unknown extension takes the text view.
    const std::string log = dir + "/x.log";
    telvane::test::writeFile(log, "one\n");
    viewer->ShowFile(log, "");
    EXPECT_EQ(viewer->Lines(), (std::vector<std::string>{"one"}));
}

TEST_F(FileViewerTest, HexViewOf40BytesALine)
{
    std::string bytes;
    // 41 bytes: the values 0 to 39, then 0xAB as the single byte on a second line.
    for (int i = 0; i < 41; ++i)
        bytes += char(i == 40 ? 0xAB : i);
    const std::string bin = dir + "/x.BIN";
    telvane::test::writeFile(bin, bytes);
    viewer->ShowFile(bin, "");
    auto lines = viewer->Lines();
    // At 40 bytes a line, 41 bytes make two lines; each byte takes three characters ("00 "), so
    // the full line is 40 × 3 = 120 characters.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 120u);
    EXPECT_EQ(lines[0].substr(0, 12), "00 01 02 03 ");
    // Hex digits are upper case and every byte keeps its trailing space, even the last one.
    EXPECT_EQ(lines[1], "AB ");

    const std::string empty = dir + "/empty.bin";
    telvane::test::writeFile(empty, "");
    viewer->ShowFile(empty, "");
    // An empty file shows no lines at all, not one empty line.
    EXPECT_TRUE(viewer->Lines().empty());

    // No extension: hex, also when a folder name holds a dot.
    std::filesystem::create_directories(dir + "/my.logs");
    telvane::test::writeFile(dir + "/my.logs/plain", "AB");
    viewer->ShowFile(dir + "/my.logs/plain", "");
    // The extension is looked for only in the last path component, so "my.logs/plain" has none and
    // goes to hex; "AB" is 0x41 0x42.
    EXPECT_EQ(viewer->Lines(), (std::vector<std::string>{"41 42 "}));
}

TEST_F(FileViewerTest, DeviceLogAsCsvWithNames)
{
    const std::string log = dir + "/data.fLg";
    std::filesystem::copy_file(demoFile("sensor-a-data.fLg"), log);
    std::filesystem::copy_file(demoFile("sensor-a-driver.drv"), log + ".drv");
    // The second argument is the driver file shown beside the log; the mixed-case extension must
    // still be taken as a device log.
    viewer->ShowFile(log, log + ".drv");
    auto lines = viewer->Lines();
    ASSERT_GT(lines.size(), 10u);
    // The title names the CSV written beside the log, not the log itself.
    EXPECT_EQ(viewer->windowTitle(), "File Viewer: " + log + ".csv");
    EXPECT_EQ(telvane::test::readFile(log + ".csv").substr(0, lines[0].size()), lines[0]);
    EXPECT_TRUE(prompter.messageTexts().empty());
    // A non-empty result is the path of the saved screenshot.
    EXPECT_FALSE(savePng(*viewer, "FileViewer").empty());

    // Without its driver file it still opens.
    const std::string bare = dir + "/bare.fLg";
    std::filesystem::copy_file(demoFile("sensor-a-data.fLg"), bare);
    // The driver path named here does not exist, yet the log is still converted and no message is
    // raised.
    viewer->ShowFile(bare, bare + ".drv");
    EXPECT_GT(viewer->Lines().size(), 10u);
    EXPECT_TRUE(prompter.messageTexts().empty());
}

TEST_F(FileViewerTest, FailureMessages)
{
    // Two missing files, one with a text and one with a binary extension, must give the same
    // message.
    viewer->ShowFile(dir + "/missing.txt", "");
    viewer->ShowFile(dir + "/missing.bin", "");
    const std::string bad = dir + "/bad.fLg";
    telvane::test::writeFile(bad, "not a log at all");
    viewer->ShowFile(bad, "");
    auto prompts = prompter.prompts();
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_EQ(prompts[0].text, "Unable to open file");
    EXPECT_EQ(prompts[1].text, "Unable to open file");
    // rfind with position 0 is a prefix test; a file that is not a log may be refused either when
    // opened or while parsed.
    EXPECT_TRUE(prompts[2].text == "Failed to open file" ||
                prompts[2].text.rfind("Failed to parse log file. Error: ", 0) == 0)
        << prompts[2].text;
    for (const auto &p : prompts)
        EXPECT_EQ(p.icon(), MB_ICONERROR);
    // A log that fails to parse leaves no CSV behind, and since nothing was shown the view stays
    // empty and hidden.
    EXPECT_FALSE(std::filesystem::exists(bad + ".csv"));
    EXPECT_TRUE(viewer->Lines().empty());
    EXPECT_FALSE(viewer->widget()->isVisible());
}

TEST_F(FileViewerTest, ALinkPlantedAtTheCsvNameIsReplacedNotFollowed)
{
    // Another user's log in a shared folder, with a link where its CSV will go.
    const std::string log = dir + "/shared.fLg";
    std::filesystem::copy_file(demoFile("sensor-a-data.fLg"), log);
    const std::string victim = dir + "/private.txt";
    telvane::test::writeFile(victim, "the viewing user's own");
    // log + ".csv" now points at the viewing user's own file, the very path the viewer will write
    // its CSV to.
    std::filesystem::create_symlink(victim, log + ".csv");
    viewer->ShowFile(log, log + ".drv");
    EXPECT_TRUE(prompter.messageTexts().empty());
    EXPECT_GT(viewer->Lines().size(), 10u);
    // The linked file keeps its text, so the CSV was not written through the link.
    EXPECT_EQ(telvane::test::readFile(victim), "the viewing user's own");
    // The link itself is gone, replaced by a regular file holding the converted log.
    EXPECT_FALSE(std::filesystem::is_symlink(log + ".csv"));
    EXPECT_EQ(telvane::test::readFile(log + ".csv").substr(0, viewer->Lines()[0].size()),
              viewer->Lines()[0]);
}
