/*
 * Runs the main window: it builds the controls, loads the settings into them and keeps the two in
 * step, fills the port, baud, device and file lists, and enables each control according to the
 * selected port, device, file and mode. DoDataExchange is the hub: with true it copies the
 * controls into the selection indices and m_settings, with false it writes them back, and most
 * handlers call it before and after changing state. FillDeviceList selects the first listed
 * device, and OnDeviceChanged then lists that device's files and selects the first one.
 * OnFileChanged then sets the read, write and download controls. Settings are saved on OK, Cancel
 * and Exit.
 */
#include "TelvaneDlg.h"
#include "ui_TelvaneDlg.h"

#include <QDialog>
#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <strings.h>

#include "AboutDlg.h"
#include "CommOptionsDlg.h"
#include "FileDialogRunner.h"
#include "PathUtils.h"
#include "RangeFile.h"
#include "Resources.h"
#include "SystemModeSettings.h"
#include "TelvaneResources.h"
#include "SysInfo.h"
#include "VersionInfo.h"
#include "registry/Registry.h"
#include "ui/HtmlHelp.h"

using namespace telvane::ui;

namespace {

// The Modbus slave addresses the discovery range may hold; the spins, NormaliseAddressRange and
// both spin handlers keep each end within 1..247.
constexpr int kMinModbusAddr = 1;
constexpr int kMaxModbusAddr = 247;
// Manufacturer and instrument id of the RZ500 controller.
constexpr int kRz500MfgId = 0;
constexpr int kRz500InstId = 15;
// Device file numbers with their own enable rules.
constexpr int kLogFileA = 2;
constexpr int kLogFileB = 3;
// The one file OnFileChanged lets the user write; reading it is enabled only in system
// configuration mode.
constexpr int kWritableFile = 8;

// The ids the constructor hands to indexControls after setupUi has built the widgets.
const std::vector<int> kControls = {
    IDOK,
    IDC_AUTO_DISCOVER,
    IDC_OPEN_FILE,
    IDC_READ_FILE_DATA,
    IDC_FLASH_SETUP,
    IDC_HELP,
    IDC_DEVICE,
    IDC_PORT,
    IDC_FILE,
    IDC_NEW_DATA,
    IDC_ALL_DATA,
    IDC_TIME_INTERVAL,
    IDC_WRITE_FILE_DATA,
    IDC_PROGRESS,
    IDC_SERIAL_NUMBER,
    IDC_VERSION,
    IDC_NAME,
    IDC_SELECT_FILE,
    IDC_BAUD,
    IDC_MIN_ADDR,
    IDC_MAX_ADDR,
    IDC_MB_ADDR,
    IDC_UNIQUE_FILE_NAME,
    IDC_SET_SERIAL,
    IDC_GRAPH_EXCEL,
    IDC_READ_TIMEOUT,
    IDC_WRITE_TIMEOUT,
    IDC_RETRIES,
    IDC_START_DISCOVERY,
    IDC_STOP,
    IDC_MIN_ADDR_SPIN,
    IDC_MAX_ADDR_SPIN,
    IDC_VERSION_TEXT,
    IDC_REFRESH,
    IDC_STATUS,
    IDC_MAX_ADDR_LABEL,
    IDC_MIN_ADDR_LABEL,
    IDC_NETWORK_GROUP,
    IDC_SERVICE_GROUP,
};

// setMenu builds this menu bar in onInitDialog, and each item's id arrives in onCommand;
// ApplyFlashMode and ApplyDiscoveryMode set the check marks on Flash Device and on the two
// discovery entries.
const std::vector<MenuPopup> kMenu = {
    {"&File", {{ID_APP_EXIT, "E&xit"}}},
    {"&View",
     {{ID_FLASH_DEVICE, "&Flash Device"},
      {ID_SERVICE_PORT_DISCOVERY, "Service Port Discovery"},
      {ID_NETWORK_DISCOVERY, "&Network Discovery"},
      {ID_EVENT_LOG, "Event Log"},
      {ID_OPTIONS, "Options..."}}},
    {"&Help", {{ID_APP_ABOUT, "&About Telvane..."}, {ID_HELP_FINDER, "&Help"}}},
};

// The controls of network discovery; service-port discovery shows the others.
const int kNetworkControls[] = {IDC_NETWORK_GROUP,  IDC_MIN_ADDR_SPIN,   IDC_MAX_ADDR_SPIN,
                                IDC_MIN_ADDR,       IDC_MAX_ADDR,        IDC_MIN_ADDR_LABEL,
                                IDC_MAX_ADDR_LABEL, IDC_START_DISCOVERY, IDC_STOP};
// ApplyDiscoveryMode shows exactly one of the two lists, and the constructor makes every control
// in both keep its space while hidden.
const int kServiceControls[] = {IDC_SERVICE_GROUP, IDC_AUTO_DISCOVER};

// The line edits and the most each keeps.
struct LineField {
    int id;
    // Pointer to the CTelvaneSettings member the field edits, so one loop can read, clamp and
    // write all three fields.
    DWORD CTelvaneSettings::*value;
    // Largest value kept; a bigger typed number is cut to this.
    DWORD limit;
};
// The three communication fields; DoDataExchange, OnCommEditChange and OnCommKillFocus walk this
// table instead of naming each field.
const LineField kLineFields[] = {
    {IDC_READ_TIMEOUT, &CTelvaneSettings::m_dwReadTimeOut, kMaxTimeOutMs},
    {IDC_WRITE_TIMEOUT, &CTelvaneSettings::m_dwWriteTimeOut, kMaxTimeOutMs},
    {IDC_RETRIES, &CTelvaneSettings::m_dwRetries, kMaxRetries},
};

// Builds the IDC_VERSION_TEXT string from the running module's version data: product name, the
// word version, then the file version.
std::string programVersionText()
{
    CVersionInfo info;
    info.LoadFromModule();
    return info.GetProductName() + " version " + info.GetFileVersion();
}

} // namespace

// An empty programDir means the directory of the running program. setupUi and indexControls run
// before setNumberEdit and the size-policy changes, which reach the controls by id.
CTelvaneDlg::CTelvaneDlg(IPrompter *prompter, const std::string &programDir)
    : Dialog(prompter), m_epoch(DeviceEpoch()), m_log(LogClientVariant::Full), m_eventLog(prompter),
      m_strProgramDir(programDir.empty() ? GetProgramDirectory() : programDir),
      m_ui(std::make_unique<Ui::TelvaneDlg>())
{
    // A trailing slash is added so file names can be appended directly: /opt/telvane becomes
    // /opt/telvane/, and the info and help file paths are joined onto it.
    if (!m_strProgramDir.empty() && m_strProgramDir.back() != '/')
        m_strProgramDir += '/';
    m_strHelpDir = m_strProgramDir;
    m_strVersionText = programVersionText();
    InitTelvaneResources();
    m_ui->setupUi(widget());
    indexControls(kControls);
    setSwallowEnter(true);
    scrollWhenTooLarge();
    for (int id : {IDC_READ_TIMEOUT, IDC_WRITE_TIMEOUT, IDC_RETRIES, IDC_MIN_ADDR, IDC_MAX_ADDR})
        setNumberEdit(id);
    // The two discovery groups share one cell, and they and their controls keep their
    // room while hidden, so the window has one size in both modes.
    auto keepRoom = [this](int id) {
        QWidget *w = control(id);
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    };
    for (int id : kNetworkControls)
        keepRoom(id);
    for (int id : kServiceControls)
        keepRoom(id);
}

CTelvaneDlg::~CTelvaneDlg() = default;

// Settings are loaded first, because the spins, check boxes, port and baud lists and mode displays
// below all read m_settings.
bool CTelvaneDlg::onInitDialog()
{
    LoadSettings();

    // Both spins count in decimal over the Modbus range, and LoadSettings has already clamped the
    // loaded ends into that range.
    for (int id : {IDC_MIN_ADDR_SPIN, IDC_MAX_ADDR_SPIN}) {
        spinSetBase(id, 10);
        spinSetRange(id, kMinModbusAddr, kMaxModbusAddr);
    }
    spinSetPos(IDC_MIN_ADDR_SPIN, int(m_settings.m_dwMinAddr));
    spinSetPos(IDC_MAX_ADDR_SPIN, int(m_settings.m_dwMaxAddr));

    setMenu(kMenu);

    setCheck(IDC_UNIQUE_FILE_NAME, m_settings.m_bUniqueNames);
    setCheck(IDC_GRAPH_EXCEL, false);
    setIcon(":/telvane/Telvane.png");
    setText(IDC_VERSION_TEXT, m_strVersionText);

    // Without the info file, none of the log file, instrument id and manufacturer lists is filled
    // from it, so FillDeviceList has no instrument entries to match devices against.
    std::string infoPath = m_strProgramDir + kInfoFileName;
    if (!PathExists(infoPath)) {
        messageBox("Missing configuration file: " + infoPath + ".  Device discovery will fail.",
                   MB_OK | MB_ICONERROR);
    } else {
        ReadLogFiles(infoPath, m_logFiles);
        ReadInstrumentIds(infoPath, m_instrumentIds);
        ReadMfgIds(infoPath, m_mfgIds);
    }

    // ResetDeviceList(false) turns off the device controls, OK and flash setup; OK, flash setup
    // and the close button are turned back on right after, so only controls that depend on a
    // device stay off.
    ResetDeviceList(false);
    enableSystemClose(true);
    enable(IDOK, true);
    enable(IDC_FLASH_SETUP, true);

    FillPortList();
    // FillPortList runs first because it may replace a saved port that no longer exists, and this
    // test reads the result; with IrDA the baud combo stays disabled.
    if (m_settings.m_dwPortNum == kIrDAPortNum)
        enable(IDC_BAUD, false);
    FillBaudList();

    // The event log is started before its logger id is read; m_log and the file viewer both send
    // their entries to that id.
    m_eventLog.Start();
    m_ulLoggerId = m_eventLog.GetLoggerId();
    m_log.Connect(m_ulLoggerId);
    m_log.SetSingleLineMode(true);
    m_log.SetUseFormattedMessage(true);

    // Controls are shown or hidden by mode before DoDataExchange(false) copies the settings and
    // selections into them.
    ApplyFlashMode();
    ApplyDiscoveryMode();
    DoDataExchange(false);

    // The file viewer is created last, with the logger id from above; ShowFile does nothing until
    // this has run.
    m_pFileViewer = std::make_unique<CFileViewerDlg>(m_ulLoggerId, &prompter());
    m_pFileViewer->create(widget());
    return true;
}

void CTelvaneDlg::LoadSettings()
{
    // Loaded values are clamped at once, so every later reader sees a valid address range.
    m_settings.Load();
    NormaliseAddressRange();
}

void CTelvaneDlg::SaveSettings()
{
    m_settings.Save();
}

// Clamps both ends into 1..247, then raises the maximum to the minimum if they cross. For example,
// 300 and 5 become 247 and 5, then 247 and 247; 0 and 0 become 1 and 1.
void CTelvaneDlg::NormaliseAddressRange()
{
    DWORD &lo = m_settings.m_dwMinAddr;
    DWORD &hi = m_settings.m_dwMaxAddr;
    lo = std::clamp<DWORD>(lo, kMinModbusAddr, kMaxModbusAddr);
    hi = std::clamp<DWORD>(hi, kMinModbusAddr, kMaxModbusAddr);
    if (lo > hi)
        hi = lo;
}

// With true, it always reads the combo selections and the file path, and reads the settings only
// when no worker runs. With false, it writes the selections, settings, file path and status text
// back into the controls.
void CTelvaneDlg::DoDataExchange(bool bSave)
{
    CTelvaneSettings &s = m_settings;
    if (bSave) {
        m_nPortSel = comboGetCurSel(IDC_PORT);
        m_nBaudSel = comboGetCurSel(IDC_BAUD);
        m_nDeviceSel = comboGetCurSel(IDC_DEVICE);
        m_nFileSel = comboGetCurSel(IDC_FILE);
        m_strSelectFile = text(IDC_SELECT_FILE);
        // A worker reads the settings while it runs; their controls are disabled then.
        if (IsWorkerRunning())
            return;
        // Text that is no unsigned number (an emptied field) keeps the value it replaced.
        for (const LineField &f : kLineFields) {
            getUInt(f.id, &(s.*f.value));
            // The value is then cut to the field's limit, so an oversized number is saved as the
            // limit.
            s.*f.value = std::min(s.*f.value, f.limit);
        }
        // The address fields are read and then normalised, so typing a minimum above the maximum
        // raises the maximum to match.
        getUInt(IDC_MIN_ADDR, &s.m_dwMinAddr);
        getUInt(IDC_MAX_ADDR, &s.m_dwMaxAddr);
        NormaliseAddressRange();
        s.m_bUniqueNames = isChecked(IDC_UNIQUE_FILE_NAME);
        // The download mode is the checked button's offset from IDC_NEW_DATA, so IDC_NEW_DATA
        // itself gives 0. A return of 0 keeps the saved mode. The load branch checks IDC_NEW_DATA
        // plus the mode, so both directions rely on the buttons lying in one id range in this
        // order.
        if (int mode = checkedRadioButton(IDC_NEW_DATA, IDC_TIME_INTERVAL))
            s.m_dwDownloadMode = DWORD(mode - IDC_NEW_DATA);
        return;
    }
    comboSetCurSel(IDC_PORT, m_nPortSel);
    comboSetCurSel(IDC_BAUD, m_nBaudSel);
    comboSetCurSel(IDC_DEVICE, m_nDeviceSel);
    comboSetCurSel(IDC_FILE, m_nFileSel);
    for (const LineField &f : kLineFields)
        setUInt(f.id, s.*f.value);
    setUInt(IDC_MIN_ADDR, s.m_dwMinAddr);
    setUInt(IDC_MAX_ADDR, s.m_dwMaxAddr);
    setCheck(IDC_UNIQUE_FILE_NAME, s.m_bUniqueNames);
    checkRadioButton(IDC_NEW_DATA, IDC_TIME_INTERVAL, IDC_NEW_DATA + int(s.m_dwDownloadMode));
    setText(IDC_SELECT_FILE, m_strSelectFile);
    setText(IDC_STATUS, GetStatusText());
}

// Lists each COM port as "COM n" and the IrDA code as "IrDA", with the port number as item data.
// The first item matching the saved port is selected. Without a match, the IrDA item is preferred,
// else the last COM port, and the saved port is changed to it. With no ports the combo is disabled
// and the selection is -1.
void CTelvaneDlg::FillPortList()
{
    UINT count = 0;
    std::unique_ptr<INT[]> ports;
    GetSerialPortList(&count, &ports);
    comboResetContent(IDC_PORT);
    int selected = -1, irda = -1, lastCom = -1;
    for (UINT i = 0; i < count; ++i) {
        int index;
        DWORD data;
        if (ports[i] == kIrDAPortCode) {
            data = kIrDAPortNum;
            index = comboAddString(IDC_PORT, "IrDA", data);
            irda = index;
        } else {
            data = DWORD(ports[i]);
            index = comboAddString(IDC_PORT, "COM " + std::to_string(ports[i]), data);
            lastCom = index;
        }
        if (selected < 0 && data == m_settings.m_dwPortNum)
            selected = index;
    }
    if (count == 0) {
        enable(IDC_PORT, false);
    } else if (selected < 0) {
        selected = irda >= 0 ? irda : lastCom;
        m_settings.m_dwPortNum = DWORD(comboGetItemData(IDC_PORT, selected));
    }
    m_nPortSel = selected;
    comboSetCurSel(IDC_PORT, selected);
}

// Items are added in table order with their table index as data, so a combo index is also the
// kBaudTable index that OnBaudChanged uses. A saved rate not in the table leaves the selection at
// -1.
void CTelvaneDlg::FillBaudList()
{
    comboResetContent(IDC_BAUD);
    m_nBaudSel = -1;
    for (DWORD i = 0; i < kBaudCount; ++i) {
        int index = comboAddString(IDC_BAUD, std::to_string(kBaudTable[i]), i);
        if (m_nBaudSel < 0 && kBaudTable[i] == m_settings.m_dwBaud)
            m_nBaudSel = index;
    }
    comboSetCurSel(IDC_BAUD, m_nBaudSel);
}

// Every call also resets the progress bar to 0 within 0..100. The baud combo is never enabled
// here; for IrDA it is forced off.
void CTelvaneDlg::EnableControls(bool bEnable)
{
    progressSetRange(IDC_PROGRESS, 0, 100);
    progressSetPos(IDC_PROGRESS, 0);
    for (int id : {IDC_READ_FILE_DATA, IDC_UNIQUE_FILE_NAME, IDC_NEW_DATA, IDC_ALL_DATA,
                   IDC_TIME_INTERVAL, IDC_FILE, IDC_DEVICE})
        enable(id, bEnable);
    if (m_settings.m_dwPortNum == kIrDAPortNum)
        enable(IDC_BAUD, false);
    enable(IDOK, bEnable);
    enableSystemClose(bEnable);
}

// Drops all discovered devices and both selections, then pushes the empty state to the controls;
// callers that need OK or flash setup turn them back on.
void CTelvaneDlg::ResetDeviceList(bool bEnable)
{
    EnableControls(bEnable);
    enable(IDC_FLASH_SETUP, bEnable);
    comboResetContent(IDC_DEVICE);
    m_devices.clear();
    m_nDeviceSel = -1;
    m_nFileSel = -1;
    DoDataExchange(false);
}

// The new selection is read first, then every previously found device is dropped. The port is
// taken from the item data, and the baud combo is enabled only for a non-IrDA port; with no
// selection the saved port is kept and flash setup stays off.
void CTelvaneDlg::OnPortChanged()
{
    DoDataExchange(true);
    ResetDeviceList(false);
    enable(IDOK, true);
    enableSystemClose(true);
    if (m_nPortSel >= 0) {
        m_settings.m_dwPortNum = DWORD(comboGetItemData(IDC_PORT, m_nPortSel));
        enable(IDC_BAUD, m_settings.m_dwPortNum != kIrDAPortNum);
        enable(IDC_FLASH_SETUP, true);
    }
}

// The index is checked against kBaudCount before the table is read; both the index and the rate
// are saved, and a selection of -1 changes nothing.
void CTelvaneDlg::OnBaudChanged()
{
    DoDataExchange(true);
    if (m_nBaudSel >= 0 && DWORD(m_nBaudSel) < kBaudCount) {
        m_settings.m_dwBaudIndex = DWORD(m_nBaudSel);
        m_settings.m_dwBaud = kBaudTable[m_nBaudSel];
    }
}

// Each device gets at most one entry, named by the first instrument entry with the same
// manufacturer and instrument ids; devices without a match are logged but not listed. Item data is
// the index in m_devices, so combo and device indices can differ: if devices 0 and 2 match, items
// 0 and 1 hold 0 and 2.
void CTelvaneDlg::FillDeviceList()
{
    m_log.AppendText("Telvane - loading device window, #devices:")
        .AppendInt(int(m_devices.size()))
        .EndEntry(kLogFlush);
    m_log.AppendText("Telvane - loading device window, #InstRecs:")
        .AppendInt(int(m_instrumentIds.size()))
        .EndEntry(kLogFlush);
    int first = -1;
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        const DeviceRecord &d = m_devices[i];
        m_log.AppendText("Entry: ")
            .AppendInt(int(i))
            .AppendText("Device Mfg Id:")
            .AppendInt(d.m_slaveIdInfo.m_usMfgId)
            .AppendText("Inst Id:")
            .AppendInt(d.m_slaveIdInfo.m_usInstId)
            .AppendText("Name:")
            .AppendString(d.m_strName)
            .EndEntry(kLogFlush);
        for (const InstrumentIdEntry &e : m_instrumentIds) {
            if (e.m_nMfgId != d.m_slaveIdInfo.m_usMfgId ||
                e.m_nInstId != d.m_slaveIdInfo.m_usInstId)
                continue;
            m_log.AppendText("Telvane - Device loaded Type:")
                .AppendString(e.m_strName)
                .AppendText("MdgId:")
                .AppendInt(e.m_nMfgId)
                .AppendText("InstId:")
                .AppendInt(e.m_nInstId)
                .EndEntry(kLogFlush);
            int index = comboAddString(IDC_DEVICE, e.m_strName, std::intptr_t(i));
            if (first < 0)
                first = index;
            break;
        }
    }
    // The first added entry is selected, and OnDeviceChanged fills the details and the file list;
    // with no entry only a warning is shown.
    if (comboGetCount(IDC_DEVICE) > 0) {
        m_nDeviceSel = first;
        enable(IDC_DEVICE, true);
        enable(IDC_FLASH_SETUP, true);
        DoDataExchange(false);
        OnDeviceChanged();
    } else {
        messageBox("No devices were discovered", MB_OK | MB_ICONWARNING);
    }
}

// Maps the combo selection through its item data to m_devices, checking both indices. The device
// is copied even when no instrument entry matches, but m_currentInstrument and the set-serial
// button change only on a match, and only a match returns true.
bool CTelvaneDlg::SelectCurrentDevice()
{
    if (m_nDeviceSel < 0 || m_nDeviceSel >= comboGetCount(IDC_DEVICE))
        return false;
    std::intptr_t index = comboGetItemData(IDC_DEVICE, m_nDeviceSel);
    if (index < 0 || std::size_t(index) >= m_devices.size())
        return false;
    m_currentDevice = m_devices[std::size_t(index)];
    const SlaveIdInfo &id = m_currentDevice.m_slaveIdInfo;
    for (const InstrumentIdEntry &e : m_instrumentIds) {
        if (e.m_nMfgId == id.m_usMfgId && e.m_nInstId == id.m_usInstId) {
            m_currentInstrument = e;
            ApplySetSerialRule();
            return true;
        }
    }
    return false;
}

// Uses the same two checks as the device lookup, with item data indexing m_logFiles.
bool CTelvaneDlg::SelectCurrentFile()
{
    if (m_nFileSel < 0 || m_nFileSel >= comboGetCount(IDC_FILE))
        return false;
    std::intptr_t index = comboGetItemData(IDC_FILE, m_nFileSel);
    if (index < 0 || std::size_t(index) >= m_logFiles.size())
        return false;
    m_currentFile = m_logFiles[std::size_t(index)];
    return true;
}

// Device fields are cleared and file controls disabled, and this is shown before the lookup, so a
// failed lookup leaves empty fields instead of the previous device's values.
void CTelvaneDlg::OnDeviceChanged()
{
    DoDataExchange(true);
    comboResetContent(IDC_FILE);
    m_nFileSel = -1;
    for (int id : {IDC_MB_ADDR, IDC_NAME, IDC_SERIAL_NUMBER, IDC_VERSION})
        setText(id, "");
    progressSetPos(IDC_PROGRESS, 0);
    for (int id : {IDC_FILE, IDC_READ_FILE_DATA, IDC_WRITE_FILE_DATA, IDC_NEW_DATA, IDC_ALL_DATA,
                   IDC_TIME_INTERVAL, IDC_UNIQUE_FILE_NAME})
        enable(id, false);
    DoDataExchange(false);
    if (!SelectCurrentDevice())
        return;
    const DeviceRecord &d = m_currentDevice;
    setText(IDC_VERSION, GetSoftwareVersionText(d.m_slaveIdInfo));
    setText(IDC_MB_ADDR, std::to_string(d.m_slaveIdInfo.m_usDevAddr));
    setText(IDC_NAME, d.m_strName.empty() ? "Not Available" : d.m_strName);
    setText(IDC_SERIAL_NUMBER, d.m_strSerialNum.empty() ? "Not Available" : d.m_strSerialNum);
    // The files offered are the log-file entries with this device's ids, each with its m_logFiles
    // index as data. Write stays off here; OnFileChanged decides it for the first file.
    for (std::size_t i = 0; i < m_logFiles.size(); ++i) {
        const LogFileEntry &f = m_logFiles[i];
        if (f.m_nMfgId == d.m_slaveIdInfo.m_usMfgId && f.m_nInstId == d.m_slaveIdInfo.m_usInstId)
            comboAddString(IDC_FILE, f.m_strName, std::intptr_t(i));
    }
    if (comboGetCount(IDC_FILE) > 0) {
        m_nFileSel = 0;
        enable(IDC_FILE, true);
        enable(IDC_READ_FILE_DATA, true);
        enable(IDC_WRITE_FILE_DATA, false);
        DoDataExchange(false);
        OnFileChanged();
    }
}

void CTelvaneDlg::OnFileChanged()
{
    DoDataExchange(true);
    for (int id :
         {IDC_NEW_DATA, IDC_ALL_DATA, IDC_TIME_INTERVAL, IDC_UNIQUE_FILE_NAME, IDC_WRITE_FILE_DATA})
        enable(id, false);
    DoDataExchange(false);
    if (!SelectCurrentFile())
        return;
    // Files 2 and 3 get the download options, the unique-name box and read. File 8 gets write,
    // plus read only in system configuration mode. Any other file gets read only in that mode.
    switch (m_currentFile.m_nFileNum) {
    case kLogFileA:
    case kLogFileB:
        for (int id : {IDC_NEW_DATA, IDC_ALL_DATA, IDC_TIME_INTERVAL, IDC_UNIQUE_FILE_NAME,
                       IDC_READ_FILE_DATA})
            enable(id, true);
        break;
    case kWritableFile:
        enable(IDC_WRITE_FILE_DATA, true);
        enable(IDC_READ_FILE_DATA, m_bSystemConfigMode);
        break;
    default:
        enable(IDC_READ_FILE_DATA, m_bSystemConfigMode);
        break;
    }
    DoDataExchange(false);
}

// Shown only in system configuration mode, with flash mode exactly kModeOn, for the RZ500 ids. It
// is reapplied when the device, the flash mode or the options change.
void CTelvaneDlg::ApplySetSerialRule()
{
    show(IDC_SET_SERIAL, m_bSystemConfigMode && m_settings.m_dwFlashMode == kModeOn &&
                             m_currentInstrument.m_nMfgId == kRz500MfgId &&
                             m_currentInstrument.m_nInstId == kRz500InstId);
}

void CTelvaneDlg::ApplyFlashMode()
{
    // Any nonzero flash mode counts as on for the menu check mark and the flash setup button.
    bool on = m_settings.m_dwFlashMode != 0;
    checkMenuItem(ID_FLASH_DEVICE, on);
    show(IDC_FLASH_SETUP, on);
    ApplySetSerialRule();
}

void CTelvaneDlg::OnToggleFlashMode()
{
    // Any nonzero value becomes 0, and 0 becomes kModeOn; the discovery toggle below works the
    // same way.
    m_settings.m_dwFlashMode = m_settings.m_dwFlashMode == 0 ? kModeOn : 0;
    ApplyFlashMode();
}

void CTelvaneDlg::ApplyDiscoveryMode()
{
    bool network = m_settings.m_dwNetworkDiscovery != 0;
    checkMenuItem(ID_NETWORK_DISCOVERY, network);
    checkMenuItem(ID_SERVICE_PORT_DISCOVERY, !network);
    for (int id : kNetworkControls)
        show(id, network);
    for (int id : kServiceControls)
        show(id, !network);
}

void CTelvaneDlg::OnToggleDiscoveryMode()
{
    m_settings.m_dwNetworkDiscovery = m_settings.m_dwNetworkDiscovery == 0 ? kModeOn : 0;
    ApplyDiscoveryMode();
}

// Steps the minimum by the spin's delta, never below 1. Stepping past the maximum raises the
// maximum by one, capped at 247, and sets the minimum to it: 10..10 with +1 becomes 11..11, and
// 247..247 stays.
void CTelvaneDlg::OnMinAddrSpin(int delta)
{
    DoDataExchange(true);
    CTelvaneSettings &s = m_settings;
    int wanted = std::max(delta + int(s.m_dwMinAddr), kMinModbusAddr);
    if (wanted > int(s.m_dwMaxAddr)) {
        s.m_dwMaxAddr = std::min<DWORD>(s.m_dwMaxAddr + 1, kMaxModbusAddr);
        spinSetPos(IDC_MAX_ADDR_SPIN, int(s.m_dwMaxAddr));
        s.m_dwMinAddr = s.m_dwMaxAddr;
    } else {
        s.m_dwMinAddr = DWORD(wanted);
    }
    DoDataExchange(false);
}

// Mirrors the minimum spin: the maximum steps by delta, capped at 247, and going below the minimum
// lowers the minimum by one, not below 1, with the maximum following. For example, 10..10 with -1
// gives 9..9, and 1..1 stays.
void CTelvaneDlg::OnMaxAddrSpin(int delta)
{
    DoDataExchange(true);
    CTelvaneSettings &s = m_settings;
    int wanted = delta + int(s.m_dwMaxAddr);
    if (wanted < int(s.m_dwMinAddr)) {
        s.m_dwMinAddr = std::max<DWORD>(s.m_dwMinAddr - 1, kMinModbusAddr);
        spinSetPos(IDC_MIN_ADDR_SPIN, int(s.m_dwMinAddr));
        s.m_dwMaxAddr = s.m_dwMinAddr;
    } else {
        s.m_dwMaxAddr = DWORD(std::min(wanted, kMaxModbusAddr));
    }
    DoDataExchange(false);
}

void CTelvaneDlg::OnAddrKillFocus()
{
    // The fields show the range that leaving them took, as the spins do.
    DoDataExchange(true);
    // DoDataExchange(true) has already clamped and ordered the range, so writing it back shows the
    // corrected values and moves the spins to match.
    setUInt(IDC_MIN_ADDR, m_settings.m_dwMinAddr);
    setUInt(IDC_MAX_ADDR, m_settings.m_dwMaxAddr);
    spinSetPos(IDC_MIN_ADDR_SPIN, int(m_settings.m_dwMinAddr));
    spinSetPos(IDC_MAX_ADDR_SPIN, int(m_settings.m_dwMaxAddr));
}

void CTelvaneDlg::OnCommEditChange()
{
    // While the user types, an empty or partial number stays as typed; one above its
    // limit shows the limit at once. The value is taken when used or when the field is
    // left.
    for (const LineField &f : kLineFields) {
        UINT typed = 0;
        // getUInt fails on an empty or non-numeric field, which is left as typed; only a number
        // over the limit is replaced, and the setting takes the limit at once.
        if (getUInt(f.id, &typed) && typed > f.limit) {
            m_settings.*f.value = f.limit;
            setUInt(f.id, f.limit);
        }
    }
}

// Only the field being left is taken. Its text replaces the setting if it is a number, and the
// result is cut to the limit and written back, so an emptied field shows the previous value again.
void CTelvaneDlg::OnCommKillFocus(int id)
{
    for (const LineField &f : kLineFields) {
        if (f.id != id)
            continue;
        DWORD &value = m_settings.*f.value;
        getUInt(id, &value);
        value = std::min(value, f.limit);
        setUInt(id, value);
    }
}

void CTelvaneDlg::OnOpenFile()
{
    DoDataExchange(true);
    CFileDialogRunner runner(true, "", m_strSelectFile, OFN_HIDEREADONLY, "Any File (*.*)|*.*||",
                             "Open Log File", &prompter());
    if (!runner.DoModal())
        return;
    m_strSelectFile = runner.GetPathName();
    DoDataExchange(false);
    // A data log ("fLg") is shown with its own driver file, its ".drv" partner when
    // there is one; "Refresh" shows it again with the same. The extension comes from
    // the file name, not from a dot in a folder name.
    std::string ext = GetFileExtension(GetFilePart(m_strSelectFile));
    // The compare ignores case, so FLG and flg count too. The partner is the whole name plus .drv,
    // so run.fLg looks for run.fLg.drv.
    bool dataLog = strcasecmp(ext.c_str(), "fLg") == 0;
    std::string partner = m_strSelectFile + ".drv";
    // Any other file, or a data log without a partner, is shown without a driver, and the empty
    // driver path is kept for Refresh.
    m_strViewDriverPath = dataLog && PathExists(partner) ? partner : std::string();
    ShowFile(m_strSelectFile, m_strViewDriverPath);
}

// Shows the current path again with the driver chosen when it was opened; a path that fails
// IsValidPath is skipped.
void CTelvaneDlg::OnRefresh()
{
    DoDataExchange(true);
    if (IsValidPath(m_strSelectFile))
        ShowFile(m_strSelectFile, m_strViewDriverPath);
    DoDataExchange(false);
}

void CTelvaneDlg::ShowFile(const std::string &path, const std::string &driverPath)
{
    if (!m_pFileViewer)
        return;
    // A converted file is no device file any more: converting it again would cut
    // the user's data.
    bool fresh = !m_strFreshDownload.empty() && path == m_strFreshDownload;
    // Clearing it means only the first showing of a fresh download counts as fresh; later
    // showings, Refresh included, pass false.
    if (fresh)
        m_strFreshDownload.clear();
    m_pFileViewer->ShowFile(path, driverPath, fresh);
}

void CTelvaneDlg::OnAbout()
{
    CAboutDlg about(&prompter());
    about.doModal(widget());
}

void CTelvaneDlg::OnHelp()
{
    ShowHtmlHelp();
}

void CTelvaneDlg::ShowHtmlHelp()
{
    // m_nHelpAvailable caches the check: below 0 means not yet checked, 0 absent, 1 present. The
    // registry is asked once per dialog, and with no entry the request does nothing.
    if (m_nHelpAvailable < 0) {
        // Its presence is enough; the key need not be writable.
        CRegKey key;
        std::string classKey = std::string("CLSID\\") + kHtmlHelpClsid;
        m_nHelpAvailable =
            key.Open(HKEY_CLASSES_ROOT, classKey.c_str(), KEY_READ) == ERROR_SUCCESS ? 1 : 0;
    }
    if (!m_nHelpAvailable)
        return;
    std::string helpFile = m_strHelpDir + "Telvane.chm";
    std::string page = htmlHelpPage(helpFile);
    // The page is captured by value because failed may run from the ended callback after this
    // method has returned.
    auto failed = [this, page] { ShowError("Unable to show the help file " + page); };
    // The viewer's launcher may fail after the dialog has gone.
    QPointer<QDialog> alive(widget());
    // Failure is reported either at once, when the launch call returns false, or later through
    // ended with shown false; alive becomes null once the dialog widget is destroyed, which stops
    // the later report.
    auto ended = [alive, failed](bool shown) {
        if (alive && !shown)
            failed();
    };
    if (!htmlHelpDisplayTopic(helpFile, ended))
        failed();
}

// The options dialog gets the four serial settings, the current mode and the stored password as
// loaded now; nothing changes unless it returns IDOK. The mode may have changed, so the set-serial
// rule is reapplied.
void CTelvaneDlg::OnOptions()
{
    CTelvaneSettings &s = m_settings;
    CCommOptionsDlg options(&prompter(), s.m_dwStopBits, s.m_dwParity, s.m_dwDataBits,
                            s.m_dwMsgFormat, m_bSystemConfigMode, LoadSystemPassword());
    if (options.doModal(widget()) != IDOK)
        return;
    s.m_dwStopBits = options.m_dwStopBits;
    s.m_dwParity = options.m_dwParity;
    s.m_dwDataBits = options.m_dwDataBits;
    s.m_dwMsgFormat = options.m_dwMsgFormat;
    m_bSystemConfigMode = options.m_bSystemMode;
    ApplySetSerialRule();
}

// The event log dialog may switch to another logger; m_log is then disconnected and reconnected
// with the same line settings as at start.
void CTelvaneDlg::OnEventLog()
{
    m_eventLog.doModal(widget());
    // A newly opened log takes the dialog's own entries from now on.
    if (m_eventLog.GetLoggerId() != m_ulLoggerId) {
        m_ulLoggerId = m_eventLog.GetLoggerId();
        m_log.Disconnect();
        m_log.Connect(m_ulLoggerId);
        m_log.SetSingleLineMode(true);
        m_log.SetUseFormattedMessage(true);
    }
}

void CTelvaneDlg::OnFlashSetup()
{
    m_flash.OnFlashSetup();
}

// These thread bodies only forward to m_flash with the flash type or file job.
void CTelvaneDlg::ControllerFlashThreadProc()
{
    m_flash.ComponentFlash(kFlashTypeController);
}

void CTelvaneDlg::InstrumentFlashThreadProc()
{
    m_flash.ComponentFlash(kFlashTypeInstrument);
}

void CTelvaneDlg::ModbusFlashThreadProc()
{
    m_flash.ModbusFlashFiles();
}

// Every error is both shown in a box and written to the log.
void CTelvaneDlg::ShowError(const std::string &text)
{
    messageBox(text, MB_OK | MB_ICONERROR);
    LogText(text);
}

void CTelvaneDlg::LogText(const std::string &text)
{
    if (text.empty())
        return;
    // The append and the end of the entry happen under m_logMutex, so entries from other holders
    // of the lock do not interleave.
    std::lock_guard lock(m_logMutex);
    m_log.AppendString(text).EndEntry(kLogFlush);
}

// Controls are read before saving, so values still being typed are kept; Cancel saves the same
// way, and only the result code differs.
void CTelvaneDlg::onOK()
{
    DoDataExchange(true);
    SaveSettings();
    endDialog(IDOK);
}

void CTelvaneDlg::onCancel()
{
    DoDataExchange(true);
    SaveSettings();
    endDialog(IDCANCEL);
}

// m_bWindowGone is set before OnStop runs; the log client then disconnects before the event log
// shuts down.
void CTelvaneDlg::Shutdown()
{
    m_bWindowGone = true;
    OnStop();
    m_log.Disconnect();
    m_eventLog.Shutdown();
}

// Buttons and menu items share this switch; unknown ids are ignored.
void CTelvaneDlg::onCommand(int id)
{
    switch (id) {
    case IDC_AUTO_DISCOVER:
        OnAutoDiscover();
        break;
    case IDC_START_DISCOVERY:
        OnStartDiscovery();
        break;
    case IDC_STOP:
        OnStop();
        break;
    case IDC_READ_FILE_DATA:
        OnReadFileData();
        break;
    case IDC_WRITE_FILE_DATA:
        OnWriteFileData();
        break;
    case IDC_FLASH_SETUP:
        OnFlashSetup();
        break;
    case IDC_SET_SERIAL:
        OnSetSerialNumber();
        break;
    case IDC_OPEN_FILE:
        OnOpenFile();
        break;
    case IDC_REFRESH:
        OnRefresh();
        break;
    case IDC_HELP:
    // The help button and the help menu item run the same handler.
    case ID_HELP_FINDER:
        OnHelp();
        break;
    case ID_FLASH_DEVICE:
        OnToggleFlashMode();
        break;
    // Both discovery menu items toggle, so picking the one already checked also switches the mode.
    case ID_NETWORK_DISCOVERY:
    case ID_SERVICE_PORT_DISCOVERY:
        OnToggleDiscoveryMode();
        break;
    case ID_EVENT_LOG:
        OnEventLog();
        break;
    case ID_OPTIONS:
        OnOptions();
        break;
    case ID_APP_ABOUT:
        OnAbout();
        break;
    // Exit goes through onCancel, which saves the settings before closing.
    case ID_APP_EXIT:
        onCancel();
        break;
    default:
        break;
    }
}

// Selection changes go to the four combos, and leaving an address field normalises the range. The
// three communication fields react to typing and to losing focus; other notifications are ignored.
void CTelvaneDlg::onNotify(int id, Notify code)
{
    if (code == Notify::SelChange) {
        switch (id) {
        case IDC_PORT:
            OnPortChanged();
            break;
        case IDC_BAUD:
            OnBaudChanged();
            break;
        case IDC_DEVICE:
            OnDeviceChanged();
            break;
        case IDC_FILE:
            OnFileChanged();
            break;
        default:
            break;
        }
    } else if (code == Notify::KillFocus && (id == IDC_MIN_ADDR || id == IDC_MAX_ADDR)) {
        OnAddrKillFocus();
    } else if (id == IDC_READ_TIMEOUT || id == IDC_WRITE_TIMEOUT || id == IDC_RETRIES) {
        if (code == Notify::EditChange)
            OnCommEditChange();
        else if (code == Notify::KillFocus)
            OnCommKillFocus(id);
    }
}

void CTelvaneDlg::onTimer(int timerId)
{
    OnTimer(timerId);
}

bool CTelvaneDlg::onSpinDelta(int id, int delta)
{
    if (id == IDC_MIN_ADDR_SPIN)
        OnMinAddrSpin(delta);
    else if (id == IDC_MAX_ADDR_SPIN)
        OnMaxAddrSpin(delta);
    // Reports true for every id, including ones not handled above.
    return true;
}
