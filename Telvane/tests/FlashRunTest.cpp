// Flashes started from the main dialog: the component flash into the boot-loader
// simulator, the Modbus flash into the device simulator through the real server
// process, and Stop and shutdown while each runs.

#include "MainDialogFixture.h"

#include <filesystem>
#include <map>

#include "FlashPageDlg.h"
#include "ModbusSimulator.h"
#include "comm/Comm.h"
#include "CoFlashRZ500.h"
#include "FlashFixture.h"
#include "BootLoaderSim.h"

using telvane::sim::BootLoaderConfig;
using telvane::sim::BootLoaderSim;
using telvane::ui::Dialog;
using telvane::ui::IDCANCEL;
using telvane::ui::IDOK;
using telvane::ui::MB_ICONERROR;
using telvane::ui::MB_ICONWARNING;
using telvane::ui::testing::pressButton;
using telvane::ui::testing::processEventsUntil;
using telvane::ui::testing::savePng;

namespace {

// sim.rate() confirms later that this index selects 57600.
constexpr int kBaud57600 = 8; // index in the baud list
// Used both in the simulator's device and in the discovered record, so the flash talks to the
// simulated device.
constexpr USHORT kSensorAddr = 7;

// The texts are compared whole against what the prompter recorded.
const char *const kFlashFailed =
    "Flash Download failed. Make sure to configure the hardware correctly.";
const char *const kRz500Reminder =
    "If you are not flashing another Rz500, be sure to restore the baud rate to 115200.";
const char *const k6093KReminder =
    "If you are not flashing another 6093K, be sure to restore the baud rate to 115200.";

// Pauses short enough for a test, long enough for the progress timer to see the flash.
FlashTiming TestTiming()
{
    // Starts from the fast timing and lengthens only the settle pause, to 400 ms.
    FlashTiming t = flashtest::FastTiming();
    t.settlePauseMs = 400;
    return t;
}

// Runs the main dialog over simulators: a flash is set up from stored defaults, the scripted pages
// are answered, then the event loop is pumped until the worker thread, the flash object and the
// Stop button are all gone.
class FlashRunTest : public MainDialogTest {
protected:
    void SetUp() override
    {
        // The base fixture sets up first; TearDown undoes the two steps in reverse order.
        MainDialogTest::SetUp();
        // The program's user-interface thread is in the multithreaded apartment.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // 0x300 bytes is 768, three 256-byte pages, written as S-records at 0x0F0000.
        image = flashtest::Pattern(0x300, 3);
        motFile = flashtest::WriteSRecords("fw.mot", {{0x0F0000, image}});
    }

    void TearDown() override
    {
        MainDialogTest::TearDown();
        CoUninitialize();
    }

    // The main dialog with the device selected, 57600 Bd, on the port.
    CTelvaneDlg &startMain(const DeviceRecord &device, UINT port)
    {
        CTelvaneDlg &d = create();
        discover({device});
        d.userSelect(IDC_BAUD, kBaud57600);
        // The port number goes straight into the settings, with no port search.
        d.m_settings.m_dwPortNum = port;
        return d;
    }
    // A component flash of the file into the simulator, set up up to "Flash Setup".
    CTelvaneDlg &SetupComponentFlash(const BootLoaderSim &sim, int type, const std::string &file,
                                     bool testTiming = true)
    {
        FlashSelection sel;
        // The Rz500 flash uses the boot row and the instrument flash the application row, the rows
        // "Flash Files" shows for types 15 and 13.
        bool controller = type == kFlashTypeController;
        (controller ? sel.m_bBoot : sel.m_bApp) = true;
        (controller ? sel.m_strBootPath : sel.m_strAppPath) = file;
        SaveFlashDefaults(sel);
        // The port number is read after the first three characters of the simulator's port name,
        // so a name like COM5 gives 5.
        CTelvaneDlg &d =
            startMain(controller ? makeDevice(3, 0, 15, "Plant") : makeDevice(4, 0, 13, "Tank"),
                      std::stoul(sim.comName().substr(3)));
        // false keeps the component exactly as the program creates it, with its real pauses.
        if (testTiming)
            UseTestTiming(d);
        // Cleared after setup, so message checks see only what the flash raises.
        prompter.clear();
        return d;
    }
    // The component with the shortened pauses.
    void UseTestTiming(CTelvaneDlg &d)
    {
        // Swaps the factory the flash uses for one that builds the component with test timing;
        // detach hands the caller the reference.
        d.m_flash.m_createFlash = [](IFlashRZ500 **pp) {
            *pp = CoFlashRZ500::make(TestTiming()).detach();
            return S_OK;
        };
    }
    // Answers the preparation pages and "Flash Files" with OK, then the closing page.
    void AnswerPages(int count, bool closing)
    {
        // count preparation pages plus the "Flash Files" dialog, each answered with OK.
        for (int i = 0; i < count + 1; ++i)
            script.then([](Dialog &d) { pressButton(d, IDOK); });
        if (closing)
            script.then([this](Dialog &d) {
                auto *page = dynamic_cast<CFlashPageDlg *>(&d);
                // Records which page closed the flash, or 0 when the dialog is not a flash page.
                closingPage = page ? page->PageId() : 0;
                // The progress timer ticks while the page is up.
                telvane::ui::testing::processEventsFor(closingPageDwellMs);
                pressButton(d, IDOK);
            });
    }
    // Runs the event loop until the flash has ended, noting what the dialog showed.
    bool WaitForTheEnd(CTelvaneDlg &d, int ms = 20000)
    {
        return processEventsUntil(
            [&] {
                // Status and bar position are sampled on every poll, so values shown only for a
                // moment are still caught.
                progress.insert(d.progressPos(IDC_PROGRESS));
                statuses.insert(d.text(IDC_STATUS));
                // The flash counts as over only once its thread is gone, its flash object released
                // and Stop disabled.
                return !d.m_flashThread.Exists() && !d.m_flash.HasFlashObject() &&
                       !d.isEnabled(IDC_STOP);
            },
            ms);
    }
    // "Stop", or the end of the program, while the flash runs: both wait for its end.
    void StopOrShutDown(CTelvaneDlg &d, bool shutdown)
    {
        // The flash must still be running, so Stop or Shutdown really meets a live worker; the
        // thread is gone right after the call, so both block until the worker ends.
        ASSERT_TRUE(d.m_flashThread.Exists());
        if (shutdown)
            d.Shutdown();
        else
            d.clickButton(IDC_STOP);
        EXPECT_FALSE(d.m_flashThread.Exists());
    }
    // The operation has ended and left nothing behind.
    void ExpectIdle(CTelvaneDlg &d)
    {
        EXPECT_FALSE(d.m_flashThread.Exists());
        EXPECT_FALSE(d.m_flash.HasFlashObject());
        EXPECT_FALSE(d.IsPortOpen());
        EXPECT_FALSE(d.isEnabled(IDC_STOP));
        EXPECT_TRUE(d.isEnabled(IDC_FLASH_SETUP));
        // The progress timer, 500 ms while a flash runs, must be stopped.
        EXPECT_EQ(d.timerPeriod(4), -1);
        // Every wait cursor pushed during the flash was popped again.
        EXPECT_EQ(prompter.waitCursorDepth(), 0);
    }

    std::vector<BYTE> image;
    std::string motFile;
    int closingPage = 0;
    int closingPageDwellMs = 0;
    std::set<int> progress;
    std::set<std::string> statuses;
};

} // namespace

TEST_F(FlashRunTest, ControllerFlashIntoTheBootLoader)
{
    BootLoaderSim sim(BootLoaderConfig{});
    ASSERT_TRUE(sim.start());
    CTelvaneDlg &d = SetupComponentFlash(sim, kFlashTypeController, motFile);
    // Timer ticks that come while the worker's closing page is up leave the worker alone.
    closingPageDwellMs = 1200;
    // Two preparation pages, "Flash Files", then the closing page.
    AnswerPages(2, true);
    d.clickButton(IDC_FLASH_SETUP);
    EXPECT_FALSE(d.isEnabled(IDC_FLASH_SETUP));
    EXPECT_TRUE(d.isEnabled(IDC_STOP));
    EXPECT_EQ(d.timerPeriod(4), 500);
    ASSERT_TRUE(WaitForTheEnd(d));
    ExpectIdle(d);
    EXPECT_EQ(closingPage, IDD_RZ500_NORMAL_MODE);
    // The only message is the baud-rate reminder, shown as a warning.
    EXPECT_EQ(prompter.messageTexts(), std::vector<std::string>{kRz500Reminder});
    EXPECT_EQ(prompter.prompts().at(0).icon(), MB_ICONWARNING);
    EXPECT_TRUE(statuses.count("Downloading Rz500 Flash..."));
    EXPECT_EQ(d.text(IDC_STATUS), "");
    // The bar moved while the flash ran, and is back at 0.
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](int p) { return p > 0; }));
    EXPECT_EQ(d.progressPos(IDC_PROGRESS), 0);
    EXPECT_EQ(sim.rate(), 57600u);
    // The image is compared a 256-byte page at a time: offsets 0, 256 and 512 for 0x300 bytes.
    for (std::size_t off = 0; off < image.size(); off += 256) {
        auto page = sim.pageContent(0x0F0000 + DWORD(off));
        EXPECT_TRUE(
            std::equal(image.begin() + long(off), image.begin() + long(off) + 256, page.begin()))
            << off;
    }
    // All scripted steps were used and no unscripted dialog came up.
    EXPECT_EQ(script.pendingSteps(), 0);
    EXPECT_EQ(script.unexpectedDialogs(), 0);
}

TEST_F(FlashRunTest, InstrumentFlashFailuresShowTheOneMessage)
{
    struct Case {
        const char *what;
        bool wrongId, eraseError;
    };
    // Either fault must end in the single generic failure message, with nothing programmed.
    for (const Case &c : {Case{"wrong ID", true, false}, Case{"erase error", false, true}}) {
        SCOPED_TRACE(c.what);
        BootLoaderConfig cfg;
        cfg.faults.wrongId = c.wrongId;
        cfg.faults.eraseError = c.eraseError;
        BootLoaderSim sim(cfg);
        ASSERT_TRUE(sim.start());
        CTelvaneDlg &d = SetupComponentFlash(sim, kFlashTypeInstrument, motFile);
        // No closing page is scripted, since a failed flash does not reach it.
        AnswerPages(4, false);
        d.clickButton(IDC_FLASH_SETUP);
        ASSERT_TRUE(WaitForTheEnd(d));
        ExpectIdle(d);
        EXPECT_EQ(prompter.messageTexts(), std::vector<std::string>{kFlashFailed});
        EXPECT_EQ(prompter.prompts().at(0).icon(), MB_ICONERROR);
        EXPECT_TRUE(statuses.count("Downloading 6093K Flash..."));
        EXPECT_TRUE(sim.programmed().empty());
        EXPECT_EQ(script.pendingSteps(), 0);
        EXPECT_EQ(script.unexpectedDialogs(), 0);
    }
}

TEST_F(FlashRunTest, InstrumentFlashWithTheRealComponentAndItsRealTiming)
{
    // Created from the store as the program creates it, with the real pauses: a few seconds.
    ASSERT_TRUE(telvane::test::registerBinary("libFlashRZ500.so"));
    BootLoaderSim sim(BootLoaderConfig{});
    ASSERT_TRUE(sim.start());
    // 200 bytes at 0x0F8000, so the run with the real pauses stays short.
    std::vector<BYTE> small = flashtest::Pattern(200, 8);
    CTelvaneDlg &d =
        SetupComponentFlash(sim, kFlashTypeInstrument,
                            flashtest::WriteSRecords("small.mot", {{0x0F8000, small}}), false);
    AnswerPages(4, true);
    d.clickButton(IDC_FLASH_SETUP);
    ASSERT_TRUE(WaitForTheEnd(d, 30000));
    ExpectIdle(d);
    // The instrument flash closes on a different page than the Rz500 flash.
    EXPECT_EQ(closingPage, IDD_6093K_STEP5);
    EXPECT_EQ(prompter.messageTexts(), std::vector<std::string>{k6093KReminder});
    auto page = sim.pageContent(0x0F8000);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), page.begin()));
}

TEST_F(FlashRunTest, AMissingComponentIsReportedAndEndsTheOperation)
{
    // Another test of this process may have registered it.
    RegDeleteTree(HKEY_CLASSES_ROOT, "CLSID\\{A10D5871-A315-4079-AA10-E496B4305058}");
    FlashSelection sel;
    sel.m_bBoot = true;
    sel.m_strBootPath = motFile;
    SaveFlashDefaults(sel);
    CTelvaneDlg &d = startMain(makeDevice(3, 0, 15, "Plant"), 3);
    // The flash ends before any closing page, and ExpectIdle shows the port was left closed.
    AnswerPages(2, false);
    d.clickButton(IDC_FLASH_SETUP);
    EXPECT_EQ(
        prompter.messageTexts(),
        std::vector<std::string>{
            "Flash Download failed: The VarnFlashRz500.dll COM component is not registered."});
    EXPECT_EQ(prompter.prompts().at(0).icon(), MB_ICONERROR);
    ExpectIdle(d);
}

TEST_F(FlashRunTest, StopAndShutdownDuringAComponentFlashWaitForIt)
{
    for (bool shutdown : {false, true}) {
        SCOPED_TRACE(shutdown ? "shutdown" : "stop");
        BootLoaderSim sim(BootLoaderConfig{});
        ASSERT_TRUE(sim.start());
        CTelvaneDlg &d = SetupComponentFlash(sim, kFlashTypeController, motFile);
        AnswerPages(2, true);
        d.clickButton(IDC_FLASH_SETUP);
        // The wait serves the worker's closing page and reminder.
        StopOrShutDown(d, shutdown);
        EXPECT_FALSE(d.m_flash.HasFlashObject());
        EXPECT_EQ(prompter.waitCursorDepth(), 0);
        EXPECT_EQ(prompter.messageTexts(), std::vector<std::string>{kRz500Reminder});
        EXPECT_EQ(closingPage, IDD_RZ500_NORMAL_MODE);
        if (!shutdown)
            ExpectIdle(d);
        // The component let the port go: it opens again, unshared.
        HCOMM port = CreateCommFile(sim.comName().c_str());
        EXPECT_NE(port, nullptr);
        CloseCommHandle(port);
        // Reset so the next pass records its own closing page.
        closingPage = 0;
    }
}

namespace {

class ModbusFlashTest : public FlashRunTest {
protected:
    void SetUp() override
    {
        FlashRunTest::SetUp();
        // Each binary must register; the failing name is printed.
        for (const char *binary : {"VarnModbusComm", "libVarnModbusCommPS.so", "libVarnSerial.so"})
            ASSERT_TRUE(telvane::test::registerBinary(binary)) << binary;
        const std::string &dir = telvane::test::testDir();
        // Keyed by device file number: 1 is the driver, 5 the boot and 4 the application file, of
        // 700, 600 and 900 bytes.
        files[1] = {dir + "/dev_DD_2.bin", flashtest::Pattern(700, 1)};
        files[5] = {dir + "/dev_BC_2.bin", flashtest::Pattern(600, 2)};
        files[4] = {dir + "/dev_AC_2.bin", flashtest::Pattern(900, 4)};
        for (auto &[num, f] : files)
            telvane::test::writeFile(f.first, std::string(f.second.begin(), f.second.end()));
    }
    // By default the device runs version 105, which the dialog shows as 1.050, and reports 210,
    // shown as 2.100, once flashed.
    bool StartSim(std::set<std::uint16_t> writable = {1, 4, 5, 6, 7, 8}, BYTE mfg = 1,
                  USHORT inst = 15, USHORT version = 105)
    {
        telvane::sim::SimConfig cfg;
        telvane::sim::DeviceConfig dev;
        dev.address = kSensorAddr;
        dev.controller = true; // holds the gateway map the transfer method is chosen by
        dev.manufacturerId = mfg;
        dev.instrumentId = inst;
        dev.versionX100 = version;
        dev.flashedVersionX100 = 210;
        dev.writableFiles = std::move(writable);
        cfg.devices.push_back(dev);
        sim = std::make_unique<telvane::sim::ModbusSimulator>(cfg);
        std::string error;
        // On failure the simulator's error text is printed with the expectation.
        bool ok = sim->start(&error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    FlashSelection Selection(bool driver, bool boot, bool app)
    {
        FlashSelection s;
        s.m_bDriver = driver, s.m_bBoot = boot, s.m_bApp = app;
        s.m_strDriverPath = files[1].first;
        s.m_strBootPath = files[5].first;
        s.m_strAppPath = files[4].first;
        return s;
    }
    CTelvaneDlg &StartFlash(const FlashSelection &sel)
    {
        SaveFlashDefaults(sel);
        CTelvaneDlg &d = startMain(makeDevice(kSensorAddr, 1, 15, "Sensor"), sim->comNumber());
        prompter.clear();
        // Zero preparation pages: the only OK is for "Flash Files", and the flash is still running
        // when this returns.
        AnswerPages(0, false);
        d.clickButton(IDC_FLASH_SETUP);
        return d;
    }
    // The device files the simulator took, in the order they were completed.
    std::vector<int> WrittenFiles() const
    {
        std::vector<int> order;
        for (const auto &r : sim->requestLog())
            if (r.note.rfind("kept:file", 0) == 0)
                order.push_back(std::stoi(r.note.substr(9)));
        return order;
    }

    std::map<int, std::pair<std::string, std::vector<BYTE>>> files;
    std::unique_ptr<telvane::sim::ModbusSimulator> sim;
};

} // namespace

TEST_F(ModbusFlashTest, WritesDriverBootAndApplicationAndRereadsTheVersion)
{
    ASSERT_TRUE(StartSim());
    CTelvaneDlg &d = StartFlash(Selection(true, true, true));
    EXPECT_TRUE(d.isEnabled(IDC_STOP));
    ASSERT_TRUE(WaitForTheEnd(d));
    ExpectIdle(d);
    // The files are written driver, boot, application, as numbers 1, 5, 4.
    EXPECT_EQ(WrittenFiles(), (std::vector<int>{1, 5, 4}));
    for (int num : {1, 5, 4})
        EXPECT_EQ(sim->file(kSensorAddr, USHORT(num)), files[num].second) << num;
    EXPECT_EQ(prompter.messageTexts(), std::vector<std::string>{"Download Completed"});
    // The completion message carries no icon.
    EXPECT_EQ(prompter.prompts().at(0).icon(), 0u);
    EXPECT_EQ(d.text(IDC_VERSION), "2.100");
    // The field shows the reread version, while the stored device record keeps 1.05.
    EXPECT_EQ(d.m_currentDevice.m_slaveIdInfo.m_fInstrumentSoftwareVer, 1.05f); // record kept
    EXPECT_EQ(d.text(IDC_STATUS), "");
}

TEST_F(ModbusFlashTest, AMissingFileIsRefusedBeforeAnythingIsWritten)
{
    ASSERT_TRUE(StartSim());
    FlashSelection sel = Selection(true, true, true);
    sel.m_strAppPath = telvane::test::testDir() + "/gone_AC_.bin";
    CTelvaneDlg &d = StartFlash(sel);
    ASSERT_TRUE(WaitForTheEnd(d));
    ExpectIdle(d);
    EXPECT_EQ(prompter.messageTexts(), std::vector<std::string>{"Application file not found"});
    EXPECT_EQ(prompter.prompts().at(0).icon(), MB_ICONERROR);
    EXPECT_TRUE(WrittenFiles().empty());
    // The missing application file is found before the driver, first in write order, is written.
    EXPECT_FALSE(sim->file(kSensorAddr, 1).has_value());
}

TEST_F(ModbusFlashTest, AFailedWriteIsReportedAndTheNextFilesAreStillWritten)
{
    // Only files 1 and 4 are writable, so the boot file (5) is refused.
    ASSERT_TRUE(StartSim({1, 4}));
    CTelvaneDlg &d = StartFlash(Selection(true, true, true));
    ASSERT_TRUE(WaitForTheEnd(d));
    ExpectIdle(d);
    EXPECT_EQ(WrittenFiles(), (std::vector<int>{1, 4}));
    auto texts = prompter.messageTexts();
    ASSERT_EQ(texts.size(), 2u);
    const std::string prefix = "Failed to write the boot file: ";
    EXPECT_EQ(texts[0].substr(0, prefix.size()), prefix);
    EXPECT_GT(texts[0].size(), prefix.size());
    EXPECT_EQ(prompter.prompts().at(0).icon(), MB_ICONERROR);
    // Writing goes on after the failed boot file, and the completion message still follows.
    EXPECT_EQ(texts[1], "Download Completed");
}

TEST_F(ModbusFlashTest, OnlyTheDriverWritesFileOneWithoutCompletionMessage)
{
    ASSERT_TRUE(StartSim());
    CTelvaneDlg &d = StartFlash(Selection(true, false, false));
    ASSERT_TRUE(WaitForTheEnd(d));
    ExpectIdle(d);
    EXPECT_EQ(WrittenFiles(), std::vector<int>{1});
    // With only the driver written, no completion message is shown and the version is not reread.
    EXPECT_TRUE(prompter.messageTexts().empty());
    EXPECT_EQ(d.text(IDC_VERSION), "1.050"); // no application written
}

TEST_F(ModbusFlashTest, StopAndShutdownWaitForEveryCheckedFile)
{
    for (bool shutdown : {false, true}) {
        SCOPED_TRACE(shutdown ? "shutdown" : "stop");
        // Each pass starts a new simulator, replacing the one before.
        ASSERT_TRUE(StartSim());
        CTelvaneDlg &d = StartFlash(Selection(true, true, true));
        StopOrShutDown(d, shutdown);
        EXPECT_FALSE(d.IsPortOpen());
        EXPECT_EQ(prompter.waitCursorDepth(), 0);
        // Stop waits for every checked file to be written, not just the one in progress.
        EXPECT_EQ(WrittenFiles(), (std::vector<int>{1, 5, 4}));
        EXPECT_EQ(prompter.messageTexts(), std::vector<std::string>{"Download Completed"});
        if (!shutdown) {
            ExpectIdle(d);
            EXPECT_EQ(d.text(IDC_VERSION), "2.100");
        }
    }
}

TEST_F(ModbusFlashTest, TheRereadVersionIsTheOneTheDeviceMeans)
{
    // 108 hundredths is 1.08 exactly as a float, so instrument 12 shows it as 1.02; in
    // float arithmetic 108 * 0.01 would miss 1.08 by one step and show 1.080.
    ASSERT_TRUE(StartSim({}, 0, 12, 108));
    CTelvaneDlg &d = create();
    d.m_settings.m_dwPortNum = sim->comNumber();
    d.m_currentDevice = makeDevice(kSensorAddr, 0, 12, "Brevik");
    // The port is opened directly, without discovery.
    ASSERT_TRUE(d.OpenPort());
    d.m_flash.RereadDeviceInfo();
    EXPECT_EQ(d.text(IDC_VERSION), "1.020");
    sim->setValue(kSensorAddr, 49924, 109);
    d.m_flash.RereadDeviceInfo();
    EXPECT_EQ(d.text(IDC_VERSION), "1.030");
    sim->setValue(kSensorAddr, 49924, 0);
    d.m_flash.RereadDeviceInfo();
    // A reported value of 0 shows this text in place of a number.
    EXPECT_EQ(d.text(IDC_VERSION), "Check using the rz500");
    d.ClosePort();
    // Without a connection nothing is read.
    d.setText(IDC_VERSION, "x");
    d.m_flash.RereadDeviceInfo();
    // With the port closed nothing is read and the field keeps its text.
    EXPECT_EQ(d.text(IDC_VERSION), "x");
}
