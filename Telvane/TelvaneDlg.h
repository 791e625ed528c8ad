#pragma once
// The main dialog: port and line settings, discovery, the device and file lists, the
// transfer buttons, the file to view, and the menu. The enable and show rules live in
// the handlers below and work on the controls by id, so a test can drive them on a
// dialog that was created but never shown.

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AnimatedCursor.h"
#include "DeviceRecord.h"
#include "EventLogDlg.h"
#include "FileViewerDlg.h"
#include "FlashWizard.h"
#include "InfoFile.h"
#include "TelvaneSettings.h"
#include "WorkerThread.h"
#include "com/ComPtr.h"
#include "DebugLogClient.h"
#include "ui/Dialog.h"

namespace Ui {
class TelvaneDlg;
}

class CTelvaneDlg : public telvane::ui::Dialog {
public:
    // programDir: where Infofile.txt and the help file are looked for; "" is the
    // running program's folder.
    explicit CTelvaneDlg(telvane::ui::IPrompter *prompter = nullptr,
                         const std::string &programDir = "");
    ~CTelvaneDlg() override;

    // After the dialog has ended: stops any operation and releases what it holds.
    void Shutdown();

    void EnableControls(bool bEnable);
    void ResetDeviceList(bool bEnable);
    bool SelectCurrentDevice();
    bool SelectCurrentFile();
    void FillDeviceList();
    // A message box with the error icon, then the same text as one log entry.
    void ShowError(const std::string &text);
    void LogText(const std::string &text);
    // "Set Serial#" shows only in system configuration and flash mode for an RZ500.
    void ApplySetSerialRule();

    void LoadSettings();
    void SaveSettings();
    // Controls to members (save) or members to controls.
    void DoDataExchange(bool bSave);

    // Handlers.
    void OnPortChanged();
    void OnBaudChanged();
    void OnDeviceChanged();
    void OnFileChanged();
    void OnMinAddrSpin(int delta);
    void OnMaxAddrSpin(int delta);
    void OnAddrKillFocus();
    void OnCommEditChange();
    // A line edit left: its value is taken, kept within its limit and shown again.
    void OnCommKillFocus(int id);
    void OnToggleFlashMode();
    void OnToggleDiscoveryMode();
    void OnOpenFile();
    void OnRefresh();
    // Shows a file (and the driver file naming its channels) in the file viewer.
    void ShowFile(const std::string &path, const std::string &driverPath);
    void OnOptions();
    void OnEventLog();
    void OnAbout();
    void OnHelp();
    void ShowHtmlHelp();

    // Device operations.
    void OnAutoDiscover();
    void OnStartDiscovery();
    void OnStop();
    void OnTimer(int timerId);
    void OnReadFileData();
    void OnWriteFileData();
    void OnFlashSetup();
    void OnSetSerialNumber();

    // The port, through the Modbus server process. OpenPort reports its own failures
    // (also from a worker) and leaves the port closed then.
    bool OpenPort();
    void ClosePort();
    bool IsPortOpen() const { return bool(m_pModbusComm); }
    // Whether a worker thread of an operation exists (it may read the settings).
    bool IsWorkerRunning() const
    {
        return m_discoveryThread.Exists() || m_transferThread.Exists() || m_flashThread.Exists();
    }

    // Every device operation runs in the busy state: the controls that would start a
    // second one, or change the port under it, are disabled and "Stop" is enabled.
    void EnterBusyState();
    void LeaveBusyState();
    // Starts one of the three workers, after the busy state was entered: clears the stop
    // flag, arms timer 4, shows the busy cursor. The body runs in the multithreaded
    // apartment and sets the stop flag when it returns; the next tick of timer 4 then ends
    // the operation through OnStop. When no thread can be made the operation ends at once.
    void StartWorker(CWorkerThread &thread, void (CTelvaneDlg::*body)());
    // Arms timer 4 (progress, and the end of the worker).
    void StartWorkerTimer();
    void KillWorkerTimer();

    // The stop flag shared by every worker of the process: 0 while one runs, 1 when it
    // has finished or a stop was asked for. Only starters clear it.
    static void SetStopFlag(LONG value);
    static bool IsStopFlagSet();

    // The status line, written by workers and shown on the next timer tick.
    void SetStatusText(const std::string &text);
    std::string GetStatusText() const;

    // The software version of a device as the Version box shows it; *version gets the
    // version the flash checks compare (changed for the instruments that report a
    // wrong one).
    static std::string GetSoftwareVersionText(const SlaveIdInfo &id, float *version = nullptr);

    // The range-file step of a download of log 2 or 3 in mode 1 or 2; true lets the
    // download go on (false: it has said why, or the user cancelled).
    bool SetupDownloadInterval();

    // The worker bodies (worker thread).
    void NetworkDiscovery();
    void DownloadFile();
    void UploadFile();

    CTelvaneSettings m_settings;
    bool m_bSystemConfigMode = false;

    std::vector<MfgIdEntry> m_mfgIds;
    std::vector<InstrumentIdEntry> m_instrumentIds;
    std::vector<LogFileEntry> m_logFiles;
    std::vector<DeviceRecord> m_devices;
    DeviceRecord m_currentDevice;
    InstrumentIdEntry m_currentInstrument;
    LogFileEntry m_currentFile;

    int m_nDeviceSel = -1;
    int m_nFileSel = -1;
    int m_nPortSel = -1;
    int m_nBaudSel = -1;

    std::string m_strStatus;
    std::string m_strSelectFile;
    // The driver path of the last Read or Write File Data (the worker's).
    std::string m_strDriverPath;
    // The driver file "Refresh" shows the Select File path with: the transfer's, or the
    // partner of the file last opened ("" for none).
    std::string m_strViewDriverPath;
    std::string m_strVersionText;
    // The help file's folder; the help file is this followed by "Telvane.chm".
    std::string m_strHelpDir;
    std::time_t m_epoch;
    // The logger id of the event log (0: none open); follows m_eventLog's.
    ULONG m_ulLoggerId = 0;
    CDebugLogClient m_log;
    CEventLogDlg m_eventLog;

    // The flash wizard: its set-up, its flash selection and its flash component (before
    // the threads, so that a flash worker has ended before it goes).
    CFlashWizard m_flash{*this};
    // Worker state: at most one of the three threads exists (the busy state).
    CWorkerThread m_discoveryThread;
    CWorkerThread m_transferThread;
    CWorkerThread m_flashThread;
    std::unique_ptr<CAnimatedCursor> m_pBusyCursor;
    telvane::com::ComPtr<IModbusComm> m_pModbusComm;
    std::atomic<float> m_fPercent{0.0f};
    std::atomic<UINT> m_uiFileSize{0};
    std::atomic<UINT> m_uiBytesXfered{0};
    // The transfer's target, as the worker uses it.
    std::string m_strDownloadPath;
    // Set by the download worker once the server reports the log written.
    std::atomic<bool> m_bDownloadSucceeded{false};
    // The file a download just wrote, until the viewer first shows it: the only file the
    // viewer may convert, and only once.
    std::string m_strFreshDownload;
    // Created hidden at the start; shown by ShowFile.
    std::unique_ptr<CFileViewerDlg> m_pFileViewer;

protected:
    bool onInitDialog() override;
    void onOK() override;
    void onCancel() override;
    void onCommand(int id) override;
    void onNotify(int id, telvane::ui::Notify code) override;
    bool onSpinDelta(int id, int delta) override;
    void onTimer(int timerId) override;

private:
    friend class CFlashWizard;
    // The flash workers' bodies (worker thread).
    void ControllerFlashThreadProc();
    void InstrumentFlashThreadProc();
    void ModbusFlashThreadProc();

    void FillPortList();
    void FillBaudList();
    void ApplyFlashMode();
    void ApplyDiscoveryMode();
    // Both addresses within 1..247 and the minimum not above the maximum, in one pass.
    void NormaliseAddressRange();

    // The result box of a transfer, and a failure's log entry (worker thread).
    void ReportTransferResult(HRESULT hr, const std::string &what, const std::string &success);
    // Log entries from workers and the user-interface thread do not interleave.
    void LogDevice(int entry, const DeviceRecord &d);
    // Fills name, serial number and version of a device found at its address.
    void ReadDeviceDetails(DeviceRecord &d);
    // Starts a transfer: file dialog, range-file step, port, worker.
    void StartTransfer(bool download);

    mutable std::mutex m_statusMutex;
    std::mutex m_logMutex;
    bool m_bStopping = false;
    // Set once the dialog has ended: OnStop then restores no controls.
    bool m_bWindowGone = false;

    std::string m_strProgramDir;
    int m_nHelpAvailable = -1; // unknown until the first help request
    std::unique_ptr<Ui::TelvaneDlg> m_ui;
};
