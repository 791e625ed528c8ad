// The options dialog: clamping, its lists and radios, and the password gate of the
// system configuration mode, also through the main dialog's menu.

#include <gtest/gtest.h>

#include <QApplication>

#include "CommOptionsDlg.h"
#include "MainDialogFixture.h"
#include "PasswordDlg.h"
#include "SystemModeSettings.h"
#include "TestEnv.h"

using telvane::ui::Dialog;
using telvane::ui::IDCANCEL;
using telvane::ui::IDOK;
using telvane::ui::testing::pressButton;
using telvane::ui::testing::processEventsFor;
using telvane::ui::testing::savePng;

namespace {

// Reuses the main dialog fixture for its prompter, its dialog script and its main dialog helpers.
class CommOptionsDlgTest : public MainDialogTest {
protected:
    // "telvane-reg password" with the password on its stdin.
    static void setPasswordWithTheCommand(const std::string &password)
    {
        auto run =
            telvane::test::runCaptured({telvane::test::binDir() + "/telvane-reg", "password",
                                        std::string("HKLM\\") + kTelvaneKey, kSystemPasswordValue},
                                       password + "\n");
        // A failing command stops the test here and shows its error output.
        ASSERT_EQ(run.status, 0) << run.err;
    }

    // Whether the options dialog turns the mode on when `typed` is given to its password box.
    bool typeIntoThePasswordDialog(const SystemPassword &expected, const std::string &typed)
    {
        // The arguments after the prompter are stop bits 1, parity 0, data bits 8, message format
        // 0, system mode off, and the password to check against.
        CCommOptionsDlg d(&prompter, 1, 0, 8, 0, false, expected);
        EXPECT_TRUE(d.create());
        // This step is queued before the click, because the click opens the password dialog
        // modally and the script answers it from inside that call.
        script.then([&](Dialog &p) {
            p.userType(IDC_PASSWORD, typed);
            pressButton(p, IDOK);
        });
        d.clickButton(IDC_OPT_SYSTEM_MODE);
        EXPECT_EQ(script.pendingSteps(), 0);
        // The box's check must agree with the member, whichever way the prompt went.
        EXPECT_EQ(d.isChecked(IDC_OPT_SYSTEM_MODE), d.m_bSystemMode);
        return d.m_bSystemMode;
    }
};

TEST_F(CommOptionsDlgTest, ConstructionClampsTheGivenValues)
{
    // Out-of-range values are clamped on construction. Stop bits 0 and 3 become 1 and 2, parity 5
    // and 7 become Space (the last of the five), and data bits 6 and 9 become 7 and 8.
    struct Case {
        DWORD stop, parity, data;
        const char *stopText, *parityText;
        int dataRadio;
    } cases[] = {
        {0, 7, 6, "1", "Space", IDC_OPT_7_BITS},
        {3, 5, 9, "2", "Space", IDC_OPT_8_BITS},
        {2, 3, 7, "2", "Mark", IDC_OPT_7_BITS},
        {1, 0, 8, "1", "None", IDC_OPT_8_BITS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parityText);
        CCommOptionsDlg d(&prompter, c.stop, c.parity, c.data, 0, false, SystemPassword{});
        ASSERT_TRUE(d.create());
        EXPECT_EQ(d.text(IDC_OPT_STOP_BITS), c.stopText);
        EXPECT_EQ(d.text(IDC_OPT_PARITY), c.parityText);
        EXPECT_TRUE(d.isChecked(c.dataRadio));
        // Exactly one data-bit radio is checked.
        EXPECT_NE(d.isChecked(IDC_OPT_8_BITS), d.isChecked(IDC_OPT_7_BITS));
    }
}

TEST_F(CommOptionsDlgTest, ListsAndRadiosSetTheValues)
{
    CCommOptionsDlg d(&prompter, 1, 0, 8, 2, false, SystemPassword{});
    ASSERT_TRUE(d.create());
    ASSERT_EQ(d.comboGetCount(IDC_OPT_STOP_BITS), 2);
    ASSERT_EQ(d.comboGetCount(IDC_OPT_PARITY), 5);
    const char *parities[] = {"None", "Odd", "Even", "Mark", "Space"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(d.comboGetText(IDC_OPT_PARITY, i), parities[i]);
        EXPECT_EQ(d.comboGetItemData(IDC_OPT_PARITY, i), i);
    }
    EXPECT_EQ(d.comboGetText(IDC_OPT_STOP_BITS, 1), "2");
    EXPECT_TRUE(d.isChecked(IDC_OPT_ASCII));
    EXPECT_FALSE(d.isChecked(IDC_OPT_RTU));

    // Stop-bit entry 1 is two stop bits, and parity entry 2 is Even, value 2.
    d.userSelect(IDC_OPT_STOP_BITS, 1);
    d.userSelect(IDC_OPT_PARITY, 2);
    d.clickButton(IDC_OPT_7_BITS);
    d.clickButton(IDC_OPT_RTU);
    EXPECT_EQ(d.m_dwStopBits, 2u);
    EXPECT_EQ(d.m_dwParity, 2u);
    EXPECT_EQ(d.m_dwDataBits, 7u);
    // RTU gives message format 0; the ASCII click below gives 2.
    EXPECT_EQ(d.m_dwMsgFormat, 0u);
    EXPECT_TRUE(d.isChecked(IDC_OPT_7_BITS));
    EXPECT_FALSE(d.isChecked(IDC_OPT_8_BITS));
    EXPECT_FALSE(d.isChecked(IDC_OPT_ASCII));
    d.clickButton(IDC_OPT_ASCII);
    EXPECT_EQ(d.m_dwMsgFormat, 2u);
}

TEST_F(CommOptionsDlgTest, OnlyTheExactPasswordTurnsTheModeOn)
{
    // Only a case-exact match of the default password turns the mode on. A wrong, empty or
    // cancelled prompt leaves it off even when it was on before, and clicking the box while the
    // mode is on still asks again.
    struct Case {
        const char *what;
        bool before;
        std::string typed;
        int button;
        bool after;
    } cases[] = {
        {"right", false, "QZLU", IDOK, true},
        {"wrong case", false, "qzlu", IDOK, false},
        {"longer", false, "QZLUX", IDOK, false},
        {"empty when on", true, "", IDOK, false},
        {"right when on", true, "QZLU", IDOK, true},
        {"right but closed", false, "QZLU", IDCANCEL, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CCommOptionsDlg d(&prompter, 1, 0, 8, 0, c.before, SystemPassword{});
        ASSERT_TRUE(d.create());
        EXPECT_EQ(d.isChecked(IDC_OPT_SYSTEM_MODE), c.before);
        script.then([&](Dialog &p) {
            EXPECT_EQ(p.windowTitle(), "Enter System Mode Password");
            EXPECT_EQ(p.text(IDC_PASSWORD), "");
            p.userType(IDC_PASSWORD, c.typed);
            pressButton(p, c.button);
        });
        d.clickButton(IDC_OPT_SYSTEM_MODE);
        EXPECT_EQ(script.pendingSteps(), 0);
        EXPECT_EQ(d.m_bSystemMode, c.after);
        EXPECT_EQ(d.isChecked(IDC_OPT_SYSTEM_MODE), c.after);
    }
    // No case raised a message through the prompter.
    EXPECT_TRUE(prompter.prompts().empty());
}

TEST_F(CommOptionsDlgTest, TheMainDialogTakesTheValuesOnOkOnly)
{
    // The password is the program's setting, not the delivered one.
    ASSERT_NO_FATAL_FAILURE(setPasswordWithTheCommand("Open Sesame"));
    CTelvaneDlg &main = create();
    // One RZ500 is found; with flash mode turned on below, Set Serial still stays hidden because
    // the system mode is off.
    discover({makeDevice(1, 0, 15, "RZ500")});
    main.selectMenuItem(ID_FLASH_DEVICE);
    ASSERT_FALSE(main.isShown(IDC_SET_SERIAL));

    // Each run queues two steps. The first changes every option and clicks the system box; the
    // second answers the password dialog that click opens, while the options dialog is still open.
    // The given button then closes the options dialog.
    auto run = [&](const std::string &password, int button) {
        script.then([&, password, button](Dialog &o) {
            EXPECT_EQ(o.windowTitle(), "Addional Communication Options");
            o.userSelect(IDC_OPT_STOP_BITS, 1);
            o.userSelect(IDC_OPT_PARITY, 1);
            o.clickButton(IDC_OPT_7_BITS);
            o.clickButton(IDC_OPT_ASCII);
            o.clickButton(IDC_OPT_SYSTEM_MODE);
            pressButton(o, button);
        });
        script.then([password](Dialog &p) {
            p.userType(IDC_PASSWORD, password);
            pressButton(p, IDOK);
        });
        main.selectMenuItem(ID_OPTIONS);
        EXPECT_EQ(script.pendingSteps(), 0);
    };
    // Cancel drops everything, the granted mode included.
    run("Open Sesame", IDCANCEL);
    EXPECT_FALSE(main.m_bSystemConfigMode);
    EXPECT_EQ(main.m_settings.m_dwStopBits, 1u);
    EXPECT_FALSE(main.isShown(IDC_SET_SERIAL));

    // Once a password is stored, the delivered default no longer opens the mode.
    run(kDefaultSystemPassword, IDOK);
    EXPECT_FALSE(main.m_bSystemConfigMode);

    // With the stored password and OK, all four values and the mode arrive. Set Serial shows,
    // since RZ500, flash mode and system mode now hold together.
    run("Open Sesame", IDOK);
    EXPECT_TRUE(main.m_bSystemConfigMode);
    EXPECT_EQ(main.m_settings.m_dwStopBits, 2u);
    EXPECT_EQ(main.m_settings.m_dwParity, 1u);
    EXPECT_EQ(main.m_settings.m_dwDataBits, 7u);
    EXPECT_EQ(main.m_settings.m_dwMsgFormat, 2u);
    EXPECT_TRUE(main.isShown(IDC_SET_SERIAL));
}

TEST(SystemModeSettings, DefaultsAndStoredValues)
{
    // Starts from no key, so both values come from their defaults.
    RegDeleteTree(HKEY_LOCAL_MACHINE, kTelvaneKey);
    EXPECT_EQ(LoadSystemPassword().kind, SystemPassword::Kind::Default);
    EXPECT_EQ(LoadSerialGuard(), kDefaultSerialGuard);
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kTelvaneKey), ERROR_SUCCESS);
    // The key alone still gives the default password.
    EXPECT_EQ(LoadSystemPassword().kind, SystemPassword::Kind::Default);
    EXPECT_TRUE(SystemPasswordMatches(LoadSystemPassword(), "QZLU"));
    EXPECT_FALSE(SystemPasswordMatches(LoadSystemPassword(), "qzlu"));
    // A DWORD of 0x10000, or a string, is refused and the default returned; 0x1234 as a DWORD is
    // taken.
    key.SetDWORDValue(kSerialGuardValue, 0x10000);
    EXPECT_EQ(LoadSerialGuard(), kDefaultSerialGuard);
    key.SetStringValue(kSerialGuardValue, "1234");
    EXPECT_EQ(LoadSerialGuard(), kDefaultSerialGuard);
    key.SetDWORDValue(kSerialGuardValue, 0x1234);
    EXPECT_EQ(LoadSerialGuard(), 0x1234);
    RegDeleteTree(HKEY_LOCAL_MACHINE, kTelvaneKey);
}

// The dialog checks what the command stored: the set password opens the mode, the
// delivered one and near misses do not.
TEST_F(CommOptionsDlgTest, ThePasswordSetWithTheCommandOpensTheModeAndNoOther)
{
    ASSERT_NO_FATAL_FAILURE(setPasswordWithTheCommand("Open Sesame"));
    // After the command, the value is a stored hash that does not contain the clear text.
    SystemPassword stored = LoadSystemPassword();
    ASSERT_EQ(stored.kind, SystemPassword::Kind::Stored);
    EXPECT_EQ(stored.hash.find("Open Sesame"), std::string::npos);
    struct Case {
        const char *typed;
        bool opens;
    } cases[] = {
        {"Open Sesame", true}, {"open sesame", false}, {"Open Sesame ", false}, {"QZLU", false},
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(typeIntoThePasswordDialog(LoadSystemPassword(), c.typed), c.opens);
    }
}

// A value that is no hash (clear text left from before, or another type) opens nothing,
// not even with that text typed, and says so once without the value.
TEST_F(CommOptionsDlgTest, AStoredValueThatIsNoHashOpensNothing)
{
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kTelvaneKey), ERROR_SUCCESS);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(key.SetStringValue(kSystemPasswordValue, "Open Sesame"), ERROR_SUCCESS);
    for (const char *typed : {"Open Sesame", "QZLU", ""})
        EXPECT_FALSE(typeIntoThePasswordDialog(LoadSystemPassword(), typed)) << typed;
    // A DWORD counts as stored too, so the default password stops working.
    ASSERT_EQ(key.SetDWORDValue(kSystemPasswordValue, 1234), ERROR_SUCCESS);
    EXPECT_EQ(LoadSystemPassword().kind, SystemPassword::Kind::Stored);
    EXPECT_FALSE(typeIntoThePasswordDialog(LoadSystemPassword(), "QZLU"));
    std::string said = ::testing::internal::GetCapturedStderr();
    // The warning names the value but never its content, and appears only once for all these
    // loads.
    EXPECT_NE(said.find("System Password"), std::string::npos) << said;
    EXPECT_EQ(said.find("Open Sesame"), std::string::npos) << said;
    // Qt says things there too: count our line.
    size_t first = said.find("is not a password hash");
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find("is not a password hash", first + 1), std::string::npos) << said;
    RegDeleteTree(HKEY_LOCAL_MACHINE, kTelvaneKey);
}

TEST_F(CommOptionsDlgTest, Pictures)
{
    CCommOptionsDlg options(&prompter, 2, 2, 8, 0, false, SystemPassword{});
    script.then([&](Dialog &o) {
        // Lets the dialog paint before the picture is taken.
        processEventsFor(30);
        EXPECT_FALSE(savePng(o, "CommOptionsDlg").empty());
        o.clickButton(IDC_OPT_SYSTEM_MODE);
        pressButton(o, IDOK);
    });
    script.then([](Dialog &p) {
        p.userType(IDC_PASSWORD, "QZLU");
        processEventsFor(30);
        // The password dialog opens with the focus in its password box.
        EXPECT_EQ(QApplication::focusWidget(), p.control(IDC_PASSWORD));
        EXPECT_FALSE(savePng(p, "PasswordDlg").empty());
        pressButton(p, IDOK);
    });
    EXPECT_EQ(options.doModal(), IDOK);
    EXPECT_TRUE(options.m_bSystemMode);
    EXPECT_EQ(script.pendingSteps(), 0);
}

} // namespace
