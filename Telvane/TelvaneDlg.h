#pragma once
// The main dialog: port and line settings, discovery, the device and file lists, the
// transfer buttons, the file to view, and the menu. The enable and show rules live in
// the handlers below and work on the controls by id, so a test can drive them on a
// dialog that was created but never shown.

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "DeviceRecord.h"
#include "FlashWizard.h"
#include "InfoFile.h"
#include "TelvaneSettings.h"
#include "common/DebugLogClient.h"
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
    void OnReadFileData();
    void OnWriteFileData();
    void OnFlashSetup();
    void OnSetSerialNumber();

    // The software version of a device as the Version box shows it.
    static std::string SoftwareVersionText(const DeviceRecord &device);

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
    std::string m_strDriverPath;
    std::string m_strVersionText;
    // The help file's folder; the help file is this followed by "Telvane.chm".
    std::string m_strHelpDir;
    std::time_t m_epoch;
    // The logger id of the event log (0: none open).
    ULONG m_ulLoggerId = 0;
    CDebugLogClient m_log;
    CFlashWizard m_flash{*this};

protected:
    bool onInitDialog() override;
    void onOK() override;
    void onCancel() override;
    void onCommand(int id) override;
    void onNotify(int id, telvane::ui::Notify code) override;
    bool onSpinDelta(int id, int delta) override;

private:
    void FillPortList();
    void FillBaudList();
    void ApplyFlashMode();
    void ApplyDiscoveryMode();
    // Both addresses within 1..247 and the minimum not above the maximum, in one pass.
    void NormaliseAddressRange();

    std::string m_strProgramDir;
    int m_nHelpAvailable = -1; // unknown until the first help request
    std::unique_ptr<Ui::TelvaneDlg> m_ui;
};
