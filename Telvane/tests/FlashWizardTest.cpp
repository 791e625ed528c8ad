// The flash wizard up to the start of a flash: the device-type decision, the refusals
// and warnings in their order, the minimum versions, and the pages of each type.

#include "MainDialogFixture.h"

#include "DlgFlashOptions.h"
#include "FlashDefaults.h"
#include "FlashPageDlg.h"
#include "FlashWizard.h"

using telvane::ui::Dialog;
using telvane::ui::IDCANCEL;
using telvane::ui::IDOK;
using telvane::ui::MB_ICONERROR;
using telvane::ui::MB_ICONWARNING;
using telvane::ui::MB_OKCANCEL;
using telvane::ui::testing::pressButton;
using telvane::ui::testing::processEventsFor;
using telvane::ui::testing::savePng;

namespace {

// Indexes into the main dialog's baud list, chosen through userSelect on IDC_BAUD; the tests
// expect the baud warnings at kBaud19200 and none at kBaud57600.
constexpr int kBaud57600 = 8; // index in the baud list
constexpr int kBaud19200 = 5;
// Recorded in `shown` for a CDlgFlashOptions dialog, where a CFlashPageDlg records its PageId and
// any other dialog records 0.
constexpr int kFlashFiles = -1; // the "Flash Files" dialog in a list of pages

// The single error prompt expected in the refusal cases whose port is 255; kRisk is the first
// OK/Cancel confirmation asked by CheckFlashPrerequisites.
const char *const kIrDARefusal =
    "Flash Download failed: Cannot Flash rz500 using IrDA communications.";
const char *const kRisk =
    "Downloading code risks irreversible corruption or damage to this device\nContinue?";

// Only the manufacturer, instrument and software version vary between cases; the other fields are
// held at the same values for every id built here.
SlaveIdInfo Id(USHORT mfg, USHORT inst, float version)
{
    return SlaveIdInfo{1, mfg, inst, 0, 0, 0, 0, version};
}

// A version as the device reports it: hundredths in register 49924.
float Reported(int hundredths)
{
    // The product is computed in double and then narrowed to float, so Reported(108) is about 1.08
    // and Reported(202) about 2.02.
    return float(hundredths * 0.01);
}

// The script, the prompter, create and discover come from MainDialogTest; the helpers here only
// arrange the main dialog and record which wizard dialogs appear.
class FlashWizardTest : public MainDialogTest {
protected:
    // The main dialog with one device selected (or none), the baud and the port set.
    CTelvaneDlg &startMain(std::optional<DeviceRecord> device, int baudIndex, DWORD port = 1)
    {
        // A fresh main dialog on each call; with no device the discovery is skipped, so the flash
        // set-up has to ask which device type to flash.
        CTelvaneDlg &d = create();
        if (device)
            discover({*device});
        // The baud is picked through the list as a user would, while the port is written straight
        // into the settings.
        d.userSelect(IDC_BAUD, baudIndex);
        d.m_settings.m_dwPortNum = port;
        return d;
    }
    // Records each wizard dialog shown (a page id, or kFlashFiles) and answers it:
    // `answers` holds the button pressed on each, in order.
    void Expect(const std::vector<int> &answers)
    {
        // Each answer queues one script step, so the steps meet the wizard's dialogs in the order
        // they appear; the tests check afterwards that no step is left pending.
        for (int answer : answers)
            script.then([this, answer](Dialog &d) {
                // The dialog is identified before its button is pressed, so `shown` holds the id
                // even when that press ends the wizard.
                if (auto *page = dynamic_cast<CFlashPageDlg *>(&d))
                    shown.push_back(page->PageId());
                else if (dynamic_cast<CDlgFlashOptions *>(&d))
                    shown.push_back(kFlashFiles);
                else
                    shown.push_back(0);
                pressButton(d, answer);
            });
    }
    // Dialog ids in the order shown; the fixture lives through a whole loop of cases, so each case
    // clears it first.
    std::vector<int> shown;
};

} // namespace

// With manufacturer 0, instrument 15 gives type 15 at any version, instruments 13 and 14 give 13
// below 2.0 (even at -1.0) and 0 from 2.0 up; any other manufacturer or instrument gives 0.
TEST(FlashWizardRules, FlashDeviceTypeOfASelectedDevice)
{
    struct Case {
        SlaveIdInfo id;
        int type;
    };
    const Case cases[] = {
        {Id(0, 15, 1.0f), 15}, {Id(0, 15, 3.0f), 15}, {Id(0, 13, 1.99f), 13}, {Id(0, 14, 1.5f), 13},
        {Id(0, 13, 2.0f), 0},  {Id(0, 14, 2.0f), 0},  {Id(0, 13, -1.0f), 13}, {Id(1, 15, 1.0f), 0},
        {Id(1, 13, 1.0f), 0},  {Id(0, 12, 1.0f), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FlashDeviceType(c.id), c.type)
            << c.id.m_usMfgId << "/" << c.id.m_usInstId << " " << c.id.m_fInstrumentSoftwareVer;
}

TEST_F(FlashWizardTest, DeviceToFlashDecidesWhenNoDeviceIsSelected)
{
    struct Case {
        int choice; // radio id, 0 to uncheck all, -1 to cancel
        std::vector<int> pages;
    };
    // The 6093K and PW415K radios both lead to the 6093K's first page, while Cancel, or OK with no
    // radio checked, starts no page and shows no message.
    const Case cases[] = {
        {IDC_FLASH_RZ500, {IDD_RZ500_HARDWARE_SETUP}},
        {IDC_FLASH_6093K, {IDD_6093K_STEP1}},
        {IDC_FLASH_PW415K, {IDD_6093K_STEP1}}, // 14 is flashed as 13
        {-1, {}},
        {0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.choice);
        // No device is discovered, so clicking IDC_FLASH_SETUP opens the device-to-flash dialog
        // before any page.
        CTelvaneDlg &d = startMain(std::nullopt, kBaud57600);
        shown.clear();
        // Queued ahead of the page answers because the device-to-flash dialog comes first.
        script.then([&](Dialog &dlg) {
            if (c.choice > 0)
                dlg.clickButton(c.choice);
            else if (c.choice == 0)
                dlg.setCheck(IDC_FLASH_RZ500, false); // nothing checked
            pressButton(dlg, c.choice < 0 ? IDCANCEL : IDOK);
        });
        // Cancel on the first page ends the wizard, so each case lists at most one page and one
        // Cancel per listed page is enough.
        Expect(std::vector<int>(c.pages.size(), IDCANCEL));
        d.clickButton(IDC_FLASH_SETUP);
        EXPECT_EQ(shown, c.pages);
        EXPECT_EQ(script.pendingSteps(), 0);
        EXPECT_EQ(script.unexpectedDialogs(), 0);
        // At kBaud57600 on the default port 1 neither a refusal nor a warning is expected.
        EXPECT_TRUE(prompter.messageTexts().empty());
    }
}

TEST_F(FlashWizardTest, RefusalsAndBaudWarningsInTheirOrder)
{
    struct Case {
        const char *what;
        std::optional<DeviceRecord> device;
        int deviceToFlash; // radio chosen when no device is selected
        int baud;
        DWORD port;
        std::string message; // "" when the set-up goes on
        UINT icon;
        int next; // the first dialog after the checks
    };
    // The version is overwritten after makeDevice, so one helper yields both the 6093K below 2.0
    // and at 2.0.
    auto dev = [](USHORT mfg, USHORT inst, float v) {
        DeviceRecord r = makeDevice(4, mfg, inst, "Line");
        r.m_slaveIdInfo.m_fInstrumentSoftwareVer = v;
        return std::optional<DeviceRecord>(r);
    };
    const std::string rz500Baud = "To flash the rz500, set the baud rate to 57600";
    const std::string k6093Baud = "To flash the 6093K, set the baud rate to 57600";
    const std::string anyBaud = "To flash the rz500/6093K/PW415rz, set the baud rate to 57600";
    // Both checks apply only to the types flashed by pages (RZ500, and 6093K below 2.0, discovered
    // or chosen): port 255 brings the IrDA error, otherwise a baud other than kBaud57600 brings a
    // warning naming the discovered type, or the combined text when the type was chosen; the 6093K
    // 2.0 and the manufacturer-1 device go to the Flash Files dialog either way.
    const Case cases[] = {
        // IrDA comes before the baud check.
        {"RZ500 over IrDA", dev(0, 15, 1.0f), 0, kBaud19200, 255, kIrDARefusal, MB_ICONERROR, 0},
        {"6093K 1.99 over IrDA", dev(0, 13, 1.99f), 0, kBaud57600, 255, kIrDARefusal, MB_ICONERROR,
         0},
        {"chosen RZ500 over IrDA", std::nullopt, IDC_FLASH_RZ500, kBaud57600, 255, kIrDARefusal,
         MB_ICONERROR, 0},
        {"6093K 2.0 over IrDA: Modbus flash", dev(0, 13, 2.0f), 0, kBaud19200, 255, "", 0,
         kFlashFiles},
        {"sensor over IrDA", dev(1, 15, 1.0f), 0, kBaud57600, 255, "", 0, kFlashFiles},
        {"RZ500 at 19200", dev(0, 15, 1.0f), 0, kBaud19200, 1, rz500Baud, MB_ICONWARNING, 0},
        {"6093K 1.99 at 19200", dev(0, 13, 1.99f), 0, kBaud19200, 1, k6093Baud, MB_ICONWARNING, 0},
        {"6093K 2.0 at 19200", dev(0, 13, 2.0f), 0, kBaud19200, 1, "", 0, kFlashFiles},
        {"none, chosen 6093K at 19200", std::nullopt, IDC_FLASH_6093K, kBaud19200, 1, anyBaud,
         MB_ICONWARNING, 0},
        {"none, chosen RZ500 at 19200", std::nullopt, IDC_FLASH_RZ500, kBaud19200, 1, anyBaud,
         MB_ICONWARNING, 0},
        {"sensor at 19200", dev(1, 15, 1.0f), 0, kBaud19200, 1, "", 0, kFlashFiles},
        {"RZ500 at 57600", dev(0, 15, 1.0f), 0, kBaud57600, 1, "", 0, IDD_RZ500_HARDWARE_SETUP},
        {"6093K 1.99 at 57600", dev(0, 13, 1.99f), 0, kBaud57600, 1, "", 0, IDD_6093K_STEP1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        prompter.clear();
        shown.clear();
        CTelvaneDlg &d = startMain(c.device, c.baud, c.port);
        if (!c.device)
            script.then([&](Dialog &dlg) {
                dlg.clickButton(c.deviceToFlash);
                pressButton(dlg, IDOK);
            });
        // Queued only when a dialog should follow the checks; otherwise no step exists and any
        // dialog shown would count in unexpectedDialogs.
        if (c.next)
            Expect({IDCANCEL});
        d.clickButton(IDC_FLASH_SETUP);
        auto prompts = prompter.prompts();
        if (c.message.empty()) {
            EXPECT_TRUE(prompts.empty());
        } else {
            // ASSERT rather than EXPECT because prompts[0] is read next; a failure here ends the
            // whole test, not just this case.
            ASSERT_EQ(prompts.size(), 1u);
            EXPECT_EQ(prompts[0].text, c.message);
            EXPECT_EQ(prompts[0].icon(), c.icon);
        }
        // A refusal or warning must end the set-up before any wizard dialog appears.
        EXPECT_EQ(shown, c.next ? std::vector<int>{c.next} : std::vector<int>{});
        EXPECT_EQ(script.pendingSteps(), 0);
        EXPECT_EQ(script.unexpectedDialogs(), 0);
    }
}

TEST_F(FlashWizardTest, MinimumVersionsAndTheirConfirmations)
{
    struct Case {
        const char *what;
        SlaveIdInfo id;
        std::vector<int> answers;
        std::vector<std::string> messages;
        bool stops;
    };
    const std::string brevik0 = "Don't update with Telvane if the software version\nshown for "
                                "this Brevik in the Rz500 is < 1.020000";
    const std::string s8846 = "Don't update with Telvane if the software version\nshown for "
                              "this 8846S in the Rz500 is < 1.040000";
    const std::vector<std::string> confirm = {kRisk, "Are you sure?"};
    // Brevik (0/12) at 1.08, 1.09 or 1.02 passes with no prompt; at 1.01 it asks kRisk then "Are
    // you sure?" and stops on Cancel at either. Reporting 0 asks the model's version warning
    // first: OK there passes with no further prompt, Cancel falls through to the two
    // confirmations.
    const Case cases[] = {
        {"Brevik 1.08 counts as 1.02", Id(0, 12, Reported(108)), {}, {}, false},
        {"Brevik 1.09 counts as 1.03", Id(0, 12, Reported(109)), {}, {}, false},
        {"Brevik 1.02 is not below 1.02", Id(0, 12, Reported(102)), {}, {}, false},
        {"Brevik 1.01, both OK", Id(0, 12, Reported(101)), {IDOK, IDOK}, confirm, false},
        {"Brevik 1.01, first cancelled", Id(0, 12, Reported(101)), {IDCANCEL}, {kRisk}, true},
        {"Brevik 1.01, second cancelled",
         Id(0, 12, Reported(101)),
         {IDOK, IDCANCEL},
         confirm,
         true},
        {"Brightline Plus 1.02", Id(1, 101, Reported(102)), {IDCANCEL}, {kRisk}, true},
        {"Brightline Plus 1.03", Id(1, 101, Reported(103)), {}, {}, false},
        {"Quellmar 102 at 2.02", Id(1, 102, Reported(202)), {IDCANCEL}, {kRisk}, true},
        {"Quellmar 103 at 2.03", Id(1, 103, Reported(203)), {}, {}, false},
        {"Quellmar 105 at 1.00", Id(1, 105, Reported(100)), {IDCANCEL}, {kRisk}, true},
        {"instrument 104 is never checked", Id(1, 104, 0.0f), {}, {}, false},
        {"Ocular Plus 1.02", Id(1, 106, Reported(102)), {IDCANCEL}, {kRisk}, true},
        {"5112S 1.02", Id(4, 10, Reported(102)), {IDCANCEL}, {kRisk}, true},
        {"8846S 1.04", Id(4, 11, Reported(104)), {}, {}, false},
        {"8846S 1.03", Id(4, 11, Reported(103)), {IDCANCEL}, {kRisk}, true},
        {"a model not in the table", Id(2, 12, 0.1f), {}, {}, false},
        {"Brevik reporting 0, OK", Id(0, 12, 0.0f), {IDOK}, {brevik0}, false},
        {"Brevik reporting 0, Cancel then OK, OK",
         Id(0, 12, 0.0f),
         {IDCANCEL, IDOK, IDOK},
         {brevik0, kRisk, "Are you sure?"},
         false},
        {"8846S reporting 0, Cancel then Cancel",
         Id(4, 11, 0.0f),
         {IDCANCEL, IDCANCEL},
         {s8846, kRisk},
         true},
    };
    // One main dialog serves every case, since only m_currentDevice's id is replaced before each
    // call.
    CTelvaneDlg &d = startMain(std::nullopt, kBaud57600);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        prompter.clear();
        // Queued answers are used by the prompts in order; unanswered() then shows every queued
        // answer was taken, so a case expecting fewer prompts than answers fails.
        for (int a : c.answers)
            prompter.answer(a);
        d.m_currentDevice.m_slaveIdInfo = c.id;
        // CheckFlashPrerequisites returns true when the set-up must stop.
        EXPECT_EQ(d.m_flash.CheckFlashPrerequisites(), c.stops);
        EXPECT_EQ(prompter.messageTexts(), c.messages);
        // Every prompt here, version warning or confirmation, is a warning with OK and Cancel.
        for (const auto &p : prompter.prompts()) {
            EXPECT_EQ(p.icon(), MB_ICONWARNING);
            EXPECT_EQ(p.buttons(), MB_OKCANCEL);
        }
        EXPECT_EQ(prompter.unanswered(), 0);
    }
}

TEST_F(FlashWizardTest, PagesOfEachTypeInOrderAndCancelOnEachEndsTheSetUp)
{
    struct Case {
        DeviceRecord device;
        std::vector<int> pages;
    };
    // rz500 and k6093 keep the version makeDevice gives; newer raises the 6093K to 2.0, which
    // FlashDeviceType maps to 0, so it has no pages and goes straight to the Flash Files dialog.
    DeviceRecord rz500 = makeDevice(3, 0, 15, "Plant");
    DeviceRecord k6093 = makeDevice(4, 0, 13, "Tank");
    DeviceRecord newer = makeDevice(5, 0, 13, "Tank");
    newer.m_slaveIdInfo.m_fInstrumentSoftwareVer = 2.0f;
    const Case cases[] = {
        {rz500, {IDD_RZ500_HARDWARE_SETUP, IDD_RZ500_PROGRAM_MODE}},
        {k6093, {IDD_6093K_STEP1, IDD_6093K_STEP2, IDD_6093K_STEP3, IDD_6093K_STEP4}},
        {newer, {}},
    };
    for (const Case &c : cases) {
        // All pages with Next, then "Flash Files" cancelled.
        {
            SCOPED_TRACE("through");
            CTelvaneDlg &d = startMain(c.device, kBaud57600);
            shown.clear();
            for (int page : c.pages) {
                // page is copied into the step because the loop variable is gone by the time the
                // step runs.
                script.then([&, page](Dialog &dlg) {
                    // A reference dynamic_cast throws std::bad_cast if a dialog other than a page
                    // appears where a page is expected.
                    auto &p = dynamic_cast<CFlashPageDlg &>(dlg);
                    shown.push_back(p.PageId());
                    EXPECT_EQ(dlg.windowTitle(), FindFlashPage(page)->title);
                    EXPECT_TRUE(p.hasBackgroundPicture());
                    EXPECT_TRUE(dlg.isShown(IDCANCEL));
                    // Events are processed before the picture is saved so the page has been
                    // painted; the test expects a non-empty result from savePng.
                    processEventsFor(20);
                    EXPECT_FALSE(savePng(dlg, "FlashPage" + std::to_string(page)).empty());
                    pressButton(dlg, IDOK);
                });
            }
            // Queued after all page steps because the Flash Files dialog follows the last page.
            Expect({IDCANCEL});
            d.clickButton(IDC_FLASH_SETUP);
            std::vector<int> expected = c.pages;
            expected.push_back(kFlashFiles);
            EXPECT_EQ(shown, expected);
            EXPECT_EQ(script.pendingSteps(), 0);
            EXPECT_EQ(script.unexpectedDialogs(), 0);
        }
        // Cancel on page k: nothing after it.
        for (std::size_t k = 0; k < c.pages.size(); ++k) {
            SCOPED_TRACE(k);
            CTelvaneDlg &d = startMain(c.device, kBaud57600);
            shown.clear();
            // k OKs then a Cancel, so page k is the last shown: k = 1 on the 6093K shows STEP1 and
            // STEP2 only. For newer there are no pages and this loop runs no case.
            std::vector<int> answers(k, IDOK);
            answers.push_back(IDCANCEL);
            Expect(answers);
            d.clickButton(IDC_FLASH_SETUP);
            EXPECT_EQ(shown, std::vector<int>(c.pages.begin(), c.pages.begin() + long(k) + 1));
            EXPECT_EQ(script.pendingSteps(), 0);
            EXPECT_EQ(script.unexpectedDialogs(), 0);
            // After a cancelled set-up the setup button must be usable again.
            EXPECT_TRUE(d.isEnabled(IDC_FLASH_SETUP));
        }
    }
}

TEST_F(FlashWizardTest, ClosingPagesHaveOKOnly)
{
    // The closing page of each type is run on its own, without the main dialog; with OK as its
    // only button, doModal must return IDOK.
    for (int page : {IDD_RZ500_NORMAL_MODE, IDD_6093K_STEP5}) {
        CFlashPageDlg dlg(page, &prompter);
        // Queued before doModal, which runs the step once the page is shown.
        script.then([&](Dialog &d) {
            EXPECT_EQ(d.text(IDOK), "OK");
            EXPECT_FALSE(d.isShown(IDCANCEL));
            EXPECT_TRUE(dlg.hasBackgroundPicture());
            processEventsFor(20);
            EXPECT_FALSE(savePng(d, "FlashPage" + std::to_string(page)).empty());
            pressButton(d, IDOK);
        });
        EXPECT_EQ(dlg.doModal(), IDOK);
    }
}
