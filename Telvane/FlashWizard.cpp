#include "FlashWizard.h"

#include <QDialog>

#include <cstdio>

#include "FlashDefaults.h"
#include "FlashPageDlg.h"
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

struct MinimumEntry {
    USHORT mfg, inst;
    MinimumVersion min;
};

const MinimumEntry kMinimums[] = {
    {0, 12, {"Brevik", 1.02f}},       {1, 101, {"Brightline Plus", 1.03f}},
    {1, 102, {"Quellmar", 2.03f}},    {1, 103, {"Quellmar", 2.03f}},
    {1, 105, {"Quellmar", 2.03f}},    {1, 104, {nullptr, 0.0f}},
    {1, 106, {"Ocular Plus", 1.03f}}, {4, 10, {"5112S", 1.03f}},
    {4, 11, {"8846S", 1.04f}},
};

// Until the main dialog's version text lands: instrument 12 reports 1.08 for 1.02 and
// 1.09 for 1.03.
float RemappedVersion(const SlaveIdInfo &id)
{
    float v = id.m_fInstrumentSoftwareVer;
    if (id.m_usInstId == 12 && v == float(1.08))
        return float(1.02);
    if (id.m_usInstId == 12 && v == float(1.09))
        return float(1.03);
    return v;
}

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

void CFlashWizard::OnFlashSetup()
{
    m_dlg.m_log.AppendString(m_dlg.text(IDC_NAME)).AppendText("- Starting flash\n").EndEntry(2);
    m_dlg.DoDataExchange(true);

    std::optional<int> type = DecideFlashType();
    if (!type)
        return;
    if (*type != kFlashTypeModbus && m_dlg.m_settings.m_dwPortNum == kIrDAPortNum) {
        m_dlg.messageBox("Flash Download failed: Cannot Flash rz500 using IrDA communications.",
                         MB_OK | MB_ICONERROR);
        return;
    }
    if (CheckFlashPrerequisites())
        return;

    m_dlg.progressSetPos(IDC_PROGRESS, 0);
    m_dlg.DoDataExchange(false);

    if (!ShowPreparationPages(*type))
        return;
    if (!ChooseFlashFiles(*type))
        return;
    m_dlg.widget()->repaint();
}

std::optional<int> CFlashWizard::DecideFlashType()
{
    if (m_dlg.SelectCurrentDevice())
        return FlashDeviceType(m_dlg.m_currentDevice.m_slaveIdInfo);
    CFlashDefaults defaults(&m_dlg.prompter());
    if (defaults.doModal(m_dlg.widget()) != IDOK)
        return std::nullopt;
    switch (defaults.GetResult()) {
    case kFlashTypeController:
        return kFlashTypeController;
    case kFlashTypeInstrument:
    case kFlashTypePW415K:
        return kFlashTypeInstrument;
    default:
        return std::nullopt;
    }
}

bool CFlashWizard::CheckFlashPrerequisites()
{
    const SlaveIdInfo &id = m_dlg.m_currentDevice.m_slaveIdInfo;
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
    std::optional<MinimumVersion> min = FindMinimumVersion(id.m_usMfgId, id.m_usInstId);
    if (!min)
        return false;
    float version = id.m_fInstrumentSoftwareVer;
    if (id.m_usMfgId == kVarnMfgId)
        version = RemappedVersion(id);
    if (!WarnIfBelowMinimumVersion(version, min->version, min->model))
        return false;
    if (m_dlg.messageBox("Downloading code risks irreversible corruption or damage to this "
                         "device\nContinue?",
                         MB_OKCANCEL | MB_ICONWARNING) != IDOK)
        return true;
    return m_dlg.messageBox("Are you sure?", MB_OKCANCEL | MB_ICONWARNING) != IDOK;
}

bool CFlashWizard::WarnIfBelowMinimumVersion(float fVersion, float fMinimum, const char *model)
{
    if (fVersion != 0.0f)
        return fVersion < fMinimum;
    char text[256];
    std::snprintf(text, sizeof text,
                  "Don't update with Telvane if the software version\nshown for this %s in the "
                  "Rz500 is < %f",
                  model, double(fMinimum));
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
    m_sel = files.m_sel;
    return true;
}
