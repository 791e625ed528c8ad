/*
 * Runs the flash set-up for the main dialog and holds the worker bodies it launches. OnFlashSetup
 * logs the start and reads the dialog's fields. It decides a flash type, refuses IrDA for
 * non-Modbus types and checks baud and version. It then resets progress, shows the preparation
 * pages and the file chooser, and starts either a component flash through the RZ500 flash object
 * or a Modbus flash over the dialog's Modbus link. Each start enters the dialog's busy state and
 * hands a CTelvaneDlg thread procedure to StartWorker. ComponentFlash and ModbusFlashFiles read
 * the selection kept in m_sel and the arguments kept in members.
 */
#include "FlashWizard.h"

#include <QDialog>

#include <cstdio>

#include "FileDialogRunner.h"
#include "FlashDefaults.h"
#include "FlashPageDlg.h"
#include "PathUtils.h"
#include "TelvaneDlg.h"
#include "TelvaneResources.h"

using namespace telvane::ui;

namespace {

constexpr USHORT kVarnMfgId = 0;
constexpr USHORT kRz500InstId = 15;
constexpr USHORT k6093KInstId = 13;
constexpr USHORT kPW415KInstId = 14;
// From this version on a 6093K or PW415K takes its firmware by Modbus file writes.
constexpr float kInstrumentModbusVersion = 2.0f;
constexpr DWORD kFlashBaud = 57600;
// Register read by RereadDeviceInfo; its value is the version in hundredths.
constexpr USHORT kRegSoftwareVersion = 49924;

// One file a Modbus flash may write. The member pointers pick its tick box and path in
// FlashSelection, and fileNum is passed to WriteFileFromDisk. The three texts are the missing-file
// message, the status line and the failure format, which takes one %s.
struct ModbusFlashFile {
    bool FlashSelection::*flag;
    std::string FlashSelection::*path;
    USHORT fileNum;
    const char *missing, *status, *failure;
};
// In the order they are written.
const ModbusFlashFile kModbusFiles[] = {
    {&FlashSelection::m_bDriver, &FlashSelection::m_strDriverPath, 1, "Driver file not found",
     "Downloading Device Driver...", "Failed to write driver file: %s"},
    {&FlashSelection::m_bBoot, &FlashSelection::m_strBootPath, 5, "Boot file not found",
     "Downloading Boot File...", "Failed to write the boot file: %s"},
    {&FlashSelection::m_bApp, &FlashSelection::m_strAppPath, 4, "Application file not found",
     "Downloading Application Code...", "Failed to write application file: %s"},
};
// These references index kModbusFiles by position, so the array must stay in driver, boot,
// application order.
const ModbusFlashFile &kDriverFile = kModbusFiles[0];
const ModbusFlashFile &kBootFile = kModbusFiles[1];
const ModbusFlashFile &kAppFile = kModbusFiles[2];

// Per kind of component flash: the selection flag that must be ticked, the status shown while
// flashing, the closing page and the baud reminder shown after success.
struct ComponentFlashKind {
    bool FlashSelection::*flag;
    const char *status;
    int closingPage;
    const char *baudReminder;
};
const ComponentFlashKind kController = {
    &FlashSelection::m_bBoot, "Downloading Rz500 Flash...", IDD_RZ500_NORMAL_MODE,
    "If you are not flashing another Rz500, be sure to restore the baud rate to 115200."};
const ComponentFlashKind kInstrument = {
    &FlashSelection::m_bApp, "Downloading 6093K Flash...", IDD_6093K_STEP5,
    "If you are not flashing another 6093K, be sure to restore the baud rate to 115200."};

struct MinimumEntry {
    USHORT mfg, inst;
    MinimumVersion min;
};

// An entry with a null model is skipped by FindMinimumVersion, so manufacturer 1, instrument 104
// gets no minimum, just like an unlisted pair.
const MinimumEntry kMinimums[] = {
    {0, 12, {"Brevik", 1.02f}},       {1, 101, {"Brightline Plus", 1.03f}},
    {1, 102, {"Quellmar", 2.03f}},    {1, 103, {"Quellmar", 2.03f}},
    {1, 105, {"Quellmar", 2.03f}},    {1, 104, {nullptr, 0.0f}},
    {1, 106, {"Ocular Plus", 1.03f}}, {4, 10, {"5112S", 1.03f}},
    {4, 11, {"8846S", 1.04f}},
};

// Only a 6093K or PW415K reporting below 2.0 counts; one at exactly 2.0 is flashed over Modbus.
bool IsOldInstrument(const SlaveIdInfo &id)
{
    return id.m_usMfgId == kVarnMfgId &&
           (id.m_usInstId == k6093KInstId || id.m_usInstId == kPW415KInstId) &&
           id.m_fInstrumentSoftwareVer < kInstrumentModbusVersion;
}

bool IsController(const SlaveIdInfo &id)
{
    return id.m_usMfgId == kVarnMfgId && id.m_usInstId == kRz500InstId;
}

} // namespace

// The controller test comes first; everything else, including a 6093K at 2.0 or above, is a Modbus
// flash.
int FlashDeviceType(const SlaveIdInfo &id)
{
    if (IsController(id))
        return kFlashTypeController;
    if (IsOldInstrument(id))
        return kFlashTypeInstrument;
    return kFlashTypeModbus;
}

std::optional<MinimumVersion> FindMinimumVersion(USHORT usMfgId, USHORT usInstId)
{
    for (const MinimumEntry &e : kMinimums)
        if (e.mfg == usMfgId && e.inst == usInstId && e.min.model)
            return e.min;
    return std::nullopt;
}

CFlashWizard::CFlashWizard(CTelvaneDlg &dlg)
    : m_createFlash([](IFlashRZ500 **pp) {
          return CoCreateInstance(CLSID_CoFlashRZ500, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFlashRZ500, reinterpret_cast<void **>(pp));
      }),
      m_dlg(dlg)
{
}

void CFlashWizard::OnFlashSetup()
{
    m_dlg.m_log.AppendString(m_dlg.text(IDC_NAME))
        .AppendText("- Starting flash\n")
        .EndEntry(kLogFlush);
    m_dlg.DoDataExchange(true);

    std::optional<int> type = DecideFlashType();
    if (!type)
        return;
    // IrDA is refused only for the component flashes; a Modbus flash may go ahead over it.
    if (*type != kFlashTypeModbus && m_dlg.m_settings.m_dwPortNum == kIrDAPortNum) {
        m_dlg.messageBox("Flash Download failed: Cannot Flash rz500 using IrDA communications.",
                         MB_OK | MB_ICONERROR);
        return;
    }
    // CheckFlashPrerequisites returns true when the set-up is to stop.
    if (CheckFlashPrerequisites())
        return;

    // Progress is zeroed only after all checks have passed, before any page is shown.
    m_dlg.progressSetPos(IDC_PROGRESS, 0);
    m_dlg.m_fPercent = 0.0f;
    m_dlg.m_uiFileSize = 0;
    m_dlg.m_uiBytesXfered = 0;
    m_dlg.DoDataExchange(false);

    if (!ShowPreparationPages(*type))
        return;
    if (!ChooseFlashFiles(*type))
        return;
    m_dlg.widget()->repaint();
    if (*type == kFlashTypeModbus)
        StartModbusFlash();
    else
        StartComponentFlash(*type);
}

std::optional<int> CFlashWizard::DecideFlashType()
{
    // With a device selected, its identity decides; otherwise the user picks in "Device to Flash".
    if (m_dlg.SelectCurrentDevice())
        return FlashDeviceType(m_dlg.m_currentDevice.m_slaveIdInfo);
    CFlashDefaults defaults(&m_dlg.prompter());
    if (defaults.doModal(m_dlg.widget()) != IDOK)
        return std::nullopt;
    switch (defaults.GetResult()) {
    case kFlashTypeController:
        return kFlashTypeController;
    case kFlashTypeInstrument:
    // A PW415K choice is flashed the same way as a 6093K.
    case kFlashTypePW415K:
        return kFlashTypeInstrument;
    default:
        return std::nullopt;
    }
}

bool CFlashWizard::CheckFlashPrerequisites()
{
    const SlaveIdInfo &id = m_dlg.m_currentDevice.m_slaveIdInfo;
    // The baud warning only fires for an old instrument, a controller or no selection at all; a
    // selected Modbus device at another baud passes.
    if (m_dlg.m_settings.m_dwBaud != kFlashBaud) {
        const char *text = nullptr;
        if (IsOldInstrument(id))
            text = "To flash the 6093K, set the baud rate to 57600";
        else if (IsController(id))
            text = "To flash the rz500, set the baud rate to 57600";
        else if (m_dlg.m_nDeviceSel < 0)
            text = "To flash the rz500/6093K/PW415rz, set the baud rate to 57600";
        if (text) {
            m_dlg.messageBox(text, MB_OK | MB_ICONWARNING);
            return true;
        }
    }
    // A model with no table entry skips the version check and both confirmations.
    std::optional<MinimumVersion> min = FindMinimumVersion(id.m_usMfgId, id.m_usInstId);
    if (!min)
        return false;
    float version = id.m_fInstrumentSoftwareVer;
    if (id.m_usMfgId == kVarnMfgId)
        CTelvaneDlg::GetSoftwareVersionText(id, &version);
    // Only a version below the minimum, or an unreported one the user accepted, leads to the two
    // confirmations; a version at or above the minimum goes straight on.
    if (!WarnIfBelowMinimumVersion(version, min->version, min->model))
        return false;
    if (m_dlg.messageBox("Downloading code risks irreversible corruption or damage to this "
                         "device\nContinue?",
                         MB_OKCANCEL | MB_ICONWARNING) != IDOK)
        return true;
    // Both boxes must get OK; cancelling either one stops the set-up.
    return m_dlg.messageBox("Are you sure?", MB_OKCANCEL | MB_ICONWARNING) != IDOK;
}

bool CFlashWizard::WarnIfBelowMinimumVersion(float fVersion, float fMinimum, const char *model)
{
    // Zero means no version was reported. A reported 1.01 against a minimum of 1.02 returns true
    // without a prompt.
    if (fVersion != 0.0f)
        return fVersion < fMinimum;
    char text[256];
    std::snprintf(text, sizeof text,
                  "Don't update with Telvane if the software version\nshown for this %s in the "
                  "Rz500 is < %f",
                  model, double(fMinimum));
    // OK lets an unreported version continue to the confirmations.
    return m_dlg.messageBox(text, MB_OKCANCEL | MB_ICONWARNING) != IDOK;
}

bool CFlashWizard::ShowPage(int pageId)
{
    CFlashPageDlg page(pageId, &m_dlg.prompter());
    return page.doModal(m_dlg.widget()) == IDOK;
}

bool CFlashWizard::ShowPreparationPages(int nFlashType)
{
    static const int kControllerPages[] = {IDD_RZ500_HARDWARE_SETUP, IDD_RZ500_PROGRAM_MODE};
    static const int kInstrumentPages[] = {IDD_6093K_STEP1, IDD_6093K_STEP2, IDD_6093K_STEP3,
                                           IDD_6093K_STEP4};
    // Modbus types have no preparation pages and pass straight through.
    if (nFlashType == kFlashTypeController) {
        for (int page : kControllerPages)
            if (!ShowPage(page))
                return false;
    } else if (nFlashType == kFlashTypeInstrument) {
        for (int page : kInstrumentPages)
            if (!ShowPage(page))
                return false;
    }
    return true;
}

bool CFlashWizard::ChooseFlashFiles(int nFlashType)
{
    CDlgFlashOptions files(nFlashType, &m_dlg.prompter());
    if (files.doModal(m_dlg.widget()) != IDOK)
        return false;
    // The selection is copied only on OK, so a cancelled chooser leaves the previous one in m_sel.
    m_sel = files.m_sel;
    return true;
}

void CFlashWizard::StartComponentFlash(int nFlashType)
{
    // Port 3 gives "COM3".
    std::string port = "COM" + std::to_string(m_dlg.m_settings.m_dwPortNum);
    m_dlg.EnterBusyState();
    // A call that succeeds but yields a null object is handled as a failure too.
    if (FAILED(m_createFlash(m_pFlash.put())) || !m_pFlash) {
        m_pFlash.reset();
        m_dlg.messageBox(
            "Flash Download failed: The VarnFlashRz500.dll COM component is not registered.",
            MB_OK | MB_ICONERROR);
        // The operation is ended through the stop flag and OnStop, right after the busy state was
        // entered.
        m_dlg.SetStopFlag(1);
        m_dlg.OnStop();
        return;
    }
    m_pFlash->ConnectToDebugLog(m_dlg.m_ulLoggerId);
    bool controller = nFlashType == kFlashTypeController;
    // File and port are kept in members because ComponentFlash reads them on the worker after this
    // method has returned. The controller flashes the boot path and the instrument the application
    // path.
    m_bstrFile = telvane::com::Bstr(controller ? m_sel.m_strBootPath : m_sel.m_strAppPath);
    m_bstrPort = telvane::com::Bstr(port);
    m_dlg.StartWorker(m_dlg.m_flashThread, controller ? &CTelvaneDlg::ControllerFlashThreadProc
                                                      : &CTelvaneDlg::InstrumentFlashThreadProc);
}

void CFlashWizard::ComponentFlash(int nFlashType)
{
    const ComponentFlashKind &kind = nFlashType == kFlashTypeController ? kController : kInstrument;
    // A flash whose file was not ticked in "Flash Files" ends at once without calling the
    // component.
    if (!(m_sel.*kind.flag)) {
        m_dlg.SetStopFlag(1);
        return;
    }
    m_dlg.SetStatusText(kind.status);
    HRESULT hr = m_pFlash->Flash(m_bstrFile.get(), m_dlg.m_settings.m_dwBaud, m_bstrPort.get());
    m_dlg.SetStatusText("");
    if (m_dlg.m_pBusyCursor)
        m_dlg.m_pBusyCursor->Restore();
    // The stop handling may wait from now on while the prompts below wait for the user;
    // its timer leaves them alone, since they run on the thread that would wait.
    m_bWorkerPrompting = true;
    m_dlg.SetStopFlag(1);
    IPrompter &prompter = m_dlg.prompter();
    if (FAILED(hr)) {
        prompter.messageBox("Flash Download failed. Make sure to configure the hardware correctly.",
                            MB_OK | MB_ICONERROR, "");
    } else {
        // The closing page is a dialog, so it is built and shown inside invoke; the message boxes
        // go through the prompter from this thread.
        invoke([&] {
            CFlashPageDlg page(kind.closingPage, &prompter);
            page.doModal();
        });
        prompter.messageBox(kind.baudReminder, MB_OK | MB_ICONWARNING, "");
    }
    // Cleared after both prompts, so the stop handling may wait for the worker again.
    m_bWorkerPrompting = false;
}

bool CFlashWizard::GetComponentProgress(UINT *puiSize, UINT *puiDone, float *pfPercent)
{
    // False both when there is no flash object and when the status call fails.
    return m_pFlash && SUCCEEDED(m_pFlash->GetFileXferStatus(puiSize, puiDone, pfPercent));
}

void CFlashWizard::StartModbusFlash()
{
    // If the port fails to open, the busy state is never entered and no worker starts.
    if (!m_dlg.OpenPort())
        return;
    m_dlg.EnterBusyState();
    m_dlg.StartWorker(m_dlg.m_flashThread, &CTelvaneDlg::ModbusFlashThreadProc);
}

void CFlashWizard::ModbusFlashFiles()
{
    IPrompter &prompter = m_dlg.prompter();
    // Every ticked file is checked before any write, so a missing one stops the flash before the
    // device is touched.
    for (const ModbusFlashFile *f : {&kBootFile, &kAppFile, &kDriverFile}) {
        if (m_sel.*f->flag && !PathExists(m_sel.*f->path)) {
            prompter.messageBox(f->missing, MB_OK | MB_ICONERROR, "");
            return;
        }
    }
    const USHORT addr = m_dlg.m_currentDevice.m_slaveIdInfo.m_usDevAddr;
    IModbusComm *comm = m_dlg.m_pModbusComm.get();
    // Writes go in array order: driver, boot, then application. A failed write is reported and the
    // loop moves on to the next file.
    for (const ModbusFlashFile &f : kModbusFiles) {
        if (!(m_sel.*f.flag))
            continue;
        m_dlg.SetStatusText(f.status);
        if (m_dlg.m_pBusyCursor)
            m_dlg.m_pBusyCursor->Set(true);
        HRESULT hr = comm->WriteFileFromDisk(addr, f.fileNum, telvane::com::Bstr(m_sel.*f.path));
        if (m_dlg.m_pBusyCursor)
            m_dlg.m_pBusyCursor->Restore();
        if (FAILED(hr)) {
            telvane::com::Bstr text;
            comm->GetHResult(hr, text.put());
            char message[1024];
            // The comm object's text for the failure code fills the one %s of the failure format.
            std::snprintf(message, sizeof message, f.failure, text.utf8().c_str());
            prompter.messageBox(message, MB_OK | MB_ICONERROR, "");
        }
        // Shown after the application step, which is last in the order, and only when the
        // application was ticked.
        if (&f == &kAppFile)
            prompter.messageBox("Download Completed", MB_OK, "");
    }
    m_dlg.SetStatusText("");
}

void CFlashWizard::RereadDeviceInfo()
{
    IModbusComm *comm = m_dlg.m_pModbusComm.get();
    if (!comm)
        return;
    // The device info is copied, so the dialog's stored copy stays unchanged and only the version
    // text shown is updated.
    SlaveIdInfo id = m_dlg.m_currentDevice.m_slaveIdInfo;
    if (FAILED(comm->ReadVarnStdSlaveId(id.m_usDevAddr, &id)))
        return;
    // If the register read fails, the version from the slave id is kept; a value of 250 shows as
    // version 2.5.
    USHORT value = 0;
    // In double first: 108 hundredths must compare equal to 1.08.
    if (SUCCEEDED(comm->ReadUShort(id.m_usDevAddr, kRegSoftwareVersion, &value)))
        id.m_fInstrumentSoftwareVer = float(value * 0.01);
    m_dlg.setText(IDC_VERSION, CTelvaneDlg::GetSoftwareVersionText(id));
}
