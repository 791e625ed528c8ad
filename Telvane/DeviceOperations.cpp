// The main dialog's device operations: the port, discovery, the transfers and the
// worker framework they share (busy state, stop flag, timer 4, Stop).

#include <QDialog>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>

#include "DlgDownloadInterval.h"
#include "DownloadNaming.h"
#include "FileDialogRunner.h"
#include "IrDAFailureDlg.h"
#include "PathUtils.h"
#include "RangeFile.h"
#include "TelvaneDlg.h"
#include "TelvaneResources.h"
#include "com/Activation.h"
#include "com/Bstr.h"
#include "com/Memory.h"

using namespace telvane::ui;
using telvane::com::Bstr;
using telvane::com::TaskMem;

namespace {

// Timer 4 ticks every 500 ms while a worker runs. `OnTimer` ignores every other timer id.
constexpr int kWorkerTimer = 4;
constexpr int kWorkerTimerMs = 500;
// Register and file numbers passed to the Modbus object below. The pair `kNoDriverA`/`kNoDriverB`,
// read back together, means there is no driver file to fetch.
constexpr USHORT kRegSoftwareVersion = 49924;
constexpr USHORT kRegDriverA = 49997;
constexpr USHORT kRegDriverB = 49996;
constexpr USHORT kDriverFileNum = 1;
constexpr USHORT kLogWithDriver = 2;
constexpr USHORT kWritableFileNum = 8;
constexpr USHORT kNoDriverA = 0;
constexpr USHORT kNoDriverB = 15;

// The one stop flag of the process.
std::atomic<LONG> g_lStopFlag{0};

// The controls the busy state disables, "Stop" aside.
const int kBusyControls[] = {IDC_AUTO_DISCOVER,
                             IDC_PORT,
                             IDC_BAUD,
                             IDC_MIN_ADDR_SPIN,
                             IDC_MAX_ADDR_SPIN,
                             IDC_START_DISCOVERY,
                             IDC_WRITE_FILE_DATA,
                             IDC_FLASH_SETUP,
                             IDC_SET_SERIAL,
                             IDC_MIN_ADDR,
                             IDC_MAX_ADDR,
                             IDC_READ_TIMEOUT,
                             IDC_WRITE_TIMEOUT,
                             IDC_RETRIES,
                             IDC_MB_ADDR,
                             IDC_NAME,
                             IDC_SERIAL_NUMBER,
                             IDC_VERSION};

// Fields are not zero-padded and the date parts are split by backslashes, so 9:05:03 prints as
// "9:5:3".
std::string momentText(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%d\\%d\\%d %d:%d:%d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// "  ab \r\n" gives "ab". A string of only whitespace, or an empty one, gives "".
std::string trim(const std::string &s)
{
    const char *ws = " \t\r\n\f\v";
    std::size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Joins the process's multithreaded apartment for the life of a worker.
class CApartment {
public:
    // `m_ok` is true only when `CoInitializeEx` succeeded, so `CoUninitialize` runs only to
    // balance a successful call.
    CApartment() : m_ok(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~CApartment()
    {
        if (m_ok)
            CoUninitialize();
    }
    CApartment(const CApartment &) = delete;
    CApartment &operator=(const CApartment &) = delete;

private:
    bool m_ok;
};

} // namespace

// Workers and the user-interface thread both write the flag, so the write is atomic.
void CTelvaneDlg::SetStopFlag(LONG value)
{
    g_lStopFlag.exchange(value);
}

// True only when the flag holds exactly 1.
bool CTelvaneDlg::IsStopFlagSet()
{
    LONG expected = 1;
    // Compare-exchange of 1 with 1: reads without changing it.
    return g_lStopFlag.compare_exchange_strong(expected, 1);
}

// The worker writes the status and the timer reads it on the user-interface thread, hence the
// mutex in both accessors.
void CTelvaneDlg::SetStatusText(const std::string &text)
{
    std::lock_guard lock(m_statusMutex);
    m_strStatus = text;
}

std::string CTelvaneDlg::GetStatusText() const
{
    std::lock_guard lock(m_statusMutex);
    return m_strStatus;
}

// Any open port is closed first, so each open starts from a new out-of-process Modbus object.
bool CTelvaneDlg::OpenPort()
{
    ClosePort();
    telvane::com::ComPtr<IModbusComm> comm;
    if (FAILED(CoCreateInstance(CLSID_CoModbusComm, nullptr, CLSCTX_LOCAL_SERVER, IID_IModbusComm,
                                comm.putVoid())) ||
        !comm) {
        ShowError("Unable to create communications link");
        return false;
    }
    m_pModbusComm = comm;
    m_pModbusComm->ConnectToDebugLog(m_ulLoggerId);
    const CTelvaneSettings &s = m_settings;
    auto format = static_cast<ModbusMsgFormat>(s.m_dwMsgFormat);
    // The IrDA port number takes the infrared path, which ignores baud, data bits, parity and stop
    // bits. A failure there also offers the recovery dialog.
    if (s.m_dwPortNum == kIrDAPortNum) {
        if (FAILED(m_pModbusComm->OpenIrDA(format))) {
            ClosePort();
            ShowError("Unable to open IR communications link");
            ShowIrDAFailureRecovery(prompter());
            return false;
        }
    } else if (FAILED(m_pModbusComm->OpenSerial(USHORT(s.m_dwPortNum), UINT(s.m_dwBaud),
                                                USHORT(s.m_dwDataBits), USHORT(s.m_dwParity),
                                                USHORT(s.m_dwStopBits), format))) {
        // Drops the object that was created but could not open, so `m_pModbusComm` is null after
        // any failed open.
        ClosePort();
        ShowError("Unable to open serial communications link");
        return false;
    }
    // Timeouts and retries are applied only after a successful open.
    m_pModbusComm->SetReadTimeOut(UINT(s.m_dwReadTimeOut));
    m_pModbusComm->SetWriteTimeOut(UINT(s.m_dwWriteTimeOut));
    m_pModbusComm->SetRetry(USHORT(s.m_dwRetries));
    LogText("Port Opened");
    return true;
}

// Does nothing without a port, so the repeated `ClosePort` calls after a failed open are harmless.
void CTelvaneDlg::ClosePort()
{
    if (!m_pModbusComm)
        return;
    m_pModbusComm->Close();
    m_pModbusComm.reset();
    LogText("Port Closed");
}

void CTelvaneDlg::EnterBusyState()
{
    for (int id : kBusyControls)
        enable(id, false);
    enable(IDC_STOP, true);
}

// The order matters. `EnableControls` runs after the blanket re-enable, and the last two lines
// narrow it again: writing only for file 8, and no baud on IrDA.
void CTelvaneDlg::LeaveBusyState()
{
    for (int id : kBusyControls)
        enable(id, true);
    enable(IDC_STOP, false);
    EnableControls(true);
    enable(IDC_WRITE_FILE_DATA, m_currentFile.m_nFileNum == kWritableFileNum);
    if (m_settings.m_dwPortNum == kIrDAPortNum)
        enable(IDC_BAUD, false);
}

void CTelvaneDlg::StartWorkerTimer()
{
    setTimer(kWorkerTimer, kWorkerTimerMs);
}

void CTelvaneDlg::KillWorkerTimer()
{
    killTimer(kWorkerTimer);
}

// Fills `text` and, when `version` is not null, the value it shows.
std::string CTelvaneDlg::GetSoftwareVersionText(const SlaveIdInfo &id, float *version)
{
    float v = id.m_fInstrumentSoftwareVer;
    // Room for the widest float in fixed notation.
    char text[64];
    // For instrument 12 only, reported 1.08 and 1.09 are shown and returned as 1.02 and 1.03. A
    // zero version gives advice text instead.
    if (id.m_usInstId == 12 && v == 1.08f) {
        v = 1.02f;
        std::snprintf(text, sizeof text, "1.020");
    } else if (id.m_usInstId == 12 && v == 1.09f) {
        v = 1.03f;
        std::snprintf(text, sizeof text, "1.030");
    } else if (v == 0.0f) {
        std::snprintf(text, sizeof text, "Check using the rz500");
    } else {
        // The device's "%.3f" with its dot, whatever the user's locale.
        auto [end, ec] =
            std::to_chars(text, text + sizeof text - 1, double(v), std::chars_format::fixed, 3);
        if (ec != std::errc())
            end = text;
        *end = '\0';
    }
    if (version)
        *version = v;
    return text;
}

// Each read is independent: a failed one keeps the record's current value, such as the default
// "None" name.
void CTelvaneDlg::ReadDeviceDetails(DeviceRecord &d)
{
    USHORT addr = d.m_slaveIdInfo.m_usDevAddr;
    Bstr text;
    if (SUCCEEDED(m_pModbusComm->ReadLocation(addr, text.put())))
        d.m_strName = trim(text.utf8());
    if (SUCCEEDED(m_pModbusComm->ReadSerialNumber(addr, text.put())))
        d.m_strSerialNum = trim(text.utf8());
    USHORT value = 0;
    // The register holds hundredths, so 105 becomes 1.05.
    if (SUCCEEDED(m_pModbusComm->ReadUShort(addr, kRegSoftwareVersion, &value)))
        d.m_slaveIdInfo.m_fInstrumentSoftwareVer = float(value * 0.01);
}

// Called from the discovery worker as well, hence `m_logMutex`.
void CTelvaneDlg::LogDevice(int entry, const DeviceRecord &d)
{
    std::lock_guard lock(m_logMutex);
    m_log.AppendText("Entry:")
        .AppendInt(entry)
        .AppendText("MfgId:")
        .AppendInt(d.m_slaveIdInfo.m_usMfgId)
        .AppendText("InstId:")
        .AppendInt(d.m_slaveIdInfo.m_usInstId)
        .AppendText("Name:")
        .AppendString(d.m_strName)
        .AppendText("Serial#:")
        .AppendString(d.m_strSerialNum)
        .EndEntry(kLogFlush);
}

// Runs on the user-interface thread with no worker, so the busy state, cursor and port are all
// undone before it returns.
void CTelvaneDlg::OnAutoDiscover()
{
    LogText("Starting Auto Discover Process");
    DoDataExchange(true);
    ResetDeviceList(false);
    EnterBusyState();
    CAnimatedCursor cursor(prompter());
    cursor.Set(true);
    // On failure `OpenPort` has already reported the error and closed the port.
    if (!OpenPort()) {
        LeaveBusyState();
        ClosePort();
        return;
    }
    UINT count = 0;
    TaskMem<SlaveIdInfo> found;
    HRESULT hr = m_pModbusComm->DiscoverDevices(&count, found.put());
    if (FAILED(hr)) {
        std::string text = "Failed Device Discovery";
        if (m_settings.m_dwPortNum != kIrDAPortNum)
            text += "\nCheck connnections.\nSuggest setting baud rate to 115200 bps";
        ShowError(text);
    } else if (count == 0 || !found) {
        LogText("No devices found");
    } else {
        m_pModbusComm->ConnectToDebugLog(m_ulLoggerId);
        m_log.AppendText("Telvane - Discovered ")
            .AppendUInt(count)
            .AppendText("devices")
            .EndEntry(kLogFlush);
        // Entries are numbered from 0 here, unlike `NetworkDiscovery`, which numbers from 1.
        for (UINT i = 0; i < count; ++i) {
            DeviceRecord d;
            d.m_slaveIdInfo = found[i];
            ReadDeviceDetails(d);
            LogDevice(int(i), d);
            m_devices.push_back(d);
        }
    }
    // The controls come back before the list is refilled and the data exchanged.
    LeaveBusyState();
    ClosePort();
    cursor.Restore();
    FillDeviceList();
    ApplySetSerialRule();
    DoDataExchange(false);
}

void CTelvaneDlg::OnStartDiscovery()
{
    LogText("Starting Auto Discover Process");
    // The edits as typed, before the exchange normalises them.
    UINT lo = m_settings.m_dwMinAddr, hi = m_settings.m_dwMaxAddr;
    getUInt(IDC_MIN_ADDR, &lo);
    getUInt(IDC_MAX_ADDR, &hi);
    DoDataExchange(true);
    ResetDeviceList(false);
    bool corrected = true;
    // One correction per press. Lo 0 with hi 300 becomes 1..300, and the next press makes it
    // 1..247. Lo 10 with hi 5 becomes 1..5.
    if (lo < 1 || lo > 247 || hi < lo)
        lo = 1;
    else if (hi < 1 || hi > 247)
        hi = 247;
    else
        corrected = false;
    m_settings.m_dwMinAddr = lo;
    m_settings.m_dwMaxAddr = hi;
    if (corrected) {
        // The user sees the corrected range and presses "Start" again.
        DoDataExchange(false);
        return;
    }
    EnterBusyState();
    spinSetPos(IDC_MIN_ADDR_SPIN, int(lo));
    spinSetPos(IDC_MAX_ADDR_SPIN, int(hi));
    m_fPercent = 0.0f;
    // The worker reads the range from `m_settings`, so it is stored before the start.
    StartWorker(m_discoveryThread, &CTelvaneDlg::NetworkDiscovery);
    DoDataExchange(false);
}

// The stop flag is cleared and the timer started before the thread, so the first tick sees a
// running operation.
void CTelvaneDlg::StartWorker(CWorkerThread &thread, void (CTelvaneDlg::*body)())
{
    SetStopFlag(0);
    StartWorkerTimer();
    m_pBusyCursor = std::make_unique<CAnimatedCursor>(prompter());
    m_pBusyCursor->Set(true);
    // The worker joins its own COM apartment, since it calls the Modbus object off the
    // user-interface thread.
    if (!thread.Start([this, body] {
            CApartment apartment;
            (this->*body)();
            // The last action: the timer's next tick ends the operation.
            SetStopFlag(1);
        })) {
        // With no thread, nothing would set the flag, so `OnStop` cleans up here at once.
        SetStopFlag(1);
        OnStop();
    }
}

void CTelvaneDlg::NetworkDiscovery()
{
    // The starter cleared the stop flag; a Stop pressed since then is kept.
    m_fPercent = 0.0f;
    if (!OpenPort()) {
        ClosePort();
        return;
    }
    const DWORD lo = m_settings.m_dwMinAddr, hi = m_settings.m_dwMaxAddr;
    int found = 0;
    for (DWORD addr = lo; addr <= hi; ++addr) {
        // Progress counts the current address, so lo 1 with hi 4 shows 50% while reading address
        // 2.
        m_fPercent = float(addr - lo + 1) / float(hi - lo + 1) * 100.0f;
        SetStatusText("Searching Address " + std::to_string(addr));
        // Stop is checked once per address, before its read, so a press takes effect after at most
        // one more device request.
        if (IsStopFlagSet())
            break;
        DeviceRecord d;
        if (FAILED(m_pModbusComm->ReadVarnStdSlaveId(USHORT(addr), &d.m_slaveIdInfo))) {
            d = DeviceRecord{};
            continue;
        }
        ReadDeviceDetails(d);
        LogDevice(++found, d);
        m_devices.push_back(d);
    }
    ClosePort();
    SetStatusText("");
}

void CTelvaneDlg::OnReadFileData()
{
    StartTransfer(true);
}

void CTelvaneDlg::OnWriteFileData()
{
    StartTransfer(false);
}

void CTelvaneDlg::StartTransfer(bool download)
{
    m_log.Connect(m_ulLoggerId);
    m_log.SetSingleLineMode(true);
    m_log.SetUseFormattedMessage(true);
    m_log.AppendString(text(IDC_NAME)).AppendText("- Starting download\n").EndEntry(kLogFlush);

    DoDataExchange(true);
    progressSetPos(IDC_PROGRESS, 0);
    m_uiFileSize = 0;
    m_uiBytesXfered = 0;
    m_fPercent = 0.0f;
    DoDataExchange(false);

    // Returns before anything is busy or open, so no cleanup is needed.
    if (!SelectCurrentDevice() || !SelectCurrentFile())
        return;
    int type = ClampFileType(m_currentFile.m_nFileType);
    std::string ext = GetFileTypeExtension(type);
    std::string filter = GetFileTypeFilter(type);
    // A download takes the checkbox and saves it to the settings; an upload uses the saved value.
    bool unique = download ? isChecked(IDC_UNIQUE_FILE_NAME) : m_settings.m_bUniqueNames;
    if (download)
        m_settings.m_bUniqueNames = unique;
    std::string proposed =
        ProposeFileName(GetDirectoryPart(m_settings.m_strDownloadPath), m_currentDevice.m_strName,
                        m_currentInstrument.m_strName, m_currentDevice.m_strSerialNum,
                        m_currentFile.m_strName, ext, unique, std::time(nullptr));
    CFileDialogRunner runner(!download, ext, proposed, OFN_OVERWRITEPROMPT, filter,
                             download ? "Save Download File" : "Open Upload File", &prompter());
    if (!runner.DoModal())
        return;
    std::string path = runner.GetPathName();
    m_settings.m_strDownloadPath = path;
    m_strSelectFile = path;
    m_strDownloadPath = path;
    // The driver file, if one is fetched, is saved next to the download under the same name plus
    // ".drv".
    m_strDriverPath = path + ".drv";
    m_strViewDriverPath = m_strDriverPath;
    // Until the server reports this download written, no file is fresh.
    m_strFreshDownload.clear();
    m_bDownloadSucceeded = false;
    m_log.AppendText(download ? "Download file name" : "Upload file name")
        .AppendString(path)
        .EndEntry(kLogFlush);
    DoDataExchange(false);

    // Only download modes 1 and 2 touch the device's range file. That step opens and closes its
    // own port, so the port is opened again below.
    if (download && (m_settings.m_dwDownloadMode == 1 || m_settings.m_dwDownloadMode == 2) &&
        !SetupDownloadInterval())
        return;
    DoDataExchange(false);
    if (!OpenPort())
        return;

    EnableControls(false);
    EnterBusyState();
    SetStatusText(download ? "Reading Log File Data..." : "Writing Data...");
    // The worker runs `DownloadFile` or `UploadFile` on the port opened just above.
    StartWorker(m_transferThread, download ? &CTelvaneDlg::DownloadFile : &CTelvaneDlg::UploadFile);
    DoDataExchange(false);
}

// Runs on the transfer worker. Success is recorded in `m_bDownloadSucceeded`, which `OnStop` turns
// into `m_strFreshDownload` once the thread has ended.
void CTelvaneDlg::DownloadFile()
{
    const USHORT addr = m_currentDevice.m_slaveIdInfo.m_usDevAddr;
    const USHORT fileNum = USHORT(m_currentFile.m_nFileNum);
    HRESULT hr = m_pModbusComm->ReadFileToDisk(addr, fileNum, Bstr(m_strDownloadPath));
    HRESULT hrDriver = S_OK;
    // The driver file is considered only for file 2, and only after the log itself was read.
    if (SUCCEEDED(hr) && fileNum == kLogWithDriver) {
        USHORT a = 0, b = 0;
        hrDriver = m_pModbusComm->ReadUShort(addr, kRegDriverA, &a);
        if (SUCCEEDED(hrDriver))
            hrDriver = m_pModbusComm->ReadUShort(addr, kRegDriverB, &b);
        // The driver file is fetched unless both registers read the no-driver pair.
        if (SUCCEEDED(hrDriver) && !(a == kNoDriverA && b == kNoDriverB)) {
            SetStatusText("Reading Channel Names...");
            hrDriver = m_pModbusComm->ReadFileToDisk(addr, kDriverFileNum, Bstr(m_strDriverPath));
        }
    }
    // A failed log read reports failure, whatever happened to the driver.
    if (FAILED(hr)) {
        ReportTransferResult(hr, "Download", "");
        return;
    }
    m_bDownloadSucceeded = true;
    // The log is on disk whatever became of its channel names: say so, and name what
    // failed.
    std::string message = "Download Successful";
    if (FAILED(hrDriver)) {
        Bstr text;
        m_pModbusComm->GetHResult(hrDriver, text.put());
        message += "\nThe driver file was not fetched: " + text.utf8();
        std::lock_guard lock(m_logMutex);
        m_log.AppendText("Driver file not fetched, Code:").AppendLong(hrDriver).EndEntry(kLogFlush);
    }
    ReportTransferResult(S_OK, "Download", message);
}

void CTelvaneDlg::UploadFile()
{
    const USHORT addr = m_currentDevice.m_slaveIdInfo.m_usDevAddr;
    HRESULT hr = m_pModbusComm->WriteFileFromDisk(addr, USHORT(m_currentFile.m_nFileNum),
                                                  Bstr(m_strDownloadPath));
    ReportTransferResult(hr, "Upload", "Upload Successful");
}

// Runs on the worker thread and ends it with a message box. The cursor is restored first so the
// box does not show a busy cursor.
void CTelvaneDlg::ReportTransferResult(HRESULT hr, const std::string &what,
                                       const std::string &success)
{
    if (m_pBusyCursor)
        m_pBusyCursor->Restore();
    // No owner window: the user-interface thread may be waiting in OnStop.
    if (SUCCEEDED(hr)) {
        prompter().messageBox(success, MB_OK, "");
        return;
    }
    Bstr text;
    m_pModbusComm->GetHResult(hr, text.put());
    prompter().messageBox(what + " Failed: " + text.utf8(), MB_OK, "");
    std::lock_guard lock(m_logMutex);
    m_log.AppendString(what + " failed, file read:")
        .AppendLong(hr)
        .AppendText("Code:")
        .AppendLong(hr)
        .EndEntry(kLogFlush);
}

// Every tick copies the worker's progress and status text into the controls. A tick that finds the
// stop flag set finishes the operation through `OnStop`.
void CTelvaneDlg::OnTimer(int timerId)
{
    // `OnStop`'s thread wait still dispatches events, so ticks arriving during a stop are ignored.
    if (timerId != kWorkerTimer || m_bStopping)
        return;
    if (IsStopFlagSet()) {
        // A later tick ends the flash once its worker's prompts are answered.
        if (m_flash.IsWorkerPrompting())
            return;
        OnStop();
        progressSetPos(IDC_PROGRESS, 0);
        ClosePort();
        DoDataExchange(false);
        return;
    }
    // The port's transfer status is queried only during a transfer or flash; discovery sets
    // `m_fPercent` itself.
    if (m_transferThread.Exists() || m_flashThread.Exists()) {
        UINT size = 0, done = 0;
        float percent = 0.0f;
        // A component flash holds no Modbus port; the component reports its own progress.
        bool known = m_pModbusComm
                         ? SUCCEEDED(m_pModbusComm->GetFileXferStatus(&size, &done, &percent))
                         : m_flash.GetComponentProgress(&size, &done, &percent);
        if (known) {
            m_uiFileSize = size;
            m_uiBytesXfered = done;
            m_fPercent = percent;
        }
    }
    // The percent is truncated: 42.9 shows as 42.
    progressSetPos(IDC_PROGRESS, int(m_fPercent.load()));
    setText(IDC_STATUS, GetStatusText());
}

// Waits for the running worker, then restores the controls, cursor and port. It is reached from
// the Stop button, from the timer, or from a starter whose thread failed.
void CTelvaneDlg::OnStop()
{
    // The wait below serves events, timer 4 and "Stop" among them.
    if (m_bStopping)
        return;
    m_bStopping = true;
    // Any `std::exception` is swallowed, so `m_bStopping` is always reset at the end.
    try {
        SetStopFlag(1);
        // The thread that exists selects the cleanup. Controls are touched only while the window
        // still exists.
        if (m_discoveryThread.Exists()) {
            m_discoveryThread.Wait();
            if (!m_bWindowGone) {
                KillWorkerTimer();
                LeaveBusyState();
                FillDeviceList();
                ApplySetSerialRule();
            }
        } else if (m_transferThread.Exists()) {
            m_transferThread.Wait();
            // Moves and clears the success flag in one step, so one download marks one fresh file.
            if (m_bDownloadSucceeded.exchange(false))
                m_strFreshDownload = m_strDownloadPath;
            if (!m_bWindowGone) {
                KillWorkerTimer();
                LeaveBusyState();
                OnRefresh();
                SetStatusText("");
            }
        } else if (m_flashThread.Exists() || m_flash.HasFlashObject()) {
            m_flashThread.Wait();
            m_flash.ReleaseFlashObject();
            if (!m_bWindowGone) {
                KillWorkerTimer();
                LeaveBusyState();
            }
            // The device information is reread even after the window is gone.
            m_flash.RereadDeviceInfo();
        } else if (!m_bWindowGone) {
            // A starter whose thread could not be made ends here.
            KillWorkerTimer();
            if (isEnabled(IDC_STOP))
                LeaveBusyState();
        }
        if (m_pBusyCursor) {
            m_pBusyCursor->Restore();
            m_pBusyCursor.reset();
        }
        // A worker's port stays open until this point.
        ClosePort();
    } catch (const std::exception &) {
    }
    if (!m_bWindowGone)
        setText(IDC_STATUS, GetStatusText());
    m_bStopping = false;
}

// Returns false when the transfer should not go on; every path past the open closes the port.
bool CTelvaneDlg::SetupDownloadInterval()
{
    const DWORD mode = m_settings.m_dwDownloadMode;
    const int fileNum = m_currentFile.m_nFileNum;
    // Mode 0, or any file other than 2 or 3, needs no range and lets the transfer go on.
    if (mode == 0 || (fileNum != 2 && fileNum != 3))
        return true;
    m_log.AppendText("Setting up download interval - mode:").AppendULong(mode).EndEntry(kLogFlush);
    // Range file 6 serves file 2 and range file 7 serves file 3.
    const USHORT rangeNum = fileNum == 2 ? 6 : 7;
    const USHORT addr = m_currentDevice.m_slaveIdInfo.m_usDevAddr;
    if (!OpenPort())
        return false;
    // The hourglass shows while the device is asked, never over a box or the dialog.
    UINT size = 0;
    TaskMem<BYTE> block;
    HRESULT hr;
    {
        WaitCursor hourglass(prompter());
        hr = m_pModbusComm->ReadFile(addr, rangeNum, &size, block.put());
    }
    if (FAILED(hr)) {
        Bstr text;
        m_pModbusComm->GetHResult(hr, text.put());
        messageBox("Failed to read the range file - Error: " + text.utf8(), MB_OK | MB_ICONERROR);
        m_log.AppendText("Failed to read the range file - Error:")
            .AppendString(text.utf8())
            .EndEntry(kLogFlush);
        ClosePort();
        return false;
    }
    // A block that does not parse, or has the wrong format code, stops the download before
    // anything is written back.
    std::optional<RangeFile> range = RangeFile::Parse(block.get(), size);
    if (!range) {
        ClosePort();
        ShowError("The range file size is invalid");
        return false;
    }
    if (range->usFormat != RangeFile::kFormatCode) {
        ClosePort();
        ShowError("The range file format code is invalid");
        return false;
    }
    auto logRange = [this](const char *title, const RangeFile &r) {
        m_log.AppendText(title)
            .AppendText("Log Start Time:")
            .AppendString(momentText(DeviceTimeToMoment(r.iLogStart)))
            .AppendText("\n")
            .AppendText("Log End Time:")
            .AppendString(momentText(DeviceTimeToMoment(r.iLogEnd)))
            .AppendText("\n")
            .AppendText("Log Read From:")
            .AppendString(momentText(DeviceTimeToMoment(r.iReadFrom)))
            .AppendText("\n")
            .AppendText("Log Read To:")
            .AppendString(momentText(DeviceTimeToMoment(r.iReadTo)))
            .EndEntry(kLogFlush);
    };
    logRange("Range File interval\n", *range);
    // Mode 1 writes 0 and -1 as the read bounds without asking the user. Mode 2 takes the bounds
    // from the interval dialog, and cancelling that dialog stops the download.
    if (mode == 1) {
        range->iReadFrom = 0;
        range->iReadTo = -1;
    } else {
        CDlgDownloadInterval interval(DeviceTimeToMoment(range->iLogStart),
                                      DeviceTimeToMoment(range->iLogEnd), &prompter());
        if (interval.doModal(widget()) != IDOK) {
            ClosePort();
            return false;
        }
        m_log.AppendText("Modified Range File interval\n")
            .AppendText("Log Read From:")
            .AppendString(momentText(interval.m_tStart))
            .AppendText("Log Read To:")
            .AppendString(momentText(interval.m_tEnd))
            .EndEntry(kLogFlush);
        range->iReadFrom = MomentToDeviceTime(interval.m_tStart);
        range->iReadTo = MomentToDeviceTime(interval.m_tEnd);
        logRange("Modified Range File interval\n", *range);
        m_log.AppendText("Selected download interval\n")
            .AppendText("Start:")
            .AppendString(momentText(interval.m_tStart))
            .AppendText("Start Total Secs:")
            .AppendInt(range->iReadFrom)
            .AppendText("\n")
            .AppendText("End:")
            .AppendString(momentText(interval.m_tEnd))
            .AppendText("End Total Secs:")
            .AppendInt(range->iReadTo)
            .EndEntry(kLogFlush);
    }
    // The range is written back with the new read bounds and the other fields as they were read.
    std::vector<BYTE> bytes = range->Bytes();
    {
        WaitCursor hourglass(prompter());
        hr = m_pModbusComm->WriteFile(addr, rangeNum, UINT(bytes.size()), bytes.data());
    }
    bool ok = SUCCEEDED(hr);
    if (!ok) {
        // Unlike the read failure, this message shows the numeric code, not the server's text.
        messageBox("Failed to write the range file - Error Code: " + std::to_string(LONG(hr)),
                   MB_OK | MB_ICONERROR);
        m_log.AppendText("Failed to write the range file - Error Code:")
            .AppendLong(hr)
            .EndEntry(kLogFlush);
    }
    ClosePort();
    return ok;
}
