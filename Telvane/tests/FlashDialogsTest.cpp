// "Device to Flash" and "Flash Files": the device choice, the rows per flash type, the
// file-name checks, the file dialogs and the defaults kept in the settings.

#include <gtest/gtest.h>

#include <QDialog>

#include <cstring>

#include "DlgFlashOptions.h"
#include "FlashDefaults.h"
#include "TelvaneResources.h"
#include "TelvaneSettings.h"
#include "registry/Registry.h"
#include "TestEnv.h"
#include "ui/testing/DialogScript.h"
#include "ui/testing/ScriptedPrompter.h"

using telvane::ui::Dialog;
using telvane::ui::FileRequest;
using telvane::ui::IDCANCEL;
using telvane::ui::IDOK;
using telvane::ui::MB_ICONERROR;
using namespace telvane::ui::testing;

namespace {

// Builds the exact refusal text for a wrong extension, including its "\r\n" break;
// WrongFormat("Rz500 Flash", "mot") gives "Rz500 Flash file is of an incorrect format. \r\nMust
// have a \".mot\" extension.".
std::string WrongFormat(const std::string &what, const std::string &ext)
{
    return what + " file is of an incorrect format. \r\nMust have a \"." + ext + "\" extension.";
}

// Builds the exact refusal text for a Modbus file whose name lacks its tag; WrongName("Boot",
// "_BC_") asks for a "_BC_" sequence with a ".bin" extension.
std::string WrongName(const std::string &what, const std::string &tag)
{
    return what + " file name is incorrectly formatted. \r\nThe file name must contain an \"" +
           tag + "\" sequence with a \".bin\" extension.";
}

// Every test starts from an empty settings key, so the defaults a dialog loads are only those the
// test stored itself with SaveFlashDefaults or raw registry writes.
class FlashDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef TELVANE_SCREENSHOT_DIR
        setenv("TELVANE_SCREENSHOT_DIR", TELVANE_SCREENSHOT_DIR, 0);
#endif
        // Removes the whole key so one test's stored defaults never reach the next; a key that is
        // already missing is fine here.
        RegDeleteTree(HKEY_LOCAL_MACHINE, kTelvaneKey);
    }
    // A "Flash Files" dialog started (its start-up has run) but not shown.
    std::unique_ptr<CDlgFlashOptions> Open(int type)
    {
        // EXPECT rather than ASSERT, because gtest ASSERT macros can only be used in functions
        // returning void.
        auto d = std::make_unique<CDlgFlashOptions>(type, &prompter);
        EXPECT_TRUE(d->create());
        return d;
    }

    // Steps queued with then() run once a modal dialog is up, in queue order, so they must be
    // queued before doModal is called.
    DialogScript script;
    ScriptedPrompter prompter;
};

} // namespace

TEST_F(FlashDialogsTest, DeviceToFlashKeepsOneChoiceAndAnswersItsType)
{
    // clicks are the radio buttons pressed in order; result is what GetResult must answer after
    // OK.
    struct Case {
        std::vector<int> clicks;
        int result;
    };
    // The answers match the types the "Flash Files" dialog takes: 15 for Rz500, the default, 13
    // for 6093K and 14 for PW415K, and the last click always wins.
    const Case cases[] = {
        {{}, 15},
        {{IDC_FLASH_6093K}, 13},
        {{IDC_FLASH_6093K, IDC_FLASH_PW415K}, 14},
        {{IDC_FLASH_PW415K, IDC_FLASH_RZ500}, 15},
        // Clicking the checked one again leaves it checked.
        {{IDC_FLASH_6093K, IDC_FLASH_6093K}, 13},
    };
    for (const Case &c : cases) {
        // A new defaults dialog per case, so the choice of one case never carries into the next.
        CFlashDefaults d(&prompter);
        // Comparing addresses marks the first case, the only one that saves a screenshot.
        bool first = &c == &cases[0];
        script.then([&](Dialog &dlg) {
            EXPECT_EQ(dlg.windowTitle(), "Device to Flash");
            EXPECT_EQ(dlg.text(IDC_FLASH_RZ500), "Rz500");
            EXPECT_TRUE(dlg.isChecked(IDC_FLASH_RZ500));
            for (int id : c.clicks)
                dlg.clickButton(id);
            int checked = 0;
            for (int id : {IDC_FLASH_RZ500, IDC_FLASH_6093K, IDC_FLASH_PW415K})
                checked += dlg.isChecked(id) ? 1 : 0;
            // Whatever the clicks, exactly one of the three choices stays checked.
            EXPECT_EQ(checked, 1);
            if (first) {
                // Lets the dialog paint before it is captured.
                processEventsFor(30);
                EXPECT_FALSE(savePng(dlg, "DeviceToFlash").empty());
            }
            pressButton(dlg, IDOK);
        });
        EXPECT_EQ(d.doModal(), IDOK);
        EXPECT_EQ(d.GetResult(), c.result);
    }
    CFlashDefaults none(&prompter);
    // With even the default choice cleared, no type is selected and the answer is 0.
    none.m_bRz500 = false;
    EXPECT_EQ(none.GetResult(), 0);
}

TEST_F(FlashDialogsTest, RowsShownPerFlashType)
{
    FlashSelection stored;
    stored.m_bBoot = stored.m_bApp = stored.m_bDriver = true;
    stored.m_strBootPath = "/fw/x_BC_1.bin";
    stored.m_strAppPath = "/fw/x_AC_1.bin";
    stored.m_strDriverPath = "/fw/x_DD_1.bin";
    // Stores all three rows checked with distinct paths, so each row's visibility and contents can
    // be told apart in every dialog opened below.
    SaveFlashDefaults(stored);
    {
        // Type 15 shows only the boot row, under the generic "Flash File:" label.
        auto d = Open(15);
        EXPECT_TRUE(d->isShown(IDC_BOOT_CHECK));
        EXPECT_EQ(d->text(IDC_BOOT_CHECK), "Flash File:");
        EXPECT_TRUE(d->isChecked(IDC_BOOT_CHECK));
        EXPECT_TRUE(d->isEnabled(IDC_BOOT_PATH));
        EXPECT_TRUE(d->isEnabled(IDC_BOOT_BROWSE));
        EXPECT_EQ(d->text(IDC_BOOT_PATH), "/fw/x_BC_1.bin");
        for (int id : {IDC_APP_CHECK, IDC_APP_PATH, IDC_APP_BROWSE, IDC_DRIVER_CHECK,
                       IDC_DRIVER_PATH, IDC_DRIVER_BROWSE})
            EXPECT_FALSE(d->isShown(id)) << id;
    }
    // Types 13 and 14 show only the application row, under the same generic label.
    for (int type : {13, 14}) {
        auto d = Open(type);
        EXPECT_EQ(d->text(IDC_APP_CHECK), "Flash File:");
        EXPECT_TRUE(d->isChecked(IDC_APP_CHECK));
        EXPECT_TRUE(d->isShown(IDC_APP_PATH));
        for (int id : {IDC_BOOT_CHECK, IDC_BOOT_PATH, IDC_BOOT_BROWSE, IDC_DRIVER_CHECK,
                       IDC_DRIVER_PATH, IDC_DRIVER_BROWSE})
            EXPECT_FALSE(d->isShown(id)) << id;
    }
    // A Modbus flash shows all three rows as loaded; unchecked rows are disabled.
    stored.m_bApp = false;
    SaveFlashDefaults(stored);
    // Type 0 is the Modbus flash: all three rows shown, each label carrying its file tag.
    auto d = Open(0);
    EXPECT_EQ(d->text(IDC_DRIVER_CHECK), "(DD) Driver File:");
    EXPECT_EQ(d->text(IDC_BOOT_CHECK), "(BC) Boot File:");
    EXPECT_EQ(d->text(IDC_APP_CHECK), "(AC) Application File:");
    EXPECT_TRUE(d->isChecked(IDC_DRIVER_CHECK));
    EXPECT_FALSE(d->isChecked(IDC_APP_CHECK));
    // An unchecked row keeps its stored path but disables both the path field and its browse
    // button.
    EXPECT_FALSE(d->isEnabled(IDC_APP_PATH));
    EXPECT_FALSE(d->isEnabled(IDC_APP_BROWSE));
    EXPECT_EQ(d->text(IDC_APP_PATH), "/fw/x_AC_1.bin");
    // Toggling a row's check box enables or disables its path field and browse button together.
    d->clickButton(IDC_APP_CHECK);
    EXPECT_TRUE(d->isEnabled(IDC_APP_PATH));
    EXPECT_TRUE(d->isEnabled(IDC_APP_BROWSE));
    d->clickButton(IDC_DRIVER_CHECK);
    EXPECT_FALSE(d->isEnabled(IDC_DRIVER_PATH));
}

TEST_F(FlashDialogsTest, BrowseShowsTheRowsFileDialogAndChecksThePickAtOnce)
{
    // browse is the button clicked; title, filter and ext are what the file request must carry;
    // path is the field the pick lands in.
    struct Case {
        int type;
        int browse;
        const char *title;
        const char *filter;
        const char *ext;
        std::string pick;
        std::string message; // "" when the pick passes
        int path;
    };
    const char *mot = "Mot File (*.mot)|*.mot||";
    const char *bin = "Bin File (*.bin)|*.bin||";
    // The checks ignore letter case, in extensions (CTRL.MOT, .BIN) and in tags (dev_bc_2.bin);
    // Rz500, 6093K and PW415K want ".mot", while Modbus wants ".bin" plus the row's tag in the
    // file name.
    const Case cases[] = {
        {15, IDC_BOOT_BROWSE, "Select Boot File", mot, "mot", "/fw/CTRL.MOT", "", IDC_BOOT_PATH},
        {15, IDC_BOOT_BROWSE, "Select Boot File", mot, "mot", "/fw/ctrl.bin",
         WrongFormat("Rz500 Flash", "mot"), IDC_BOOT_PATH},
        {13, IDC_APP_BROWSE, "Select Application File", mot, "mot", "/fw/inst.mot", "",
         IDC_APP_PATH},
        {14, IDC_APP_BROWSE, "Select Application File", mot, "mot", "/fw/inst.txt",
         WrongFormat("6093K Flash", "mot"), IDC_APP_PATH},
        {0, IDC_BOOT_BROWSE, "Select Boot File", bin, "bin", "/fw/dev_bc_2.bin", "", IDC_BOOT_PATH},
        {0, IDC_BOOT_BROWSE, "Select Boot File", bin, "bin", "/fw/dev_BC_2.mot",
         WrongName("Boot", "_BC_"), IDC_BOOT_PATH},
        // The tag must be in the file name, not in a folder's.
        {0, IDC_APP_BROWSE, "Select Application File", bin, "bin", "/fw/x_AC_/dev.bin",
         WrongName("Application", "_AC_"), IDC_APP_PATH},
        {0, IDC_DRIVER_BROWSE, "Select Driver File", bin, "bin", "/fw/dev_DD_3.BIN", "",
         IDC_DRIVER_PATH},
        {0, IDC_DRIVER_BROWSE, "Select Driver File", bin, "bin", "/fw/dev_AC_3.bin",
         WrongName("Device Driver", "_DD_"), IDC_DRIVER_PATH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pick);
        FlashSelection all;
        all.m_bBoot = all.m_bApp = all.m_bDriver = true;
        // Every row holds "/old/prev.bin", so each file request must open in "/old" with
        // "prev.bin" as the file name.
        all.m_strBootPath = all.m_strAppPath = all.m_strDriverPath = "/old/prev.bin";
        SaveFlashDefaults(all);
        // Cleared per case, so prompts[0] is always this case's file request.
        prompter.clear();
        auto d = Open(c.type);
        // The answer is queued before the click that asks for it.
        prompter.chooseFile(c.pick);
        d->clickButton(c.browse);
        auto prompts = prompter.prompts();
        ASSERT_GE(prompts.size(), 1u);
        const FileRequest &r = prompts[0].request;
        EXPECT_EQ(prompts[0].kind, Prompt::OpenFile);
        EXPECT_EQ(r.title, c.title);
        EXPECT_EQ(r.filter, c.filter);
        EXPECT_EQ(r.defaultExt, c.ext);
        EXPECT_EQ(r.initialDir, "/old");
        EXPECT_EQ(r.fileName, "prev.bin");
        // A good pick fills the path with nothing else prompted; a bad one raises one error and
        // empties the field rather than keeping the old path.
        if (c.message.empty()) {
            EXPECT_EQ(prompts.size(), 1u);
            EXPECT_EQ(d->text(c.path), c.pick);
        } else {
            ASSERT_EQ(prompts.size(), 2u);
            EXPECT_EQ(prompts[1].text, c.message);
            EXPECT_EQ(prompts[1].icon(), MB_ICONERROR);
            EXPECT_EQ(d->text(c.path), "");
        }
    }
    // Cancelling the file dialog keeps the path.
    auto d = Open(0);
    prompter.cancelFile();
    d->clickButton(IDC_BOOT_BROWSE);
    EXPECT_EQ(d->text(IDC_BOOT_PATH), "/old/prev.bin");
}

TEST_F(FlashDialogsTest, FlashRunsTheRowChecksInOrderAndStaysOpenOnTheFirstFailure)
{
    struct Case {
        const char *what;
        // message is the one refusal expected after OK; cleared names the path field that must be
        // empty while the dialog stays open.
        int type;
        FlashSelection sel;
        std::vector<int> clicks;
        std::string message; // "" when the dialog closes
        int cleared;         // the path field emptied, or 0
    };
    auto sel = [](bool b, bool a, bool d, const std::string &bp, const std::string &ap,
                  const std::string &dp) {
        FlashSelection s;
        s.m_bBoot = b, s.m_bApp = a, s.m_bDriver = d;
        s.m_strBootPath = bp, s.m_strAppPath = ap, s.m_strDriverPath = dp;
        return s;
    };
    // Modbus rows are checked boot, then application, then driver, and only the first failure is
    // reported: in "modbus, boot .mot" the application path "/f/_AC_x" would fail too, but only
    // the boot message appears. Modbus may close with nothing checked, while Rz500, 6093K and
    // PW415K refuse an unchecked row.
    const Case cases[] = {
        {"controller, capital MOT", 15, sel(true, false, false, "/f/a.MOT", "", ""), {}, "", 0},
        {"controller, bin",
         15,
         sel(true, false, false, "/f/a.bin", "", ""),
         {},
         WrongFormat("Rz500 Flash", "mot"),
         IDC_BOOT_PATH},
        {"controller, only box unchecked",
         15,
         sel(true, false, false, "/f/a.mot", "", ""),
         {IDC_BOOT_CHECK},
         "Select the Flash File check box.",
         0},
        // The hidden rows of the controller are not checked.
        {"controller, wrong hidden rows",
         15,
         sel(true, true, true, "/f/a.mot", "x", "y"),
         {},
         "",
         0},
        {"instrument, bin",
         13,
         sel(false, true, false, "", "/f/a.bin", ""),
         {},
         WrongFormat("6093K Flash", "mot"),
         IDC_APP_PATH},
        {"instrument, unchecked",
         14,
         sel(false, true, false, "", "/f/a.mot", ""),
         {IDC_APP_CHECK},
         "Select the Flash File check box.",
         0},
        {"modbus, nothing checked", 0, sel(false, false, false, "", "", ""), {}, "", 0},
        {"modbus, all good",
         0,
         sel(true, true, true, "/f/x_bc_.bin", "/f/_AC_.bin", "/f/_DD_.bin"),
         {},
         "",
         0},
        {"modbus, boot .mot",
         0,
         sel(true, true, true, "/f/x_BC_.mot", "/f/_AC_x", "/f/_DD_.bin"),
         {},
         WrongName("Boot", "_BC_"),
         IDC_BOOT_PATH},
        {"modbus, application second",
         0,
         sel(true, true, true, "/f/x_BC_.bin", "/f/x.bin", "/f/x.bin"),
         {},
         WrongName("Application", "_AC_"),
         IDC_APP_PATH},
        {"modbus, driver last",
         0,
         sel(true, true, true, "/f/x_BC_.bin", "/f/x_AC_.bin", "/f/x_BC_.bin"),
         {},
         WrongName("Device Driver", "_DD_"),
         IDC_DRIVER_PATH},
        // An unchecked row with a wrong name is not looked at.
        {"modbus, unchecked wrong row",
         0,
         sel(false, true, false, "/f/bad", "/f/_AC_.bin", "x"),
         {},
         "",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SaveFlashDefaults(c.sel);
        prompter.clear();
        CDlgFlashOptions d(c.type, &prompter);
        // Stays true unless the dialog is still up after OK.
        bool closed = true;
        script.then([&](Dialog &dlg) {
            for (int id : c.clicks)
                dlg.clickButton(id);
            pressButton(dlg, IDOK);
            // Still visible after OK means the checks refused; the failing field is checked while
            // the dialog is open, then Cancel ends doModal.
            if (dlg.widget()->isVisible()) {
                closed = false;
                if (c.cleared) {
                    EXPECT_EQ(dlg.text(c.cleared), "");
                }
                pressButton(dlg, IDCANCEL);
            }
        });
        int result = d.doModal();
        EXPECT_EQ(closed, c.message.empty());
        EXPECT_EQ(result, c.message.empty() ? IDOK : IDCANCEL);
        auto texts = prompter.messageTexts();
        if (c.message.empty()) {
            EXPECT_TRUE(texts.empty());
        } else {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], c.message);
            // No file dialog is opened in this test, so the first prompt is the refusal itself.
            EXPECT_EQ(prompter.prompts()[0].icon(), MB_ICONERROR);
        }
    }
}

TEST_F(FlashDialogsTest, DefaultsRoundTripThroughTheSettings)
{
    {
        CDlgFlashOptions d(0, &prompter);
        script.then([&](Dialog &dlg) {
            // Nothing stored: empty rows, unchecked.
            for (int id : {IDC_BOOT_CHECK, IDC_APP_CHECK, IDC_DRIVER_CHECK})
                EXPECT_FALSE(dlg.isChecked(id));
            for (int id : {IDC_BOOT_PATH, IDC_APP_PATH, IDC_DRIVER_PATH})
                EXPECT_EQ(dlg.text(id), "");
            // The three queued answers are used in click order: boot, application, driver.
            prompter.chooseFile("/fw/dev_BC_1.bin")
                .chooseFile("/fw/dev_AC_1.bin")
                .chooseFile("/fw/dev_DD_1.bin");
            // The rows are checked first because an unchecked row disables its browse button.
            for (int id : {IDC_BOOT_CHECK, IDC_APP_CHECK, IDC_DRIVER_CHECK})
                dlg.clickButton(id);
            for (int id : {IDC_BOOT_BROWSE, IDC_APP_BROWSE, IDC_DRIVER_BROWSE})
                dlg.clickButton(id);
            processEventsFor(30);
            EXPECT_FALSE(savePng(dlg, "FlashFiles").empty());
            pressButton(dlg, IDOK);
        });
        // OK must copy the rows into m_sel and write them to the settings read below.
        ASSERT_EQ(d.doModal(), IDOK);
        EXPECT_TRUE(d.m_sel.m_bBoot && d.m_sel.m_bApp && d.m_sel.m_bDriver);
        EXPECT_EQ(d.m_sel.m_strAppPath, "/fw/dev_AC_1.bin");
    }
    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kTelvaneKey, KEY_READ), ERROR_SUCCESS);
    for (auto [name, value] : {std::pair{"Default Boot PathFile", "/fw/dev_BC_1.bin"},
                               {"Default App PathFile", "/fw/dev_AC_1.bin"},
                               {"Default Driver PathFile", "/fw/dev_DD_1.bin"}}) {
        // 64 bytes is room enough for each expected path and its NUL.
        char data[64] = {};
        DWORD type = 0;
        ULONG size = sizeof data;
        ASSERT_EQ(key.QueryValue(name, &type, data, &size), ERROR_SUCCESS) << name;
        EXPECT_EQ(type, DWORD(REG_SZ));
        // "/fw/dev_BC_1.bin" is 16 characters, so the stored size must be 17.
        EXPECT_EQ(size, std::strlen(value) + 1); // with its NUL
        EXPECT_STREQ(data, value);
    }
    // Each check box is stored as a DWORD, 1 when checked.
    for (const char *name :
         {"Default Boot Checked", "Default App Checked", "Default Driver Checked"}) {
        DWORD v = 0;
        ASSERT_EQ(key.QueryDWORDValue(name, v), ERROR_SUCCESS) << name;
        EXPECT_EQ(v, 1u);
    }
    // Opened for the controller the boot row counts; the hidden rows keep their values.
    {
        // Type 15 reads the same stored rows; the application path is still loaded although its
        // row is hidden.
        CDlgFlashOptions d(15, &prompter);
        script.then([&](Dialog &dlg) {
            EXPECT_EQ(dlg.text(IDC_BOOT_PATH), "/fw/dev_BC_1.bin");
            EXPECT_EQ(dlg.text(IDC_APP_PATH), "/fw/dev_AC_1.bin");
            dlg.clickButton(IDC_BOOT_CHECK); // unchecked: refused
            pressButton(dlg, IDOK);
            // OK was refused, so Cancel is the step that closes the dialog.
            pressButton(dlg, IDCANCEL);
        });
        EXPECT_EQ(d.doModal(), IDCANCEL);
        EXPECT_EQ(prompter.messageTexts().back(), "Select the Flash File check box.");
    }
    // Cancel writes nothing.
    DWORD boot = 0;
    ASSERT_EQ(key.QueryDWORDValue("Default Boot Checked", boot), ERROR_SUCCESS);
    // Although boot was unchecked in the dialog, the stored flag is still 1.
    EXPECT_EQ(boot, 1u);
}

TEST_F(FlashDialogsTest, MalformedDefaultsLeaveTheRowEmptyAndUnchecked)
{
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kTelvaneKey), ERROR_SUCCESS);
    // 600 characters is more than a stored path may hold, so the boot row is left empty.
    std::string longPath(600, 'a');
    key.SetStringValue("Default Boot PathFile", longPath.c_str());  // too long
    key.SetValue("Default App PathFile", REG_SZ, "abc", 3);         // no NUL
    key.SetDWORDValue("Default Driver PathFile", 7);                // not a string
    key.SetStringValue("Default Boot Checked", "1");                // not 4 bytes
    key.SetValue("Default App Checked", REG_BINARY, "\1\0\0\0", 4); // 4 bytes count
    // This write replaces the DWORD stored under the same name just above, so the driver row shows
    // an expandable string is read like a plain one.
    key.SetStringValue("Default Driver PathFile", "/ok/x_DD_.bin", REG_EXPAND_SZ);
    auto d = Open(0);
    EXPECT_EQ(d->text(IDC_BOOT_PATH), "");
    EXPECT_EQ(d->text(IDC_APP_PATH), "");
    EXPECT_EQ(d->text(IDC_DRIVER_PATH), "/ok/x_DD_.bin");
    // Only the 4-byte value counts as checked, whatever its registry type.
    EXPECT_FALSE(d->isChecked(IDC_BOOT_CHECK));
    EXPECT_TRUE(d->isChecked(IDC_APP_CHECK));
}
