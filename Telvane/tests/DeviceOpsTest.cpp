// Discovery, download and upload against the simulated demo line through the real
// Modbus server process; every road ends with the port closed.

#include "DeviceOpsFixture.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QRegularExpression>

#include <filesystem>

using namespace std::chrono;
using modbus_server_test::waitForNoServer;
using modbus_server_test::waitForPortFree;
using telvane::ui::IDOK;
using telvane::ui::MB_ICONERROR;
using telvane::ui::testing::processEventsUntil;
using telvane::ui::testing::savePng;

namespace {

// Copies each character of the string into a byte vector, the form sim->setFile takes. Because it
// uses the iterator range and not a C string, embedded zero bytes are kept: a 4-byte string whose
// first byte is zero still gives 4 bytes.
std::vector<std::uint8_t> bytesOf(const std::string &s)
{
    return {s.begin(), s.end()};
}

// Reads every entry of the combo box in index order, so a test can compare the whole list in one
// EXPECT_EQ; an empty combo gives an empty vector.
std::vector<std::string> comboTexts(CTelvaneDlg &d, int id)
{
    std::vector<std::string> texts;
    for (int i = 0; i < d.comboGetCount(id); ++i)
        texts.push_back(d.comboGetText(id, i));
    return texts;
}

} // namespace

TEST_F(DeviceOpsTest, ServicePortDiscoveryListsTheLineAndClosesThePort)
{
    startLine();
    create();
    // The checks that follow come straight after the click with no wait, so this discovery must
    // have finished by the time clickButton returns.
    dlg->clickButton(IDC_AUTO_DISCOVER);
    // Any message box shown during a discovery that should succeed is a failure, and each text is
    // reported on its own.
    for (const auto &t : prompter.messageTexts())
        ADD_FAILURE() << t;
    EXPECT_EQ(comboTexts(*dlg, IDC_DEVICE),
              (std::vector<std::string>{"Demo Controller", "Demo Sensor A", "Demo Sensor B"}));
    // IsPortOpen is the dialog's own view; waitForPortFree below checks that the pty itself can be
    // opened again within 5 s.
    EXPECT_FALSE(dlg->IsPortOpen());
    EXPECT_TRUE(waitForPortFree(port(), seconds(5)));
    // Index 1 is the second entry of the list above, so the fields that follow must describe Demo
    // Sensor A.
    dlg->userSelect(IDC_DEVICE, 1);
    EXPECT_EQ(dlg->text(IDC_NAME), "Demo Sensor A");
    EXPECT_EQ(dlg->text(IDC_VERSION), "1.050");
    EXPECT_EQ(dlg->text(IDC_MB_ADDR), "2");
    // A depth of 0 means every busy cursor pushed during discovery was popped again.
    EXPECT_EQ(prompter.waitCursorDepth(), 0);
    EXPECT_TRUE(dlg->isEnabled(IDC_AUTO_DISCOVER));
    EXPECT_FALSE(dlg->isEnabled(IDC_STOP));
}

TEST_F(DeviceOpsTest, NetworkDiscoveryOverARangeWithAbsentAddresses)
{
    // A read time-out of 100 ms with 0 retries makes each address where nobody answers cost a
    // single time-out. In the range 2..6 the two sensors answer and the controller is not reached.
    startLine(100, 0);
    create();
    dlg->setText(IDC_MIN_ADDR, "2");
    dlg->setText(IDC_MAX_ADDR, "6");
    dlg->clickButton(IDC_START_DISCOVERY);
    EXPECT_FALSE(dlg->isEnabled(IDC_START_DISCOVERY));
    EXPECT_TRUE(dlg->isEnabled(IDC_STOP));
    // Timer 4 runs at 500 ms while the worker works; waitIdle takes a negative period to mean it
    // was killed.
    EXPECT_EQ(dlg->timerPeriod(4), 500);
    ASSERT_TRUE(waitIdle());
    // The percentage is exactly 100 once the last address of the range has been tried.
    EXPECT_EQ(dlg->m_fPercent.load(), 100.0f);
    EXPECT_EQ(comboTexts(*dlg, IDC_DEVICE),
              (std::vector<std::string>{"Demo Sensor A", "Demo Sensor B"}));
    EXPECT_FALSE(dlg->IsPortOpen());
    EXPECT_TRUE(dlg->isEnabled(IDC_START_DISCOVERY));
    EXPECT_FALSE(dlg->isEnabled(IDC_STOP));
    // The status line is cleared when the scan ends.
    EXPECT_EQ(dlg->text(IDC_STATUS), "");
    EXPECT_TRUE(waitForPortFree(port(), seconds(5)));
}

TEST_F(DeviceOpsTest, StopDuringNetworkDiscoveryKeepsTheDevicesFound)
{
    startLine(200, 0);
    create();
    dlg->setText(IDC_MIN_ADDR, "1");
    dlg->setText(IDC_MAX_ADDR, "247");
    dlg->clickButton(IDC_START_DISCOVERY);
    // Polls until the worker has passed the three devices below address 6 and is probing an
    // address where nobody answers.
    ASSERT_TRUE(
        processEventsUntil([&] { return dlg->GetStatusText() == "Searching Address 6"; }, 10000));
    auto before = steady_clock::now();
    // Stop returns only after the worker has ended, which is why the thread is checked right after
    // it.
    dlg->clickButton(IDC_STOP);
    // Within one address's read time-out, not the rest of the range.
    EXPECT_LT(steady_clock::now() - before, milliseconds(1500));
    EXPECT_FALSE(dlg->m_discoveryThread.Exists());
    // All three devices found before the stop stay in the list.
    EXPECT_EQ(comboTexts(*dlg, IDC_DEVICE).size(), 3u);
    EXPECT_FALSE(dlg->IsPortOpen());
    // The progress timer is killed by the stop as well.
    EXPECT_LT(dlg->timerPeriod(4), 0);
    EXPECT_EQ(prompter.waitCursorDepth(), 0);
}

TEST_F(DeviceOpsTest, AScreenReaderHearsTheStatusAndTheProgressOfANetworkScan)
{
    startLine(150, 0);
    create();
    // The status line widget is kept to skip it in the search for duplicate names below and to
    // find its parent for the screenshot.
    QWidget *statusLine = dlg->control(IDC_STATUS);
    QAccessibleInterface *status = QAccessible::queryAccessibleInterface(statusLine);
    QAccessibleInterface *progress =
        QAccessible::queryAccessibleInterface(dlg->control(IDC_PROGRESS));
    ASSERT_TRUE(status && progress);
    ASSERT_NE(progress->valueInterface(), nullptr);
    // A screen reader announces the bar under this accessible name.
    EXPECT_EQ(progress->text(QAccessible::Name).toStdString(), "Progress");

    dlg->setText(IDC_MIN_ADDR, "1");
    dlg->setText(IDC_MAX_ADDR, "20");
    dlg->clickButton(IDC_START_DISCOVERY);
    // Each address is 5 %: wait for a tick past the devices, at an absent address.
    const QRegularExpression searching("^Searching Address (\\d+)$");
    int address = 0;
    // Each poll reads the accessible name and takes the address from it, 0 if it does not match.
    // Addresses 1 to 3 hold the devices, so 6 or more means an absent address is being waited out,
    // and a positive value means progress has been reported.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            auto m = searching.match(status->text(QAccessible::Name));
            address = m.hasMatch() ? m.captured(1).toInt() : 0;
            return address >= 6 && progress->valueInterface()->currentValue().toInt() > 0;
        },
        10000));
    // The accessible name tracks the label text exactly.
    EXPECT_EQ(status->text(QAccessible::Name).toStdString(), dlg->text(IDC_STATUS));
    int value = progress->valueInterface()->currentValue().toInt();
    // The accessible value and the control's own position agree.
    EXPECT_EQ(value, dlg->progressPos(IDC_PROGRESS));
    EXPECT_GT(value, 0);
    EXPECT_LE(value, (address + 1) * 5); // the worker may be one address on
    EXPECT_EQ(progress->valueInterface()->maximumValue().toInt(), 100);
    // The status line is the only thing on the window named as the status.
    for (QWidget *w : dlg->widget()->findChildren<QWidget *>()) {
        // Every widget but the status line is checked, so a screen reader hears the scan status
        // from one place only.
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        if (a && w != statusLine) {
            EXPECT_FALSE(a->text(QAccessible::Name).contains("Status") ||
                         a->text(QAccessible::Name).contains("Searching"))
                << a->text(QAccessible::Name).toStdString();
        }
    }
    // The screenshot helper returns the path it wrote; an empty result means no image was saved.
    EXPECT_FALSE(savePng(*statusLine->parentWidget(), "StatusLineDuringANetworkScan").empty());
    dlg->clickButton(IDC_STOP);
    ASSERT_TRUE(waitIdle());

    // After the stop the status is empty for the screen reader as well.
    EXPECT_EQ(status->text(QAccessible::Name).toStdString(), "");
}

TEST_F(DeviceOpsTest, RangeCorrectionsStartNothing)
{
    startLine();
    create();
    struct Case {
        const char *lo, *hi, *wantLo, *wantHi;
    };
    // Each case is low, high, expected low, expected high. 0..5 raises the low end to 1, 9..5 has
    // the low end above the high end and resets it to 1, and 3..300 caps the high end at 247.
    const Case cases[] = {{"0", "5", "1", "5"}, {"9", "5", "1", "5"}, {"3", "300", "3", "247"}};
    for (const Case &c : cases) {
        dlg->setText(IDC_MIN_ADDR, c.lo);
        dlg->setText(IDC_MAX_ADDR, c.hi);
        // The handler is called directly so the corrected fields can be checked without a worker
        // ever running.
        dlg->OnStartDiscovery();
        EXPECT_FALSE(dlg->m_discoveryThread.Exists()) << c.lo << ".." << c.hi;
        EXPECT_EQ(dlg->text(IDC_MIN_ADDR), c.wantLo);
        EXPECT_EQ(dlg->text(IDC_MAX_ADDR), c.wantHi);
    }
}

TEST_F(DeviceOpsTest, DownloadOfALogFetchesItsDriverFileAndShowsTheCsv)
{
    startLine();
    create();
    selectDevice("Demo Sensor A");
    selectFile("Data Log");
    const std::string path = out + "/sensor.fLg";
    // The prompter answers the next file dialog with this path instead of asking.
    prompter.chooseFile(path);
    dlg->clickButton(IDC_READ_FILE_DATA);
    auto requests = prompter.prompts();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().text, "Save Download File");
    // The suggested name, filter and title of the save dialog are checked as exact strings.
    EXPECT_EQ(requests.back().request.fileName, "Demo Sensor A 00 00 00 00 00 02 Data Log.fLg");
    EXPECT_EQ(requests.back().request.filter, "Free Form Log Files (*.fLg)|*.fLg||");
    // The read button stays disabled while the transfer runs.
    EXPECT_FALSE(dlg->isEnabled(IDC_READ_FILE_DATA));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(prompter.messageTexts().back(), "Download Successful");
    // The log is file 2 on unit 2, and its driver file, saved with ".drv" appended, is file 1.
    EXPECT_EQ(telvane::test::readFile(path), fileOnDevice(2, 2));
    EXPECT_EQ(telvane::test::readFile(path + ".drv"), fileOnDevice(2, 1));
    // The downloaded path is shown in the selected-file field.
    EXPECT_EQ(dlg->text(IDC_SELECT_FILE), path);
    // The viewer shows the CSV the parser made, with the channel names.
    ASSERT_TRUE(std::filesystem::exists(path + ".csv"));
    // The viewer holds the parsed CSV, not the raw log; more than 10 lines shows it was filled.
    std::vector<std::string> lines = dlg->m_pFileViewer->Lines();
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(dlg->m_pFileViewer->windowTitle(), "File Viewer: " + path + ".csv");
    EXPECT_FALSE(dlg->IsPortOpen());
    EXPECT_TRUE(dlg->isEnabled(IDC_READ_FILE_DATA));
    EXPECT_EQ(prompter.waitCursorDepth(), 0);
    EXPECT_TRUE(waitForPortFree(port(), seconds(5)));
}

TEST_F(DeviceOpsTest, DriverFileOnlyForLog2AndNotForTheNoDriverRegisters)
{
    startLine();
    create();
    selectDevice("Demo Sensor A");
    // Battery Log is file 3 and gets no driver file.
    selectFile("Battery Log");
    prompter.chooseFile(out + "/battery.fLg");
    dlg->clickButton(IDC_READ_FILE_DATA);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(telvane::test::readFile(out + "/battery.fLg"), fileOnDevice(2, 3));
    EXPECT_FALSE(std::filesystem::exists(out + "/battery.fLg.drv"));

    // With register 49997 of unit 2 set to 0 and 49996 set to 15, the same Data Log that otherwise
    // brings its driver file downloads without one.
    ASSERT_TRUE(sim->setValue(2, 49997, 0));
    ASSERT_TRUE(sim->setValue(2, 49996, 15));
    selectFile("Data Log");
    prompter.chooseFile(out + "/nodriver.fLg");
    dlg->clickButton(IDC_READ_FILE_DATA);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(prompter.messageTexts().back(), "Download Successful");
    EXPECT_EQ(telvane::test::readFile(out + "/nodriver.fLg"), fileOnDevice(2, 2));
    EXPECT_FALSE(std::filesystem::exists(out + "/nodriver.fLg.drv"));
}

TEST_F(DeviceOpsTest, AFailedDriverRegisterReadStillReportsTheDownloadedLog)
{
    // With 0 retries the injected exception fails the register read at once.
    startLine(200, 0);
    create();
    selectDevice("Demo Sensor B");
    // Register 49997 (holding register 9996) cannot be read.
    ASSERT_TRUE(sim->injectFault("exception:2=unit:3,addr:9996,always"));
    selectFile("Data Log");
    prompter.chooseFile(out + "/b.fLg");
    dlg->clickButton(IDC_READ_FILE_DATA);
    ASSERT_TRUE(waitIdle());
    std::string last = prompter.messageTexts().back();
    // rfind with position 0 returning 0 means the text starts with the prefix; the reason follows
    // after the colon.
    EXPECT_EQ(last.rfind("Download Successful\nThe driver file was not fetched: ", 0), 0u) << last;
    EXPECT_EQ(telvane::test::readFile(out + "/b.fLg"), fileOnDevice(3, 2));
    EXPECT_FALSE(std::filesystem::exists(out + "/b.fLg.drv"));
}

TEST_F(DeviceOpsTest, UploadOfTheWritableFileIsSavedByteForByte)
{
    startLine();
    create();
    selectDevice("Demo Sensor A");
    selectFile("Settings");
    EXPECT_TRUE(dlg->isEnabled(IDC_WRITE_FILE_DATA));
    std::string bytes;
    // i * 13 + 1 taken modulo 256 runs through all 256 byte values once every 256 steps, because
    // 13 is odd; 700 bytes therefore contain every value, including zero.
    for (int i = 0; i < 700; ++i)
        bytes += char(i * 13 + 1);
    telvane::test::writeFile(out + "/settings.bin", bytes);
    prompter.chooseFile(out + "/settings.bin");
    dlg->clickButton(IDC_WRITE_FILE_DATA);
    // The upload asks for the file through an open dialog with this title.
    EXPECT_EQ(prompter.prompts().back().text, "Open Upload File");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(prompter.messageTexts().back(), "Upload Successful");
    // File 8 on unit 2 now holds exactly the uploaded bytes.
    EXPECT_EQ(fileOnDevice(2, 8), bytes);
    // The user's own file is shown, never changed.
    EXPECT_EQ(telvane::test::readFile(out + "/settings.bin"), bytes);
    EXPECT_FALSE(dlg->IsPortOpen());
    EXPECT_TRUE(dlg->isEnabled(IDC_WRITE_FILE_DATA));
}

// A simulator with nowhere to keep the file refuses it: the upload fails in the master.
TEST_F(DeviceOpsTest, UploadThatTheDeviceCannotKeepFails)
{
    // A save folder that cannot be made, even by root: its parent is a file.
    telvane::test::writeFile(saved + "/file", "");
    // Set before startLine, because the simulator is built from config there.
    config.line.saveDir = saved + "/file/written";
    startLine();
    create();
    selectDevice("Demo Sensor A");
    selectFile("Settings");
    // The device's content before the upload, to show that the failed write left it unchanged.
    const std::string before = fileOnDevice(2, 8);
    telvane::test::writeFile(out + "/settings.bin", "new settings");
    prompter.chooseFile(out + "/settings.bin");
    dlg->clickButton(IDC_WRITE_FILE_DATA);
    ASSERT_TRUE(waitIdle());
    EXPECT_NE(prompter.messageTexts().back(), "Upload Successful");
    // The failure text starts with this prefix; the reason follows.
    EXPECT_EQ(prompter.messageTexts().back().rfind("Upload Failed: ", 0), 0u)
        << prompter.messageTexts().back();
    EXPECT_EQ(fileOnDevice(2, 8), before);
    EXPECT_FALSE(dlg->IsPortOpen());
}

TEST_F(DeviceOpsTest, FailureTextsAndThePortClosedAfterEach)
{
    startLine(150, 0);
    create();
    selectDevice("Demo Sensor A");
    auto startsWith = [](const std::string &text, const std::string &head) {
        // Besides the prefix, some reason text must follow it.
        return text.rfind(head, 0) == 0 && text.size() > head.size();
    };

    // A file the device does not keep: the transfer is refused, and the viewer then
    // finds nothing to show.
    dlg->m_logFiles.push_back({1, 15, 5, 1, "Boot"});
    // The item data is the index of the entry just pushed, so selecting "Boot" picks the last
    // element of m_logFiles.
    dlg->comboAddString(IDC_FILE, "Boot", std::intptr_t(dlg->m_logFiles.size() - 1));
    selectFile("Boot");
    prompter.chooseFile(out + "/boot.bin");
    // Called directly instead of through a click.
    dlg->OnReadFileData();
    ASSERT_TRUE(waitIdle());
    auto texts = prompter.messageTexts();
    ASSERT_GE(texts.size(), 2u);
    // The second to last box reports the refused transfer; the last one comes from the viewer,
    // which finds no file.
    EXPECT_TRUE(startsWith(texts[texts.size() - 2], "Download Failed: "))
        << texts[texts.size() - 2];
    EXPECT_EQ(texts.back(), "Unable to open file");
    EXPECT_FALSE(dlg->IsPortOpen());

    // A file the device does not let the master write.
    telvane::test::writeFile(out + "/up.bin", "abc");
    // Battery Log can be downloaded but not written by the master.
    selectFile("Battery Log");
    prompter.chooseFile(out + "/up.bin");
    dlg->OnWriteFileData();
    ASSERT_TRUE(waitIdle());
    texts = prompter.messageTexts();
    EXPECT_TRUE(startsWith(texts.back(), "Upload Failed: ")) << texts.back();
    EXPECT_FALSE(dlg->IsPortOpen());

    // A silent line.
    ASSERT_TRUE(sim->injectFault("drop=always"));
    // Cleared so the exact list of messages from this discovery alone can be compared.
    prompter.clear();
    dlg->clickButton(IDC_AUTO_DISCOVER);
    EXPECT_EQ(prompter.messageTexts(),
              (std::vector<std::string>{"Failed Device Discovery\nCheck connnections.\nSuggest "
                                        "setting baud rate to 115200 bps",
                                        "No devices were discovered"}));
    EXPECT_FALSE(dlg->IsPortOpen());

    // A port that cannot open.
    prompter.clear();
    // No line is served on this port number, so opening it fails before any request is sent.
    dlg->m_settings.m_dwPortNum = 250;
    dlg->clickButton(IDC_AUTO_DISCOVER);
    ASSERT_EQ(prompter.messageTexts().size(), 1u);
    EXPECT_EQ(prompter.messageTexts()[0], "Unable to open serial communications link");
    // The box is shown with the error icon.
    EXPECT_EQ(prompter.prompts()[0].icon(), MB_ICONERROR);
    EXPECT_FALSE(dlg->IsPortOpen());
    EXPECT_TRUE(dlg->isEnabled(IDC_AUTO_DISCOVER));
    EXPECT_EQ(prompter.waitCursorDepth(), 0);
}

TEST_F(DeviceOpsTest, StopAndShutdownDuringADownloadLeaveNothingBehind)
{
    // With pacing on, the transfer lasts long enough for progress to show before it ends.
    config.line.pace = true;
    startLine();
    create();
    selectDevice("Demo Sensor A");
    selectFile("Data Log");
    prompter.chooseFile(out + "/stop.fLg");
    dlg->clickButton(IDC_READ_FILE_DATA);
    // Waits until some data has arrived, so the stop falls inside the transfer.
    ASSERT_TRUE(processEventsUntil([&] { return dlg->progressPos(IDC_PROGRESS) > 0; }, 20000));
    // Stop waits for the transfer and its result box, with the window served.
    dlg->clickButton(IDC_STOP);
    EXPECT_FALSE(dlg->m_transferThread.Exists());
    // Stop does not cut the transfer short: it ends normally and the whole file arrives.
    EXPECT_EQ(prompter.messageTexts().back(), "Download Successful");
    EXPECT_EQ(telvane::test::readFile(out + "/stop.fLg"), fileOnDevice(2, 2));
    EXPECT_FALSE(dlg->IsPortOpen());
    EXPECT_LT(dlg->timerPeriod(4), 0);

    // Shutdown in the middle of the next one.
    prompter.chooseFile(out + "/shutdown.fLg");
    dlg->clickButton(IDC_READ_FILE_DATA);
    // The worker runs right after the click, so Shutdown below falls inside this transfer.
    ASSERT_TRUE(dlg->m_transferThread.Exists());
    dlg->Shutdown();
    EXPECT_FALSE(dlg->m_transferThread.Exists());
    EXPECT_FALSE(dlg->IsPortOpen());
    // Destroying the dialog releases what it held on the server; waitForNoServer waits up to 30 s
    // for the process to end.
    dlg.reset();
    // The server ends once its idle time has passed: no object was left behind.
    EXPECT_TRUE(waitForNoServer(seconds(30)));
}

TEST_F(DeviceOpsTest, IrDAOpenFailureShowsTheRecoveryPictureAlsoFromAWorker)
{
    startLine();
    create();
    // Set after create, on the dialog's live settings, so both discoveries below try the IrDA
    // port.
    dlg->m_settings.m_dwPortNum = kIrDAPortNum;
    std::vector<std::string> titles;
    // Each recovery dialog records its title and is closed with OK.
    auto recovery = [&](telvane::ui::Dialog &d) {
        titles.push_back(d.windowTitle());
        telvane::ui::testing::pressButton(d, IDOK);
    };
    // The steps are taken in order, one for each dialog that opens: the first for the service
    // discovery, the second for the network worker.
    script.then(recovery).then(recovery);
    dlg->clickButton(IDC_AUTO_DISCOVER);
    // From the network discovery worker: the box and the picture still reach the user.
    dlg->setText(IDC_MIN_ADDR, "1");
    dlg->setText(IDC_MAX_ADDR, "3");
    dlg->clickButton(IDC_START_DISCOVERY);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(titles, (std::vector<std::string>{"IrDA Connect Failure Recovery",
                                                "IrDA Connect Failure Recovery"}));
    auto texts = prompter.messageTexts();
    // Each failed open shows the same box once, two in all.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Unable to open IR communications link"), 2);
    EXPECT_FALSE(dlg->IsPortOpen());
    // No step was left over, so both recovery dialogs did open.
    EXPECT_EQ(script.pendingSteps(), 0);
    EXPECT_EQ(prompter.waitCursorDepth(), 0);
}

TEST_F(DeviceOpsTest, RangeFileStepForEachDownloadMode)
{
    startLine(200, 0);
    create();
    // Removes the program's key so the run starts with no stored values from earlier tests.
    RegDeleteTree(HKEY_LOCAL_MACHINE, kTelvaneKey);
    selectDevice("Demo Sensor A");
    // The short log 3, with its range file 7.
    selectFile("Battery Log");
    const std::string original = fileOnDevice(2, 7);
    // The range file is file 7 on unit 2 and holds 18 bytes.
    ASSERT_EQ(original.size(), 18u);
    // Picks the download mode, answers the save dialog with the name, starts the download and
    // returns whether everything went idle.
    auto download = [&](int mode, const std::string &name) {
        dlg->checkRadioButton(IDC_NEW_DATA, IDC_TIME_INTERVAL, mode);
        prompter.chooseFile(out + "/" + name);
        dlg->clickButton(IDC_READ_FILE_DATA);
        return waitIdle();
    };

    ASSERT_TRUE(download(IDC_NEW_DATA, "new.fLg"));
    // New Data leaves the range file as it was.
    EXPECT_EQ(fileOnDevice(2, 7), original);

    // Time Interval, accepted as it opens: the whole log. The user's dialog and boxes
    // never sit under the busy cursor.
    script.then([&](telvane::ui::Dialog &d) {
        EXPECT_EQ(d.windowTitle(), "Download Interval");
        EXPECT_EQ(prompter.waitCursorDepth(), 0);
        telvane::ui::testing::pressButton(d, IDOK);
    });
    ASSERT_TRUE(download(IDC_TIME_INTERVAL, "interval.fLg"));
    std::string range = fileOnDevice(2, 7);
    // Bytes 0..9 stay, 10..13 take the old bytes 2..5, and 14..17 take the old bytes 6..9.
    EXPECT_EQ(range.substr(0, 10), original.substr(0, 10));
    EXPECT_EQ(range.substr(10, 4), original.substr(2, 4));
    EXPECT_EQ(range.substr(14, 4), original.substr(6, 4));

    // Cancelled: nothing written, nothing downloaded.
    ASSERT_TRUE(sim->setFile(2, 7, std::vector<std::uint8_t>(original.begin(), original.end())));
    script.then([](telvane::ui::Dialog &d) {
        telvane::ui::testing::pressButton(d, telvane::ui::IDCANCEL);
    });
    // waitIdle still succeeds when nothing was downloaded, so true here only means the dialog went
    // idle.
    ASSERT_TRUE(download(IDC_TIME_INTERVAL, "cancelled.fLg"));
    EXPECT_FALSE(std::filesystem::exists(out + "/cancelled.fLg"));
    EXPECT_EQ(fileOnDevice(2, 7), original);

    ASSERT_TRUE(download(IDC_ALL_DATA, "all.fLg"));
    range = fileOnDevice(2, 7);
    EXPECT_EQ(range.substr(0, 10), original.substr(0, 10));
    // All Data keeps the first 10 bytes and sets the last 8 to four zero bytes followed by four
    // 0xFF bytes.
    EXPECT_EQ(range.substr(10), std::string("\0\0\0\0\xFF\xFF\xFF\xFF", 8));
    EXPECT_EQ(prompter.messageTexts().back(), "Download Successful");

    // Range files the program refuses: no download starts.
    struct Bad {
        std::string bytes;
        const char *message;
    };
    // A range file one byte short, one byte long, and one with its first two bytes changed.
    const Bad bad[] = {
        {original.substr(0, 17), "The range file size is invalid"},
        {original + "x", "The range file size is invalid"},
        {std::string("\x0A\x01", 2) + original.substr(2), "The range file format code is invalid"}};
    for (const Bad &b : bad) {
        ASSERT_TRUE(sim->setFile(2, 7, std::vector<std::uint8_t>(b.bytes.begin(), b.bytes.end())));
        ASSERT_TRUE(download(IDC_ALL_DATA, "refused.fLg"));
        EXPECT_EQ(prompter.messageTexts().back(), b.message);
        // Each refusal box is shown with no busy cursor over it.
        EXPECT_EQ(prompter.cursorAt(b.message), 0) << b.message;
        EXPECT_FALSE(std::filesystem::exists(out + "/refused.fLg"));
        EXPECT_FALSE(dlg->IsPortOpen());
    }
    EXPECT_EQ(script.pendingSteps(), 0);
    EXPECT_EQ(prompter.waitCursorDepth(), 0);
}

TEST_F(DeviceOpsTest, AFailedDownloadLeavesTheUsersFileAsItWas)
{
    startLine(150, 0);
    create();
    selectDevice("Demo Sensor A");
    // A file the device does not keep.
    dlg->m_logFiles.push_back({1, 15, 5, 1, "Boot"});
    dlg->comboAddString(IDC_FILE, "Boot", std::intptr_t(dlg->m_logFiles.size() - 1));
    selectFile("Boot");
    // First bytes the viewer would take for a device header.
    const std::string mine[] = {std::string("\x02\x00my notes\n", 11),
                                std::string("\x05\x00my notes\n", 11),
                                std::string("\x0B\x00"
                                            "ab,cd\nef,gh\nij\n",
                                            17)};
    for (const std::string &content : mine) {
        // The trace names the first byte, 2, 5 or 11, so a failure shows which content broke.
        SCOPED_TRACE(int(content[0]));
        const std::string path = out + "/mine.txt";
        telvane::test::writeFile(path, content);
        prompter.chooseFile(path);
        dlg->clickButton(IDC_READ_FILE_DATA);
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(prompter.messageTexts().back().rfind("Download Failed: ", 0), 0u);
        // The failed download did not touch the user's file.
        EXPECT_EQ(telvane::test::readFile(path), content);
        // Shown as it stands, and again on "Refresh".
        dlg->clickButton(IDC_REFRESH);
        // Refresh leaves it unchanged as well.
        EXPECT_EQ(telvane::test::readFile(path), content);
    }
}

TEST_F(DeviceOpsTest, RefreshDuringADownloadConvertsNothingAndTheLogIsConvertedOnce)
{
    config.line.pace = true;
    // A log whose data, once its header is cut, again starts like a header.
    std::string log("\x02\x00\x02\x00", 4);
    // Each row is 16 bytes, so 375 rows follow the 4 header bytes: 6004 bytes in all.
    while (log.size() < 6000)
        log += "1.25,2.50,3.75\r\n";
    startLine();
    // The log is replaced before the dialog reads anything from the device.
    ASSERT_TRUE(sim->setFile(2, 3, bytesOf(log)));
    create();
    selectDevice("Demo Sensor A");
    selectFile("Battery Log");
    const std::string path = out + "/battery.txt";
    // The user's older file begins with a header of its own; its length, 16, is given so the zero
    // byte is kept.
    const std::string old("\x05\x00"
                          "an older file\n",
                          16);
    telvane::test::writeFile(path, old);
    prompter.chooseFile(path);
    dlg->clickButton(IDC_READ_FILE_DATA);
    ASSERT_TRUE(processEventsUntil([&] { return dlg->progressPos(IDC_PROGRESS) > 0; }, 20000));
    dlg->clickButton(IDC_REFRESH);
    // The server's bytes so far, or the file as it was: never a converted piece.
    std::string during = telvane::test::readFile(path);
    // Refresh during the transfer may see the old file or some prefix of the bytes received, never
    // a converted file.
    EXPECT_TRUE(during == old || log.compare(0, during.size(), during) == 0)
        << during.substr(0, 16);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(prompter.messageTexts().back(), "Download Successful");
    // Converted once, after the server reported it written.
    std::string after = telvane::test::readFile(path);
    // Converting once cuts the first 2 bytes and leaves 6002 bytes. A second conversion would see
    // the next pair as a header and cut 2 more.
    EXPECT_TRUE(after == log.substr(2)) << after.size() << " bytes: " << after.substr(0, 16);
    dlg->clickButton(IDC_REFRESH);
    after = telvane::test::readFile(path);
    // Refresh after the download does not convert a second time.
    EXPECT_TRUE(after == log.substr(2)) << after.size() << " bytes: " << after.substr(0, 16);
    // The data rows are shown without their line endings.
    EXPECT_EQ(dlg->m_pFileViewer->Lines().at(1), "1.25,2.50,3.75");
}

TEST_F(DeviceOpsTest, RefreshAfterOpenShowsTheOpenedLogWithItsOwnDriverFile)
{
    startLine();
    create();
    selectDevice("Demo Sensor A");
    selectFile("Data Log");
    const std::string downloaded = out + "/sensor.fLg";
    prompter.chooseFile(downloaded);
    dlg->clickButton(IDC_READ_FILE_DATA);
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(std::filesystem::exists(downloaded + ".drv"));
    // The view of the download, named from its driver file.
    const std::vector<std::string> named = dlg->m_pFileViewer->Lines();

    struct Case {
        const char *what;
        bool partner; // a ".drv" beside it
    };
    // One copy of the log without a ".drv" beside it and one with its own.
    for (const Case c : {Case{"no driver file", false}, Case{"its own driver file", true}}) {
        SCOPED_TRACE(c.what);
        const std::string other = out + (c.partner ? "/with.fLg" : "/without.fLg");
        std::filesystem::copy_file(downloaded, other);
        if (c.partner)
            std::filesystem::copy_file(downloaded + ".drv", other + ".drv");
        prompter.chooseFile(other);
        dlg->clickButton(IDC_OPEN_FILE);
        const std::vector<std::string> opened = dlg->m_pFileViewer->Lines();
        const std::string csv = telvane::test::readFile(other + ".csv");
        ASSERT_FALSE(opened.empty());
        // The opened view equals the downloaded one only when the copy has its driver file beside
        // it.
        EXPECT_EQ(opened == named, c.partner);
        dlg->clickButton(IDC_REFRESH);
        std::vector<std::string> refreshed = dlg->m_pFileViewer->Lines();
        EXPECT_TRUE(refreshed == opened) << (refreshed.size() > 3 ? refreshed[3] : "");
        // Refresh does not rewrite the CSV made on open.
        EXPECT_EQ(telvane::test::readFile(other + ".csv"), csv);
    }
}

TEST_F(DeviceOpsTest, RefreshAndOpenDuringANetworkScanLeaveTheWorkersStateAlone)
{
    // Addresses where nobody answers: each waits out the read time-out.
    startLine(100, 0);
    // Addresses 4..14 hold no device, so the scan takes about 11 time-outs of 100 ms each.
    create();
    dlg->setText(IDC_MIN_ADDR, "4");
    dlg->setText(IDC_MAX_ADDR, "14");
    dlg->clickButton(IDC_START_DISCOVERY);
    ASSERT_TRUE(dlg->m_discoveryThread.Exists());
    int presses = 0;
    // The handlers called straight, not through a click: the sanitizer's suppressions
    // leave out every race whose stack passes through Qt.
    while (dlg->m_discoveryThread.Exists() && presses < 200) {
        dlg->OnRefresh();
        prompter.cancelFile();
        dlg->OnOpenFile();
        ++presses;
        telvane::ui::testing::processEventsFor(10);
    }
    ASSERT_TRUE(waitIdle());
    // More than 5 rounds shows the handlers really ran while the worker was busy.
    EXPECT_GT(presses, 5);
    // Nobody answers in 4..14, so the list stays empty.
    EXPECT_TRUE(comboTexts(*dlg, IDC_DEVICE).empty());
    // The worker's settings were not changed by the handlers called during the scan.
    EXPECT_EQ(dlg->m_settings.m_dwReadTimeOut, 100u);
    EXPECT_EQ(dlg->m_settings.m_dwMinAddr, 4u);
    EXPECT_EQ(dlg->m_settings.m_dwMaxAddr, 14u);
    EXPECT_EQ(dlg->text(IDC_STATUS), "");
    EXPECT_FALSE(dlg->IsPortOpen());
}
