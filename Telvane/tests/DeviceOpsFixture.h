#pragma once
// The main dialog against the demo line of the device simulator, through the real
// Modbus server process: the line on a pty of its own, the server's binaries
// registered in this test's store, the program's own information file.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "MainDialogFixture.h"
#include "ModbusSimulator.h"
#include "ServerTestSupport.h"
#include "SimConfig.h"
#include "TelvaneSettings.h"
#include "ui/testing/DialogScript.h"

class DeviceOpsTest : public MainDialogTest {
protected:
    void SetUp() override
    {
        MainDialogTest::SetUp();
        // The program's user-interface thread lives in the multithreaded apartment.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        modbus_server_test::registerBinaries();
        ASSERT_TRUE(telvane::test::registerBinary("libVarnFileParser.so"));
        ASSERT_TRUE(telvane::test::registerBinary("libMeasNameReader.so"));
        // The text table the demo driver files name their channels from.
        setenv("TELVANE_PROGRAM_FILES",
               (telvane::test::sourceDir() + "/sim/modbus/examples/programfiles").c_str(), 1);
        telvane::test::writeFile(
            dir + "/Infofile.txt",
            telvane::test::readFile(telvane::test::sourceDir() + "/Telvane/Infofile.txt"));
        std::string error;
        ASSERT_TRUE(telvane::sim::loadSimConfig(
            telvane::test::sourceDir() + "/sim/modbus/examples/demo.ini", config, error))
            << error;
        config.line.baud = 115200;
        config.line.pace = false;
        config.line.silenceFloorMs = 5;
        saved = telvane::test::makeTempDir("saved");
        config.line.saveDir = saved;
        out = telvane::test::makeTempDir("out");
    }

    void TearDown() override
    {
        if (dlg)
            dlg->Shutdown();
        MainDialogTest::TearDown();
        sim.reset();
        CoUninitialize();
    }

    // Starts the line and writes the program's settings for its port.
    void startLine(DWORD readTimeOutMs = 500, DWORD retries = 1)
    {
        sim = std::make_unique<telvane::sim::ModbusSimulator>(config);
        std::string error;
        ASSERT_TRUE(sim->start(&error)) << error;
        CTelvaneSettings s;
        s.m_dwPortNum = sim->comNumber();
        s.m_dwBaudIndex = 9;
        s.m_dwBaud = 115200;
        s.m_dwReadTimeOut = readTimeOutMs;
        s.m_dwRetries = retries;
        s.m_dwDownloadMode = 0;
        s.m_bUniqueNames = false;
        s.m_strDownloadPath = out + "/";
        s.Save();
    }

    USHORT port() const { return USHORT(sim->comNumber()); }

    // Until no worker is left (timer 4 ends each operation).
    bool waitIdle(int ms = 30000)
    {
        return telvane::ui::testing::processEventsUntil(
            [&] {
                return !dlg->m_transferThread.Exists() && !dlg->m_discoveryThread.Exists() &&
                       dlg->timerPeriod(4) < 0;
            },
            ms);
    }

    // Discovery through the controller, and the device of that name selected.
    void selectDevice(const std::string &kind)
    {
        dlg->clickButton(IDC_AUTO_DISCOVER);
        for (int i = 0; i < dlg->comboGetCount(IDC_DEVICE); ++i)
            if (dlg->comboGetText(IDC_DEVICE, i) == kind) {
                dlg->userSelect(IDC_DEVICE, i);
                return;
            }
        FAIL() << "no device " << kind;
    }

    void selectFile(const std::string &name)
    {
        for (int i = 0; i < dlg->comboGetCount(IDC_FILE); ++i)
            if (dlg->comboGetText(IDC_FILE, i) == name) {
                dlg->userSelect(IDC_FILE, i);
                return;
            }
        FAIL() << "no file " << name;
    }

    std::string fileOnDevice(int unit, int number) const
    {
        auto bytes = sim->file(std::uint8_t(unit), std::uint16_t(number));
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    telvane::sim::SimConfig config;
    std::unique_ptr<telvane::sim::ModbusSimulator> sim;
    std::string saved, out;
};
