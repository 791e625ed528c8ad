// The demo data log downloaded through the program's own road (Read File Data: port,
// worker, driver registers, result box) and through the Modbus server alone
// (OpenSerial, ReadFileToDisk, Close), one after the other on the same paced line. The
// figure is overhead_ratio, program over server; 1.0 means the program adds nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ModbusSimulator.h"
#include "SimConfig.h"
#include "TelvaneDlg.h"
#include "TestEnv.h"
#include "TelvaneResources.h"
#include "com/Activation.h"
#include "com/Bstr.h"
#include "ui/testing/DialogScript.h"
#include "ui/testing/ScriptedPrompter.h"

namespace {

using Clock = std::chrono::steady_clock;

using telvane::test::binDir;

std::string g_dir;

// The process's own registry store and runtime folder (the test support sets them up
// before main), with the server and the components of the download road in it.
bool prepareEnvironment()
{
    static bool ready = [] {
        g_dir = telvane::test::testDir();
        for (const char *binary :
             {"libVarnSerial.so", "libVarnModbusCommPS.so", "libVarnFileParser.so",
              "libMeasNameReader.so", "VarnModbusComm"})
            if (!telvane::test::registerBinary(binary))
                return false;
        return SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    }();
    return ready;
}

// Notes when the worker's result box comes: the end of the download as the user sees it.
class TimedPrompter : public telvane::ui::testing::ScriptedPrompter {
public:
    int messageBox(const std::string &text, UINT type, const std::string &caption) override
    {
        if (text.rfind("Download", 0) == 0) {
            m_end = Clock::now();
            m_ok = text == "Download Successful";
            m_done = true;
        }
        return ScriptedPrompter::messageBox(text, type, caption);
    }
    std::atomic<bool> m_done{false};
    bool m_ok = false;
    Clock::time_point m_end;
};

void download(benchmark::State &state)
{
    telvane::ui::testing::DialogScript script; // Qt offscreen
    if (!prepareEnvironment()) {
        state.SkipWithError("cannot set up the registry and the components");
        return;
    }
    const std::string examples = std::string(TELVANE_SOURCE_DIR) + "/sim/modbus/examples";
    telvane::sim::SimConfig config;
    std::string error;
    if (!telvane::sim::loadSimConfig(examples + "/demo.ini", config, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    config.line.baud = 115200;
    config.line.pace = true;
    // No driver file: both roads move the same log.
    config.devices[1].registers[49997] = 0;
    config.devices[1].registers[49996] = 15;
    telvane::sim::ModbusSimulator sim(config);
    if (!sim.start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto port = static_cast<USHORT>(sim.comNumber());
    CTelvaneSettings settings;
    settings.m_dwPortNum = port;
    settings.m_dwBaudIndex = 9;
    settings.m_dwBaud = 115200;
    settings.m_bUniqueNames = false;
    settings.m_dwDownloadMode = 0;
    settings.Save();

    TimedPrompter prompter;
    CTelvaneDlg dlg(&prompter, binDir());
    dlg.create();
    DeviceRecord sensor;
    sensor.m_slaveIdInfo = {2, 1, 15, 1, 255, 255, 10, 1.05f};
    sensor.m_strName = "Demo Sensor A";
    dlg.ResetDeviceList(true);
    dlg.m_devices = {sensor};
    dlg.FillDeviceList();
    for (int i = 0; i < dlg.comboGetCount(IDC_FILE); ++i)
        if (dlg.comboGetText(IDC_FILE, i) == "Data Log")
            dlg.userSelect(IDC_FILE, i);

    telvane::com::ComPtr<IModbusComm> server;
    if (FAILED(CoCreateInstance(CLSID_CoModbusComm, nullptr, CLSCTX_LOCAL_SERVER, IID_IModbusComm,
                                server.putVoid()))) {
        state.SkipWithError("cannot create the server object");
        return;
    }
    double programS = 0, serverS = 0;
    for (auto _ : state) {
        prompter.m_done = false;
        prompter.chooseFile(g_dir + "/program.fLg");
        auto start = Clock::now();
        dlg.clickButton(IDC_READ_FILE_DATA);
        telvane::ui::testing::processEventsUntil([&] { return prompter.m_done.load(); }, 60000);
        if (!prompter.m_ok) {
            state.SkipWithError("program download failed");
            return;
        }
        programS += std::chrono::duration<double>(prompter.m_end - start).count();
        telvane::ui::testing::processEventsUntil([&] { return !dlg.m_transferThread.Exists(); },
                                                 60000);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        start = Clock::now();
        HRESULT hr = server->OpenSerial(port, 115200, 8, 0, 1, e_mbMsg_RTU);
        if (SUCCEEDED(hr)) {
            server->SetReadTimeOut(settings.m_dwReadTimeOut);
            server->SetRetry(USHORT(settings.m_dwRetries));
            hr = server->ReadFileToDisk(2, 2, telvane::com::Bstr(g_dir + "/server.fLg"));
            server->Close();
        }
        serverS += std::chrono::duration<double>(Clock::now() - start).count();
        if (FAILED(hr)) {
            state.SkipWithError("server download failed");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    dlg.Shutdown();
    const double n = static_cast<double>(state.iterations());
    state.counters["program_s"] = programS / n;
    state.counters["server_s"] = serverS / n;
    state.counters["overhead_ratio"] = serverS > 0 ? programS / serverS : 0;
}

} // namespace

BENCHMARK(download)
    ->Name("BM_TelvaneDownload/paced")
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK_MAIN();
