// The main dialog's start-up, lists, enable and show rules, arithmetic, toggles, keys
// and help, driven by control id on a dialog created offscreen.

#include "MainDialogFixture.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTest>

#include <clocale>
#include <optional>
#include <cstdio>
#include <set>

#include <unistd.h>

#include "PathUtils.h"
#include "comm/Pty.h"
#include "ui/HtmlHelp.h"
#include "ui/testing/FakeHelpViewer.h"

using telvane::ui::Dialog;
using telvane::ui::IDCANCEL;
using telvane::ui::IDOK;
using telvane::ui::MB_ICONERROR;
using telvane::ui::MB_ICONWARNING;
using telvane::ui::testing::Prompt;
using telvane::ui::testing::savePng;

namespace {
// Only a key press is sent, with no release, and sendEvent hands it straight to this widget
// whether or not it has focus.
void sendKey(QWidget *w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// Into an edit reached as by Tab: deletes characters before the cursor at its end (or,
// fromStart, after it at its start) and types.
void retype(QLineEdit *edit, bool fromStart, int deletes, const char *typed)
{
    // A Tab focus reason makes a QLineEdit select its whole text; the Home or End click that
    // follows drops that selection, so the deletes remove single characters rather than the
    // selection.
    edit->setFocus(Qt::TabFocusReason);
    QTest::keyClick(edit, fromStart ? Qt::Key_Home : Qt::Key_End);
    for (int i = 0; i < deletes; ++i)
        QTest::keyClick(edit, fromStart ? Qt::Key_Delete : Qt::Key_Backspace);
    QTest::keyClicks(edit, typed);
}

// 0xFFFFFFFF is what comes back when the settings key cannot be opened, a value no test expects to
// be stored.
DWORD storedDword(const char *name)
{
    CRegKey key;
    DWORD v = 0xFFFFFFFF;
    if (key.Open(HKEY_LOCAL_MACHINE, kTelvaneKey, KEY_READ) == ERROR_SUCCESS)
        key.QueryDWORDValue(name, v);
    return v;
}
} // namespace

// The port list is read from the serial map at start-up, so each case rebuilds the map and the
// saved settings before creating the dialog.
TEST_F(MainDialogTest, PortListFromTheSerialMapWithItsSelectionRules)
{
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> map; // value name -> COMn
        DWORD savedPort;
        std::string selected; // "" for none
        DWORD port;           // the port setting afterwards
        bool comboEnabled;
        bool baudEnabled;
    };
    // 255 is the port setting that stands for IrDA and turns the baud list off; with the saved
    // port gone and no IrDA, the last COM entry (COM 4 after COM 1) is chosen instead; with no
    // ports at all the combo is off and the saved 3 is kept.
    const Case cases[] = {
        {"saved port present",
         {{"/dev/ttyS0", "COM1"}, {"/dev/ttyUSB0", "COM4"}},
         4,
         "COM 4",
         4,
         true,
         true},
        {"saved port gone, IrDA present",
         {{"/dev/ttyS0", "COM1"}, {"\\Device\\0irda", "COM7"}, {"/dev/ttyUSB0", "COM4"}},
         5,
         "IrDA",
         255,
         true,
         false},
        {"saved port gone, no IrDA: the last COM port",
         {{"/dev/ttyS0", "COM1"}, {"/dev/ttyUSB0", "COM4"}},
         9,
         "COM 4",
         4,
         true,
         true},
        {"IrDA saved and present", {{"\\Device\\0irda", "COM7"}}, 255, "IrDA", 255, true, false},
        {"no port at all", {}, 3, "", 3, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Settings are cleared before the save so that nothing from the last case leaks into this
        // one.
        clearSerialMap();
        for (const auto &[name, com] : c.map)
            setMapEntry(name, com);
        clearSettings();
        CTelvaneSettings saved;
        saved.m_dwPortNum = c.savedPort;
        saved.Save();
        CTelvaneDlg &d = create();
        int sel = d.comboGetCurSel(IDC_PORT);
        // A selection below zero means nothing is selected, and it is compared as an empty string
        // so the case with no ports can say "" for none.
        EXPECT_EQ(sel < 0 ? std::string() : d.comboGetText(IDC_PORT, sel), c.selected);
        EXPECT_EQ(d.m_settings.m_dwPortNum, c.port);
        EXPECT_EQ(d.isEnabled(IDC_PORT), c.comboEnabled);
        EXPECT_EQ(d.isEnabled(IDC_BAUD), c.baudEnabled);
        if (sel >= 0) {
            // Each entry's item data is the port setting it selects, so the IrDA entry carries 255
            // and "COM 4" carries 4.
            EXPECT_EQ(DWORD(d.comboGetItemData(IDC_PORT, sel)), c.port);
        }
    }
}

TEST_F(MainDialogTest, APtyEnteredInTheMapIsListedAndChoosingIrDADisablesTheBaud)
{
    telvane::comm::CPty pty;
    // Zero would mean the pty could not be entered in the map.
    UINT number = pty.enterAsComPort();
    ASSERT_NE(number, 0u);
    setMapEntry("\\Device\\0irda", "COM9");
    CTelvaneSettings saved;
    saved.m_dwPortNum = number;
    saved.Save();
    CTelvaneDlg &d = create();
    int sel = d.comboGetCurSel(IDC_PORT);
    ASSERT_GE(sel, 0);
    EXPECT_EQ(d.comboGetText(IDC_PORT, sel), "COM " + std::to_string(number));
    EXPECT_TRUE(d.isEnabled(IDC_BAUD));
    // IrDA is found by its text, because its place among the two entries depends on how the list
    // orders them.
    int irda = d.comboGetText(IDC_PORT, 0) == "IrDA" ? 0 : 1;
    d.userSelect(IDC_PORT, irda);
    EXPECT_EQ(d.m_settings.m_dwPortNum, 255u);
    EXPECT_FALSE(d.isEnabled(IDC_BAUD));
    // 1 - irda is the other of the two entries, the pty's COM port, which turns the baud list back
    // on.
    d.userSelect(IDC_PORT, 1 - irda);
    EXPECT_EQ(d.m_settings.m_dwPortNum, number);
    EXPECT_TRUE(d.isEnabled(IDC_BAUD));
    // Switching ports leaves OK and the close box on.
    EXPECT_TRUE(d.isEnabled(IDOK));
    EXPECT_TRUE(d.isSystemCloseEnabled());
}

TEST_F(MainDialogTest, BaudListIsTheTableWithTheSavedEntrySelected)
{
    CTelvaneSettings saved;
    saved.m_dwBaudIndex = 5;
    saved.m_dwBaud = 19200;
    saved.Save();
    CTelvaneDlg &d = create();
    // Twelve rates, from 1200 at index 0 to 256000 at index 11; the saved index 5 is selected.
    ASSERT_EQ(d.comboGetCount(IDC_BAUD), 12);
    EXPECT_EQ(d.comboGetText(IDC_BAUD, 0), "1200");
    EXPECT_EQ(d.comboGetText(IDC_BAUD, 11), "256000");
    EXPECT_EQ(d.comboGetCurSel(IDC_BAUD), 5);
    // Choosing an entry stores both its index and its rate, here 8 and 57600.
    d.userSelect(IDC_BAUD, 8);
    EXPECT_EQ(d.m_settings.m_dwBaudIndex, 8u);
    EXPECT_EQ(d.m_settings.m_dwBaud, 57600u);
}

TEST_F(MainDialogTest, EnableRulesForEveryKindOfDeviceFile)
{
    struct Case {
        int fileIndex; // in the RZ500's file list: 2, 3, 8, 1
        int fileNum;
        bool sysConfig;
        bool read, write, modes;
    };
    // Data and event logs (files 2 and 3) can be read and take the download modes in either mode;
    // settings (8) can always be written and read only in system configuration; the driver (1) can
    // be read only in system configuration and never written.
    const Case cases[] = {
        {0, 2, false, true, false, true},   {0, 2, true, true, false, true},
        {1, 3, false, true, false, true},   {1, 3, true, true, false, true},
        {2, 8, false, false, true, false},  {2, 8, true, true, true, false},
        {3, 1, false, false, false, false}, {3, 1, true, true, false, false},
    };
    CTelvaneDlg &d = create();
    for (const Case &c : cases) {
        SCOPED_TRACE("file " + std::to_string(c.fileNum) + (c.sysConfig ? " sysconfig" : ""));
        d.m_bSystemConfigMode = c.sysConfig;
        // Rediscovering in each pass rebuilds the file list, so every case starts from the same
        // four files under its own mode flag.
        discover({makeDevice(7, 0, 15, "Tank 3")});
        ASSERT_EQ(d.comboGetCount(IDC_FILE), 4);
        d.userSelect(IDC_FILE, c.fileIndex);
        EXPECT_EQ(d.m_currentFile.m_nFileNum, c.fileNum);
        EXPECT_EQ(d.isEnabled(IDC_READ_FILE_DATA), c.read);
        EXPECT_EQ(d.isEnabled(IDC_WRITE_FILE_DATA), c.write);
        for (int id : {IDC_NEW_DATA, IDC_ALL_DATA, IDC_TIME_INTERVAL, IDC_UNIQUE_FILE_NAME})
            EXPECT_EQ(d.isEnabled(id), c.modes) << id;
        EXPECT_TRUE(d.isEnabled(IDC_FILE));
    }
}

TEST_F(MainDialogTest, DeviceSelectionFillsTheBoxesAndTheFileList)
{
    CTelvaneDlg &d = create();
    // Before any device is listed, writing is on.
    EXPECT_TRUE(d.isEnabled(IDC_WRITE_FILE_DATA)); // as the template has it
    DeviceRecord unnamed = makeDevice(9, 0, 13, "");
    unnamed.m_strSerialNum = "";
    // Manufacturer 1 with instrument 99 matches no line of the information file and is dropped, so
    // the RZ500 comes first in the combo and the unnamed 6093K second.
    discover({makeDevice(3, 1, 99, "Unknown kind"), makeDevice(7, 0, 15, "Tank 3"), unnamed});
    // The unknown kind is left out; the first listed device is selected.
    ASSERT_EQ(d.comboGetCount(IDC_DEVICE), 2);
    EXPECT_EQ(d.comboGetText(IDC_DEVICE, 0), "RZ500");
    // The item data is the device's index in m_devices: the RZ500 was second in the discovered
    // vector, so 1.
    EXPECT_EQ(d.comboGetItemData(IDC_DEVICE, 0), 1);
    EXPECT_EQ(d.text(IDC_MB_ADDR), "7");
    EXPECT_EQ(d.text(IDC_NAME), "Tank 3");
    EXPECT_EQ(d.text(IDC_SERIAL_NUMBER), "000102");
    // The reported 1.05 is shown with three decimals.
    EXPECT_EQ(d.text(IDC_VERSION), "1.050");
    EXPECT_EQ(d.comboGetText(IDC_FILE, 0), "Data Log");
    EXPECT_EQ(d.comboGetCurSel(IDC_FILE), 0);
    // The data log is selected first, and a data log cannot be written.
    EXPECT_FALSE(d.isEnabled(IDC_WRITE_FILE_DATA));

    d.userSelect(IDC_DEVICE, 1);
    // An empty name or serial number is shown as "Not Available".
    EXPECT_EQ(d.text(IDC_NAME), "Not Available");
    EXPECT_EQ(d.text(IDC_SERIAL_NUMBER), "Not Available");
    ASSERT_EQ(d.comboGetCount(IDC_FILE), 1);
    // The 6093K's driver is the fifth line of [LogFiles], so its index there is 4.
    EXPECT_EQ(d.comboGetItemData(IDC_FILE, 0), 4); // its index in the file table
    // An unnamed device raises no message box.
    EXPECT_TRUE(prompter.messageTexts().empty());
}

TEST_F(MainDialogTest, NoListedDeviceIsReportedWithAWarning)
{
    CTelvaneDlg &d = create();
    // Only an unknown kind is found, so the list stays empty and one warning says so.
    discover({makeDevice(3, 1, 99, "Unknown kind")});
    EXPECT_EQ(d.comboGetCount(IDC_DEVICE), 0);
    auto prompts = prompter.prompts();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, "No devices were discovered");
    EXPECT_EQ(prompts[0].icon(), MB_ICONWARNING);
    EXPECT_EQ(d.comboGetCount(IDC_FILE), 0);
}

TEST_F(MainDialogTest, TheFirstMatchingKindNamesTheDevice)
{
    // Two kinds share 0/15 and two files share number 2, to show how duplicates are kept.
    telvane::test::writeFile(dir + "/Infofile.txt",
                             "[InstrumentIds]\n0,15,First\n0,15,Second\n[LogFiles]\n"
                             "0,15,2,7,A\n0,15,2,7,B\n");
    CTelvaneDlg &d = create();
    discover({makeDevice(1, 0, 15, "x")});
    EXPECT_EQ(d.comboGetText(IDC_DEVICE, 0), "First");
    // Both files are listed, although they share a file number.
    ASSERT_EQ(d.comboGetCount(IDC_FILE), 2); // both files, in file order
    EXPECT_EQ(d.comboGetText(IDC_FILE, 1), "B");
}

TEST_F(MainDialogTest, AMissingInformationFileIsReportedAndLeavesTheTablesEmpty)
{
    // The fixture wrote the information file in SetUp; removing it before create() makes start-up
    // run without it.
    unlink((dir + "/Infofile.txt").c_str());
    CTelvaneDlg &d = create();
    auto prompts = prompter.prompts();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text,
              "Missing configuration file: " + dir + "/Infofile.txt.  Device discovery will fail.");
    EXPECT_EQ(prompts[0].icon(), MB_ICONERROR);
    // All three tables are left empty when the file cannot be read.
    EXPECT_TRUE(d.m_instrumentIds.empty());
    EXPECT_TRUE(d.m_logFiles.empty());
    EXPECT_TRUE(d.m_mfgIds.empty());
}

TEST_F(MainDialogTest, SetSerialShowsOnlyForAnRz500InSystemConfigurationAndFlashMode)
{
    CTelvaneDlg &d = create();
    EXPECT_FALSE(d.isShown(IDC_SET_SERIAL));
    // Eight combinations of mode, flash setting and kind; the button shows for just one.
    for (bool sys : {false, true})
        for (bool flash : {false, true})
            for (USHORT inst : {USHORT(15), USHORT(13)}) {
                d.m_bSystemConfigMode = sys;
                // The flash item toggles rather than sets, so it is chosen only when the current
                // setting differs from the one wanted.
                if ((d.m_settings.m_dwFlashMode != 0) != flash)
                    d.selectMenuItem(ID_FLASH_DEVICE);
                // Discovery is run again so the device-dependent rule is applied under the new
                // flags.
                discover({makeDevice(1, 0, inst, "x")});
                EXPECT_EQ(d.isShown(IDC_SET_SERIAL), sys && flash && inst == 15)
                    << sys << flash << inst;
            }
}

TEST_F(MainDialogTest, FlashModeToggleChecksItsItemAndShowsFlashSetup)
{
    CTelvaneDlg &d = create();
    EXPECT_FALSE(d.isShown(IDC_FLASH_SETUP));
    EXPECT_FALSE(d.isMenuItemChecked(ID_FLASH_DEVICE));
    d.selectMenuItem(ID_FLASH_DEVICE);
    // On, the flash mode is stored as 8; off, as 0.
    EXPECT_EQ(d.m_settings.m_dwFlashMode, 8u);
    EXPECT_TRUE(d.isMenuItemChecked(ID_FLASH_DEVICE));
    EXPECT_TRUE(d.isShown(IDC_FLASH_SETUP));
    d.selectMenuItem(ID_FLASH_DEVICE);
    EXPECT_EQ(d.m_settings.m_dwFlashMode, 0u);
    EXPECT_FALSE(d.isShown(IDC_FLASH_SETUP));
}

TEST_F(MainDialogTest, DiscoveryModeToggleSwapsTheGroupsFromEitherItem)
{
    // Controls that show only in network discovery.
    const int network[] = {IDC_NETWORK_GROUP,  IDC_MIN_ADDR_SPIN,   IDC_MAX_ADDR_SPIN,
                           IDC_MIN_ADDR,       IDC_MAX_ADDR,        IDC_MIN_ADDR_LABEL,
                           IDC_MAX_ADDR_LABEL, IDC_START_DISCOVERY, IDC_STOP};
    // Controls that show only in service-port discovery.
    const int service[] = {IDC_SERVICE_GROUP, IDC_AUTO_DISCOVER};
    CTelvaneDlg &d = create();
    auto expectMode = [&](bool net) {
        EXPECT_EQ(d.isMenuItemChecked(ID_NETWORK_DISCOVERY), net);
        EXPECT_EQ(d.isMenuItemChecked(ID_SERVICE_PORT_DISCOVERY), !net);
        for (int id : network)
            EXPECT_EQ(d.isShown(id), net) << id;
        for (int id : service)
            EXPECT_EQ(d.isShown(id), !net) << id;
    };
    // A fresh settings key starts in service-port discovery.
    expectMode(false);
    // Choosing the mode already on toggles too.
    d.selectMenuItem(ID_SERVICE_PORT_DISCOVERY);
    // Network discovery is stored as 8.
    EXPECT_EQ(d.m_settings.m_dwNetworkDiscovery, 8u);
    expectMode(true);
    d.selectMenuItem(ID_NETWORK_DISCOVERY);
    expectMode(false);
    // Stop stays off after the groups are swapped.
    EXPECT_FALSE(d.isEnabled(IDC_STOP)); // as the template has it
}

TEST_F(MainDialogTest, AddressSpinsKeepTheRangeOrdered)
{
    struct Case {
        DWORD min, max;
        int spin, delta;
        DWORD wantMin, wantMax;
    };
    // Raising the minimum above the maximum pushes the maximum along and lowering the maximum
    // below the minimum pulls the minimum down; 1 and 247 are the outer bounds, so {100,100} with
    // the minimum spin +1 gives 101 and 101, and {1,1} with the maximum spin -1 stays at 1 and 1.
    const Case cases[] = {
        {100, 100, IDC_MIN_ADDR_SPIN, +1, 101, 101}, {50, 50, IDC_MAX_ADDR_SPIN, -1, 49, 49},
        {10, 20, IDC_MIN_ADDR_SPIN, +1, 11, 20},     {10, 20, IDC_MAX_ADDR_SPIN, -1, 10, 19},
        {1, 247, IDC_MIN_ADDR_SPIN, -1, 1, 247},     {1, 247, IDC_MAX_ADDR_SPIN, +1, 1, 247},
        {247, 247, IDC_MIN_ADDR_SPIN, +1, 247, 247}, {1, 1, IDC_MAX_ADDR_SPIN, -1, 1, 1},
    };
    CTelvaneDlg &d = create();
    for (const Case &c : cases) {
        d.setUInt(IDC_MIN_ADDR, c.min);
        d.setUInt(IDC_MAX_ADDR, c.max);
        // Leaving the minimum field puts the typed values into the spins, which the next line
        // checks before spinning.
        d.userLeave(IDC_MIN_ADDR);
        EXPECT_EQ(d.spinPos(IDC_MIN_ADDR_SPIN), int(c.min));
        d.userSpin(c.spin, c.delta);
        EXPECT_EQ(d.text(IDC_MIN_ADDR), std::to_string(c.wantMin)) << c.min << "/" << c.max;
        EXPECT_EQ(d.text(IDC_MAX_ADDR), std::to_string(c.wantMax)) << c.min << "/" << c.max;
    }
}

TEST_F(MainDialogTest, StoredAddressesOutOfOrderAreMendedInOnePass)
{
    struct Case {
        DWORD min, max, wantMin, wantMax;
    };
    // {1,0} raises the maximum to the minimum, {0,300} clamps both ends to 1 and 247, {200,100}
    // raises the maximum to 200 rather than lowering the minimum, and {5,9} is left alone.
    const Case cases[] = {{1, 0, 1, 1}, {0, 300, 1, 247}, {200, 100, 200, 200}, {5, 9, 5, 9}};
    for (const Case &c : cases) {
        CTelvaneSettings saved;
        saved.m_dwMinAddr = c.min;
        saved.m_dwMaxAddr = c.max;
        saved.Save();
        CTelvaneDlg &d = create();
        EXPECT_EQ(d.text(IDC_MIN_ADDR), std::to_string(c.wantMin));
        EXPECT_EQ(d.text(IDC_MAX_ADDR), std::to_string(c.wantMax));
        EXPECT_EQ(d.spinPos(IDC_MAX_ADDR_SPIN), int(c.wantMax));
    }
    // Mending stored values raises no message.
    EXPECT_TRUE(prompter.prompts().empty());
}

TEST_F(MainDialogTest, LineEditsAreClampedAsTheUserTypes)
{
    struct Case {
        int id;
        const char *typed;
        const char *shown;
    };
    // An emptied field stays empty while typing; left, it shows the value it had.
    const Case cases[] = {{IDC_READ_TIMEOUT, "70000", "60000"},
                          {IDC_WRITE_TIMEOUT, "60001", "60000"},
                          {IDC_RETRIES, "11", "10"},
                          {IDC_RETRIES, "3", "3"},
                          {IDC_READ_TIMEOUT, "500", "500"},
                          {IDC_READ_TIMEOUT, "", ""}};
    // Cases run in order on one dialog: the last one empties the read timeout after it held 500,
    // and the final check shows leaving it brings 500 back.
    CTelvaneDlg &d = create();
    for (const Case &c : cases) {
        d.userType(c.id, c.typed);
        // Typing over the limit is clamped at once: 70000 and 60001 show 60000, 11 retries show
        // 10.
        EXPECT_EQ(d.text(c.id), c.shown) << c.typed;
        d.userLeave(c.id);
    }
    EXPECT_EQ(d.text(IDC_READ_TIMEOUT), "500");
    // The settings keep the last value each field showed when it was left.
    EXPECT_EQ(d.m_settings.m_dwReadTimeOut, 500u);
    EXPECT_EQ(d.m_settings.m_dwWriteTimeOut, 60000u);
    EXPECT_EQ(d.m_settings.m_dwRetries, 3u);
}

TEST_F(MainDialogTest, LineEditsCanBeEmptiedAndRetypedFromTheKeyboard)
{
    using S = CTelvaneSettings;
    struct Case {
        int id;
        DWORD S::*setting;
        const char *start;
        bool fromStart; // Home and Delete, else End and Backspace
        int deletes;
        const char *typed;
        const char *whileTyping, *afterTab;
    };
    // "6" with one Backspace is emptied before 2500 is typed; "1000" with Home and one Delete
    // leaves "000" with the cursor at the start, so typing 2 gives 2000; "500" with three
    // Backspaces is emptied and 70000 is clamped to 60000.
    const Case cases[] = {
        {IDC_WRITE_TIMEOUT, &S::m_dwWriteTimeOut, "6", false, 1, "2500", "2500", "2500"},
        {IDC_READ_TIMEOUT, &S::m_dwReadTimeOut, "1000", false, 4, "250", "250", "250"},
        {IDC_RETRIES, &S::m_dwRetries, "10", false, 2, "3", "3", "3"},
        // Emptied and left: the value it had comes back.
        {IDC_RETRIES, &S::m_dwRetries, "5", false, 1, "", "", "5"},
        // The cursor stays where the user put it.
        {IDC_READ_TIMEOUT, &S::m_dwReadTimeOut, "1000", true, 1, "2", "2000", "2000"},
        {IDC_READ_TIMEOUT, &S::m_dwReadTimeOut, "500", false, 3, "70000", "60000", "60000"},
    };
    // The dialog is shown and made active because focus, cursor keys and Tab need an active
    // window.
    int result = runActive([&](CTelvaneDlg &d) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.start) + " -> " + c.typed);
            auto *edit = qobject_cast<QLineEdit *>(d.control(c.id));
            d.setText(c.id, c.start);
            // Leaving the field commits the starting text, so an emptied field has that value to
            // fall back on.
            d.userLeave(c.id);
            retype(edit, c.fromStart, c.deletes, c.typed);
            EXPECT_EQ(edit->text().toStdString(), c.whileTyping);
            QTest::keyClick(edit, Qt::Key_Tab);
            // Tab moves focus on, which is when the field is committed.
            EXPECT_FALSE(edit->hasFocus());
            EXPECT_EQ(edit->text().toStdString(), c.afterTab);
            // The setting follows what the field shows after Tab.
            EXPECT_EQ(std::to_string(d.m_settings.*c.setting), c.afterTab);
        }
        d.clickButton(IDOK);
    });
    EXPECT_EQ(result, IDOK);
    // The stored values are the last each field took: 60000 from the clamped read timeout, 2500
    // for writing and 5 from the emptied retries that fell back.
    EXPECT_EQ(storedDword("Read TimeOut ms"), 60000u);
    EXPECT_EQ(storedDword("Write TimeOut ms"), 2500u);
    EXPECT_EQ(storedDword("Retry"), 5u);
}

TEST_F(MainDialogTest, AddressEditsShowTheRangeThatLeavingThemTook)
{
    struct Case {
        const char *min, *max; // the fields before
        int id;                // the field emptied and retyped
        const char *typed;
        const char *minShown, *maxShown; // after Tab
    };
    // Emptied and left, a field shows its value again; typed values are clamped to 1..247; a
    // maximum below the minimum (5 under 10) is raised to the minimum; the last case leaves
    // 3..150.
    const Case cases[] = {
        {"1", "247", IDC_MAX_ADDR, "", "1", "247"},
        {"5", "20", IDC_MIN_ADDR, "", "5", "20"},
        {"1", "20", IDC_MAX_ADDR, "300", "1", "247"},
        {"1", "20", IDC_MIN_ADDR, "0", "1", "20"},
        // A minimum above the maximum takes the maximum along.
        {"1", "20", IDC_MIN_ADDR, "300", "247", "247"},
        {"10", "20", IDC_MAX_ADDR, "5", "10", "10"},
        {"3", "20", IDC_MAX_ADDR, "150", "3", "150"},
    };
    {
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kTelvaneKey), ERROR_SUCCESS);
        // 8 in the stored setting starts the dialog in network discovery, so the address fields
        // show and can take focus.
        ASSERT_EQ(key.SetDWORDValue("Network Discovery", 8), ERROR_SUCCESS);
    }
    int result = runActive([&](CTelvaneDlg &d) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.min) + ".." + c.max + ", typed \"" + c.typed + "\" in " +
                         (c.id == IDC_MIN_ADDR ? "Min" : "Max"));
            d.setText(IDC_MIN_ADDR, c.min);
            d.setText(IDC_MAX_ADDR, c.max);
            d.userLeave(IDC_MIN_ADDR);
            auto *edit = qobject_cast<QLineEdit *>(d.control(c.id));
            // Three Backspaces empty any starting value here, none being longer than three digits.
            retype(edit, false, 3, c.typed);
            // While typing, the text stands as typed, with no clamping or reordering until focus
            // leaves.
            EXPECT_EQ(edit->text().toStdString(), c.typed);
            QTest::keyClick(edit, Qt::Key_Tab);
            EXPECT_FALSE(edit->hasFocus());
            EXPECT_EQ(d.text(IDC_MIN_ADDR), c.minShown);
            EXPECT_EQ(d.text(IDC_MAX_ADDR), c.maxShown);
            EXPECT_EQ(std::to_string(d.m_settings.m_dwMinAddr), c.minShown);
            EXPECT_EQ(std::to_string(d.m_settings.m_dwMaxAddr), c.maxShown);
            // Fields, settings and both spins agree after every case.
            EXPECT_EQ(std::to_string(d.spinPos(IDC_MIN_ADDR_SPIN)), c.minShown);
            EXPECT_EQ(std::to_string(d.spinPos(IDC_MAX_ADDR_SPIN)), c.maxShown);
        }
        d.clickButton(IDOK);
    });
    EXPECT_EQ(result, IDOK);
    // What the fields showed last is what is kept.
    EXPECT_EQ(storedDword("MinMBAddr"), 3u);
    EXPECT_EQ(storedDword("MaxMBAddr"), 150u);
}

TEST_F(MainDialogTest, WhileBusyTheCloseButtonAndBoxAreOffAndTheBaudStaysOffForIrDA)
{
    setMapEntry("\\Device\\0irda", "COM7");
    CTelvaneDlg &d = create();
    // With only an IrDA entry in the map, IrDA is chosen.
    EXPECT_EQ(d.m_settings.m_dwPortNum, 255u);
    // Enabling the controls still leaves the baud list off while IrDA is the port.
    d.EnableControls(true);
    EXPECT_FALSE(d.isEnabled(IDC_BAUD));
    d.EnableControls(false);
    EXPECT_FALSE(d.isEnabled(IDOK));
    EXPECT_FALSE(d.isSystemCloseEnabled());
    for (int id : {IDC_READ_FILE_DATA, IDC_FILE, IDC_DEVICE, IDC_NEW_DATA, IDC_UNIQUE_FILE_NAME})
        EXPECT_FALSE(d.isEnabled(id)) << id;
    // A busy dialog starts its progress bar at 0.
    EXPECT_EQ(d.progressPos(IDC_PROGRESS), 0);
}

TEST_F(MainDialogTest, EnterIsSwallowedAndEscapeClosesSavingTheSettingsEvenWhenBusy)
{
    dlg = std::make_unique<CTelvaneDlg>(&prompter, dir);
    bool openAfterEnter = false, openAfterCloseBox = false;
    script.then([&](Dialog &d) {
        d.userType(IDC_READ_TIMEOUT, "1234");
        // Return on a field and Enter on the port combo both go to the dialog without ending it.
        sendKey(d.control(IDC_READ_TIMEOUT), Qt::Key_Return);
        sendKey(d.control(IDC_PORT), Qt::Key_Enter);
        openAfterEnter = d.widget()->isVisible();
        // Controls off, as while an operation runs; the close box is then refused.
        static_cast<CTelvaneDlg &>(d).EnableControls(false); // an operation runs
        d.widget()->close();
        openAfterCloseBox = d.widget()->isVisible();
        // Escape still ends the dialog while busy.
        sendKey(d.control(IDC_RETRIES), Qt::Key_Escape);
    });
    EXPECT_EQ(dlg->doModal(), IDCANCEL);
    EXPECT_TRUE(openAfterEnter);
    EXPECT_TRUE(openAfterCloseBox);
    // The 1234 typed at the start was saved on that close although the field was never left.
    EXPECT_EQ(storedDword("Read TimeOut ms"), 1234u);
}

TEST_F(MainDialogTest, ExitAndCloseSaveTheSettings)
{
    // Exit from the menu ends the run as cancelled and OK ends it as OK; both save.
    for (int how : {ID_APP_EXIT, IDOK}) {
        clearSettings();
        dlg = std::make_unique<CTelvaneDlg>(&prompter, dir);
        script.then([&](Dialog &d) {
            d.checkRadioButton(IDC_NEW_DATA, IDC_TIME_INTERVAL, IDC_TIME_INTERVAL);
            if (how == IDOK)
                d.clickButton(IDOK);
            else
                d.selectMenuItem(how);
        });
        EXPECT_EQ(dlg->doModal(), how == IDOK ? IDOK : IDCANCEL);
        // Checking the time-interval button is stored as download mode 2.
        EXPECT_EQ(storedDword("Download Mode"), 2u);
    }
}

TEST_F(MainDialogTest, HelpOpensThePageOnlyWhenTheHelpClassIsRegistered)
{
    telvane::test::writeFile(dir + "/Telvane.html", "<html></html>");
    std::vector<std::string> opened;
    // Pages opened are recorded instead of launching a viewer; returning true reports each open as
    // done.
    telvane::ui::setDocumentOpener([&](const std::string &p) {
        opened.push_back(p);
        return true;
    });
    // Not registered when the first dialog first asks.
    telvane::ui::registerHtmlHelp(false);
    {
        CTelvaneDlg &d = create();
        d.clickButton(IDC_HELP);
        EXPECT_TRUE(opened.empty());
        telvane::ui::registerHtmlHelp(true);
        // Registering now has no effect on this dialog, which keeps its first answer.
        d.clickButton(IDC_HELP); // the first answer holds for the run
        EXPECT_TRUE(opened.empty());
    }
    // A new dialog asks again and finds the help registered, so both the menu item and the button
    // open the page.
    CTelvaneDlg &d = create();
    d.selectMenuItem(ID_HELP_FINDER);
    d.clickButton(IDC_HELP);
    EXPECT_EQ(opened, (std::vector<std::string>{dir + "/Telvane.html", dir + "/Telvane.html"}));
    EXPECT_TRUE(prompter.prompts().empty());
    // The global opener and registration are put back so later tests start from the default.
    telvane::ui::setDocumentOpener(nullptr);
    telvane::ui::registerHtmlHelp(false);
}

TEST_F(MainDialogTest, HelpThatCannotBeShownSaysSoAndNamesThePage)
{
    using telvane::ui::testing::FakeHelpViewer;
    const std::string page = dir + "/Telvane.html";
    const std::string message = "Unable to show the help file " + page;
    struct Case {
        const char *what;
        bool pageThere;
        // The status stands for the fake viewer's exit code.
        std::optional<int> viewerStatus; // none: no xdg-open on PATH
    };
    const Case cases[] = {
        {"no page", false, 0},
        {"no xdg-open", true, std::nullopt},
        {"no viewer found", true, 3},
        {"the viewer failed", true, 4},
    };
    ASSERT_TRUE(telvane::ui::registerHtmlHelp(true));
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removed each pass so only cases that write it have a page.
        std::remove(page.c_str());
        if (c.pageThere)
            telvane::test::writeFile(page, "<html></html>");
        // Each viewer gets its own directory through the running counter.
        FakeHelpViewer viewer(telvane::test::makeTempDir("viewer" + std::to_string(n++)),
                              c.viewerStatus);
        // Prompts from the case before are dropped so only this case's box is counted.
        prompter.clear();
        CTelvaneDlg &d = create();
        d.clickButton(IDC_HELP);
        // The failure is reported through the event loop, so events are run until a box appears.
        ASSERT_TRUE(
            telvane::ui::testing::processEventsUntil([&] { return !prompter.prompts().empty(); }));
        EXPECT_EQ(prompter.prompts().front().text, message);
        EXPECT_EQ(prompter.prompts().front().type, telvane::ui::MB_OK | MB_ICONERROR);
        EXPECT_EQ(prompter.prompts().size(), 1u);
    }
    telvane::ui::registerHtmlHelp(false);
}

TEST_F(MainDialogTest, OpenShowsTheChosenFileAndKeepsTheCurrentDirectory)
{
    CTelvaneDlg &d = create();
    std::string logs = telvane::test::makeTempDir("my.logs");
    // The edit's path seeds the open dialog with its folder and file name.
    d.setText(IDC_SELECT_FILE, logs + "/old.fLg");
    std::string cwd = GetCurrentDirectoryPath();
    telvane::test::writeFile(logs + "/new.txt", "new\n");
    // The first open picks new.txt, the second is cancelled.
    prompter.chooseFile(logs + "/new.txt").cancelFile();
    d.clickButton(IDC_OPEN_FILE);
    EXPECT_EQ(d.text(IDC_SELECT_FILE), logs + "/new.txt");
    EXPECT_EQ(d.m_pFileViewer->Lines(), std::vector<std::string>{"new"});
    d.clickButton(IDC_OPEN_FILE); // cancelled: unchanged
    EXPECT_EQ(d.text(IDC_SELECT_FILE), logs + "/new.txt");
    // Choosing a file does not change the process's current directory.
    EXPECT_EQ(GetCurrentDirectoryPath(), cwd);
    auto prompts = prompter.prompts();
    // Both opens ask, so two prompts: the first with the filter, folder and name taken from the
    // edit.
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0].kind, Prompt::OpenFile);
    EXPECT_EQ(prompts[0].text, "Open Log File");
    EXPECT_EQ(prompts[0].request.filter, "Any File (*.*)|*.*||");
    EXPECT_EQ(prompts[0].request.initialDir, logs);
    EXPECT_EQ(prompts[0].request.fileName, "old.fLg");
    EXPECT_TRUE(prompts[0].request.defaultExt.empty());
}

TEST_F(MainDialogTest, VersionTextKeepsTheDevicesDotUnderAGermanLocale)
{
    const char *german = "de_DE.UTF-8";
    struct NumericLocale {
        // The current numeric locale is saved and restored when the scope ends, also after a
        // failure or a skip.
        std::string saved = setlocale(LC_NUMERIC, nullptr);
        ~NumericLocale() { setlocale(LC_NUMERIC, saved.c_str()); }
    } restore;
    if (!setlocale(LC_NUMERIC, german)) {
        const char *ci = getenv("CI");
        // In CI the locale is expected to be present, so its absence fails instead of skipping.
        if (ci && std::string(ci) == "true")
            FAIL() << "the locale " << german << " is not installed (scripts/deps.sh makes it)";
        GTEST_SKIP() << "the locale " << german << " is not installed";
    }
    char probe[16];
    // The probe proves the locale really writes a decimal comma, so the later checks test
    // something.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale writes no decimal comma";

    struct Case {
        USHORT inst;
        float reported;
        const char *text;
        float version;
    };
    // Kind 12 has its reported value mapped (1.08 gives 1.02, 1.09 gives 1.03), kinds 13 and 15
    // keep theirs, and 0 on kind 15 gives advice text with 0; all text uses a dot.
    const Case cases[] = {
        {13, 1.05f, "1.050", 1.05f},  {12, 1.08f, "1.020", 1.02f},
        {12, 1.09f, "1.030", 1.03f},  {13, 1.08f, "1.080", 1.08f},
        {15, 12.5f, "12.500", 12.5f}, {15, 0.0f, "Check using the rz500", 0.0f},
    };
    for (const Case &c : cases) {
        SlaveIdInfo id{};
        id.m_usInstId = c.inst;
        id.m_fInstrumentSoftwareVer = c.reported;
        float version = -1.0f;
        EXPECT_EQ(CTelvaneDlg::GetSoftwareVersionText(id, &version), c.text);
        EXPECT_EQ(version, c.version) << c.text;
    }
    CTelvaneDlg &d = create();
    discover({makeDevice(7, 0, 15, "Tank 3")});
    // The dialog's version box keeps the dot under the German numeric locale too.
    EXPECT_EQ(d.text(IDC_VERSION), "1.050");
}

namespace {

// Where a label's text is drawn, in the dialog's coordinates.
QRect labelTextRect(const QLabel &label, const QWidget &dialog)
{
    // itemTextRect gives where the text itself sits inside the label, by its alignment, not the
    // label's whole area, so gaps are measured from the drawn text.
    QRect r = label.style()->itemTextRect(label.fontMetrics(), label.contentsRect(),
                                          int(label.alignment()), true, label.text());
    // Moved from the label's own coordinates into the dialog's.
    return r.translated(label.mapTo(&dialog, QPoint(0, 0)));
}

QRect rectIn(const QWidget &w, const QWidget &dialog)
{
    return QRect(w.mapTo(&dialog, QPoint(0, 0)), w.size());
}

std::string accessibleName(QWidget *w)
{
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
    // Without an accessible interface the name is empty, which fails the check.
    return a ? a->text(QAccessible::Name).toStdString() : std::string();
}

} // namespace

TEST_F(MainDialogTest, PicturesOfTheMainDialogInBothModes)
{
    setMapEntry("/dev/ttyUSB0", "COM4");
    QSize sizes[2];
    for (bool network : {false, true}) {
        SCOPED_TRACE(network ? "network discovery" : "service-port discovery");
        dlg = std::make_unique<CTelvaneDlg>(&prompter, dir);
        script.then([&](Dialog &d) {
            auto &m = static_cast<CTelvaneDlg &>(d);
            if (network)
                m.selectMenuItem(ID_NETWORK_DISCOVERY);
            m.selectMenuItem(ID_FLASH_DEVICE);
            discover({makeDevice(7, 0, 15, "Tank 3")});
            // Events run briefly so layout and painting settle before sizes are read and the
            // picture is taken.
            telvane::ui::testing::processEventsFor(50);
            QWidget &w = *d.widget();
            // Indexed by the mode flag: 0 for service-port discovery, 1 for network.
            sizes[network] = w.size();
            std::string png = savePng(d, network ? "MainDialogNetwork" : "MainDialogService");

            // The group of the mode shows, inside the window; the other does not.
            QWidget *shown = d.control(network ? IDC_NETWORK_GROUP : IDC_SERVICE_GROUP);
            QWidget *hidden = d.control(network ? IDC_SERVICE_GROUP : IDC_NETWORK_GROUP);
            EXPECT_TRUE(shown->isVisible());
            EXPECT_FALSE(hidden->isVisible());
            EXPECT_TRUE(w.rect().contains(rectIn(*shown, w)));

            // Every label sits next to the control it names.
            int labels = 0;
            for (QLabel *label : w.findChildren<QLabel *>()) {
                // Only labels that show and name a control that shows are checked.
                if (!label->isVisible() || !label->buddy() || !label->buddy()->isVisible())
                    continue;
                ++labels;
                QRect text = labelTextRect(*label, w), buddy = rectIn(*label->buddy(), w);
                // The gap is taken on whichever side of the text the control lies.
                int gap = buddy.left() > text.right() ? buddy.left() - text.right()
                                                      : text.left() - buddy.right();
                EXPECT_LE(gap, 12) << label->text().toStdString();
                // The text's vertical middle falls within the control's height.
                EXPECT_TRUE(text.center().y() >= buddy.top() && text.center().y() <= buddy.bottom())
                    << label->text().toStdString();
            }
            // A floor on the count keeps the loop from passing with nothing checked.
            EXPECT_GE(labels, network ? 16 : 14);

            // Named for a screen reader, also while they show nothing (the status line
            // is named by its text).
            for (int id : {IDC_PROGRESS, IDC_READ_TIMEOUT, IDC_RETRIES, IDC_PORT, IDC_DEVICE,
                           IDC_FILE, IDC_SELECT_FILE})
                EXPECT_FALSE(accessibleName(d.control(id)).empty()) << id;

            // The picture is the window as drawn, not an empty canvas.
            QImage picture(QString::fromStdString(png));
            ASSERT_FALSE(picture.isNull()) << png;
            // The saved picture is in device pixels, so the window size is scaled by the pixel
            // ratio.
            EXPECT_EQ(picture.size(), w.size() * w.devicePixelRatio());
            QImage group = picture.copy(rectIn(*shown, w));
            std::set<QRgb> colours;
            // Every second pixel of the shown group is sampled; more than four colours means
            // something was drawn there.
            for (int y = 0; y < group.height(); y += 2)
                for (int x = 0; x < group.width(); x += 2)
                    colours.insert(group.pixel(x, y));
            EXPECT_GT(colours.size(), 4u);
            d.clickButton(IDOK);
        });
        // The dialog's result is not checked here; OK was clicked inside the step.
        dlg->doModal();
    }
    // One layout for both modes: switching does not make the window jump.
    EXPECT_EQ(sizes[0], sizes[1]);
}
