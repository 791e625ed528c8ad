// "Auto Disc." on the demo line with the default settings, timed from the click to the
// filled device list, against the waits it is made of: the first gateway read goes to
// address 0, which no device answers, so it costs one read time-out for each of its
// 1 + retries attempts before the read at 255 finds the controller. The figure is
// auto_disc_ratio, printed with its goal at the end of the run; 1.0 means the rest of
// discovery (three devices' identification, names, serial numbers and versions) is free.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "ModbusSimulator.h"
#include "SideBySide.h"
#include "SimConfig.h"
#include "TelvaneDlg.h"
#include "TelvaneResources.h"
#include "TestEnv.h"
#include "ui/testing/DialogScript.h"
#include "ui/testing/ScriptedPrompter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoalAutoDisc = 1.05;

bool prepareEnvironment()
{
    static bool ready = [] {
        for (const char *binary : {"libVarnSerial.so", "libVarnModbusCommPS.so", "VarnModbusComm"})
            if (!telvane::test::registerBinary(binary))
                return false;
        return SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    }();
    return ready;
}

void autoDiscover(benchmark::State &state)
{
    telvane::ui::testing::DialogScript script; // Qt offscreen
    if (!prepareEnvironment()) {
        state.SkipWithError("cannot set up the registry and the components");
        return;
    }
    // The program's folder, with the shipped list of the devices it knows.
    const std::string programDir = telvane::test::makeTempDir("program");
    telvane::test::writeFile(
        programDir + "/Infofile.txt",
        telvane::test::readFile(std::string(TELVANE_SOURCE_DIR) + "/Telvane/Infofile.txt"));
    telvane::sim::SimConfig config;
    std::string error;
    if (!telvane::sim::loadSimConfig(
            std::string(TELVANE_SOURCE_DIR) + "/sim/modbus/examples/demo.ini", config, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    telvane::sim::ModbusSimulator sim(config);
    if (!sim.start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    CTelvaneSettings settings; // the defaults, on the simulator's port
    settings.m_dwPortNum = static_cast<DWORD>(sim.comNumber());
    settings.Save();

    telvane::ui::testing::ScriptedPrompter prompter;
    CTelvaneDlg dlg(&prompter, programDir);
    dlg.create();
    double discoveryS = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        dlg.clickButton(IDC_AUTO_DISCOVER);
        discoveryS += std::chrono::duration<double>(Clock::now() - start).count();
        if (!prompter.messageTexts().empty() || dlg.m_devices.size() != 3) {
            const std::string text =
                "discovery found " + std::to_string(dlg.m_devices.size()) + " devices" +
                (prompter.messageTexts().empty() ? "" : ": " + prompter.messageTexts().front());
            state.SkipWithError(text.c_str());
            return;
        }
        // The simulator clears the pty's exclusive flag a moment after a close.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    dlg.Shutdown();
    const double n = static_cast<double>(state.iterations());
    const double waitsS = (settings.m_dwRetries + 1) * (settings.m_dwReadTimeOut / 1000.0);
    state.counters["auto_disc_s"] = discoveryS / n;
    state.counters["waits_s"] = waitsS;
    telvane::bench::figure("auto_disc_ratio (Auto Disc. / its time-outs)", discoveryS / n / waitsS,
                           telvane::bench::AtMost, kGoalAutoDisc);
}

} // namespace

BENCHMARK(autoDiscover)
    ->Name("BM_AutoDiscover/demo")
    ->Iterations(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

int main(int argc, char **argv)
{
    return telvane::bench::runWithFigures(argc, argv);
}
