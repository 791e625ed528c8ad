#pragma once
// A main dialog created offscreen (never shown) over a scripted prompter, with an
// information file of its own, so the rules can be driven by control id.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "TelvaneDlg.h"
#include "TelvaneResources.h"
#include "registry/Registry.h"
#include "TestEnv.h"
#include "ui/testing/DialogScript.h"
#include "ui/testing/ScriptedPrompter.h"

inline constexpr const char *kSerialMapKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Kinds: the RZ500 (0/15), a 6093K (0/13) and a demo sensor (1/15).
inline constexpr const char *kTestInfoFile = "[InstrumentIds]\r\n"
                                             "0,15,RZ500\r\n"
                                             "0,13,6093K\r\n"
                                             "1,15,Sensor\r\n"
                                             "[LogFiles]\r\n"
                                             "0,15,2,7,Data Log\r\n"
                                             "0,15,3,7,Event Log\r\n"
                                             "0,15,8,1,Settings\r\n"
                                             "0,15,1,6,Driver\r\n"
                                             "0,13,1,6,Driver\r\n"
                                             "[MfgIds]\r\n"
                                             "0,Varn\r\n";

inline void setMapEntry(const std::string &name, const std::string &com)
{
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kSerialMapKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(name.c_str(), com.c_str()), ERROR_SUCCESS);
}

inline void clearSerialMap()
{
    RegDeleteTree(HKEY_LOCAL_MACHINE, kSerialMapKey);
}

inline void clearSettings()
{
    RegDeleteTree(HKEY_LOCAL_MACHINE, kTelvaneKey);
}

inline DeviceRecord makeDevice(USHORT addr, USHORT mfg, USHORT inst, const std::string &name)
{
    DeviceRecord d;
    d.m_slaveIdInfo.m_usDevAddr = addr;
    d.m_slaveIdInfo.m_usMfgId = mfg;
    d.m_slaveIdInfo.m_usInstId = inst;
    d.m_slaveIdInfo.m_fInstrumentSoftwareVer = 1.05f;
    d.m_strName = name;
    d.m_strSerialNum = "000102";
    return d;
}

// A scripted prompter that also notes how deep the wait cursor was at each message box.
class CursorNotingPrompter : public telvane::ui::testing::ScriptedPrompter {
public:
    int messageBox(const std::string &text, UINT type, const std::string &caption) override
    {
        int depth = waitCursorDepth();
        {
            std::lock_guard lock(m_cursorMutex);
            m_cursorAt[text] = depth;
        }
        return ScriptedPrompter::messageBox(text, type, caption);
    }
    // The depth at the last box with that text; -1 when there was none.
    int cursorAt(const std::string &text) const
    {
        std::lock_guard lock(m_cursorMutex);
        auto it = m_cursorAt.find(text);
        return it == m_cursorAt.end() ? -1 : it->second;
    }

private:
    mutable std::mutex m_cursorMutex;
    std::map<std::string, int> m_cursorAt;
};

class MainDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef TELVANE_SCREENSHOT_DIR
        setenv("TELVANE_SCREENSHOT_DIR", TELVANE_SCREENSHOT_DIR, 0);
#endif
        clearSettings();
        clearSerialMap();
        dir = telvane::test::makeTempDir("program");
        telvane::test::writeFile(dir + "/Infofile.txt", kTestInfoFile);
    }
    void TearDown() override
    {
        dlg.reset();
    }

    // Creates the dialog (its start-up runs, nothing is shown).
    CTelvaneDlg &create()
    {
        dlg = std::make_unique<CTelvaneDlg>(&prompter, dir);
        EXPECT_TRUE(dlg->create());
        return *dlg;
    }

    // Runs a new dialog shown and active, as a user meets it; returns how it ended.
    int runActive(const std::function<void(CTelvaneDlg &)> &step)
    {
        dlg = std::make_unique<CTelvaneDlg>(&prompter, dir);
        script.then([&](telvane::ui::Dialog &d) {
            d.widget()->activateWindow();
            EXPECT_TRUE(telvane::ui::testing::processEventsUntil(
                [&] { return QApplication::activeWindow() == d.widget(); }));
            step(static_cast<CTelvaneDlg &>(d));
        });
        return dlg->doModal();
    }

    // Lists devices as a discovery would.
    void discover(const std::vector<DeviceRecord> &devices)
    {
        dlg->ResetDeviceList(true);
        dlg->m_devices = devices;
        dlg->FillDeviceList();
    }

    telvane::ui::testing::DialogScript script; // before any dialog: Qt offscreen
    CursorNotingPrompter prompter;
    std::string dir;
    std::unique_ptr<CTelvaneDlg> dlg;
};
