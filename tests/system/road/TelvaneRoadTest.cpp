// The main road as a user walks it: discover the demo line, pick Sensor A and its data
// log, download it (the save dialog and the result box answered like a user would), and
// see it in the File Viewer as the CSV the parser makes, with the channel names.

#include <gtest/gtest.h>

#include <QDialog>

#include <cstdlib>
#include <filesystem>

#include "SimProcess.h"
#include "TelvaneDlg.h"
#include "TelvaneResources.h"
#include "TelvaneSettings.h"
#include "IVarnFileParser.h"
#include "com/Activation.h"
#include "com/Bstr.h"
#include "TestEnv.h"
#include "ui/testing/DialogScript.h"

using namespace telvane::ui;
using namespace telvane::ui::testing;
using telvane::com::Bstr;
using telvane::com::ComPtr;

namespace {

std::string demoFile(const std::string &name)
{
    return telvane::test::sourceDir() + "/sim/modbus/examples/demo/" + name;
}

// What the parser itself writes for a log and its driver file.
std::string parserCsv(const std::string &log, const std::string &driver, const std::string &csv)
{
    ComPtr<IVarnFileParser2> parser;
    if (FAILED(CoCreateInstance(CLSID_CoVarnFileParser, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IVarnFileParser2, parser.putVoid())))
        return "";
    LONG tick = 0;
    if (FAILED(parser->OpenFile2(Bstr(log), Bstr(driver), &tick)) || FAILED(parser->ParseFile()) ||
        FAILED(parser->SaveToCSVFormat(Bstr(csv))))
        return "";
    return telvane::test::readFile(csv);
}

int indexOf(Dialog &d, int id, const std::string &text)
{
    for (int i = 0; i < d.comboGetCount(id); ++i)
        if (d.comboGetText(id, i) == text)
            return i;
    return -1;
}

} // namespace

TEST(TelvaneRoad, DiscoverDownloadAndViewTheDemoLog)
{
#ifdef TELVANE_SCREENSHOT_DIR
    setenv("TELVANE_SCREENSHOT_DIR", TELVANE_SCREENSHOT_DIR, 0);
#endif
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    for (const char *binary : {"VarnModbusComm", "libVarnModbusCommPS.so", "libVarnSerial.so",
                               "libVarnFileParser.so", "libMeasNameReader.so"})
        ASSERT_TRUE(telvane::test::registerBinary(binary)) << binary;
    setenv("TELVANE_PROGRAM_FILES",
           (telvane::test::sourceDir() + "/sim/modbus/examples/programfiles").c_str(), 1);

    const std::string saved = telvane::test::makeTempDir("saved");
    const std::string out = telvane::test::makeTempDir("out");
    telvane::sim::SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.start(telvane::test::binDir() + "/telvane-modbus-sim",
                          {"--config", telvane::test::sourceDir() + "/sim/modbus/examples/demo.ini",
                           "--baud", "115200", "--save-dir", saved},
                          &error))
        << error;
    ASSERT_EQ(sim.comName().rfind("COM", 0), 0u);
    CTelvaneSettings settings;
    settings.m_dwPortNum = DWORD(std::stoul(sim.comName().substr(3)));
    settings.m_dwBaudIndex = 9;
    settings.m_dwBaud = 115200;
    settings.m_bUniqueNames = false;
    // Discovery first asks the broadcast address, which never answers: keep that short.
    settings.m_dwReadTimeOut = 300;
    settings.m_dwRetries = 1;
    settings.m_strDownloadPath = out + "/";
    settings.Save();

    const std::string path = out + "/sensor-a.fLg";
    std::string resultText;
    DialogScript script;
    std::vector<std::string> devices;
    bool idle = false;
    bool stoppedAfterTransfer = false;
    std::string viewerTitle;
    {
        CTelvaneDlg dlg(nullptr, telvane::test::binDir());
        script
            .then([&](Dialog &d) {
                d.clickButton(IDC_AUTO_DISCOVER);
                for (int i = 0; i < d.comboGetCount(IDC_DEVICE); ++i)
                    devices.push_back(d.comboGetText(IDC_DEVICE, i));
                d.userSelect(IDC_DEVICE, indexOf(d, IDC_DEVICE, "Demo Sensor A"));
                d.userSelect(IDC_FILE, indexOf(d, IDC_FILE, "Data Log"));
                d.clickButton(IDC_READ_FILE_DATA);
                // "Stop" waits for the transfer; the worker's result box must still come
                // up and be answered meanwhile.
                d.clickButton(IDC_STOP);
                stoppedAfterTransfer = !dlg.m_transferThread.Exists();
                idle = processEventsUntil(
                    [&] { return !dlg.m_transferThread.Exists() && d.timerPeriod(4) < 0; }, 60000);
                viewerTitle = dlg.m_pFileViewer->windowTitle();
                EXPECT_FALSE(savePng(d, "MainWindowAfterDownload").empty());
                EXPECT_FALSE(savePng(*dlg.m_pFileViewer, "FileViewerAfterDownload").empty());
                pressButton(d, IDOK);
            })
            .thenPrompt([&](QDialog &files) { chooseFile(files, path); })
            .thenPrompt([&](QDialog &box) {
                resultText = messageText(box);
                answerMessage(box, IDOK);
            });
        dlg.doModal();
        dlg.Shutdown();
    }
    EXPECT_EQ(script.unexpectedDialogs(), 0);
    EXPECT_EQ(script.pendingSteps(), 0);
    EXPECT_EQ(devices,
              (std::vector<std::string>{"Demo Controller", "Demo Sensor A", "Demo Sensor B"}));
    EXPECT_TRUE(idle);
    EXPECT_TRUE(stoppedAfterTransfer);
    EXPECT_EQ(resultText, "Download Successful");
    EXPECT_EQ(viewerTitle, "File Viewer: " + path + ".csv");

    // Byte for byte: the log and the driver file as served, the CSV as the parser writes it.
    EXPECT_EQ(telvane::test::readFile(path),
              telvane::test::readFile(demoFile("sensor-a-data.fLg")));
    EXPECT_EQ(telvane::test::readFile(path + ".drv"),
              telvane::test::readFile(demoFile("sensor-a-driver.drv")));
    const std::string csv = telvane::test::readFile(path + ".csv");
    EXPECT_FALSE(csv.empty());
    EXPECT_EQ(csv, parserCsv(demoFile("sensor-a-data.fLg"), demoFile("sensor-a-driver.drv"),
                             out + "/reference.csv"));
    EXPECT_NE(csv.find("Temperature"), std::string::npos);
    sim.stop();
    CoUninitialize();
}
