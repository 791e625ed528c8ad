#pragma once
// The flash wizard behind "Flash Setup": decides the flash device type, refuses what
// cannot work, checks the baud rate and the device's software version, walks the user
// through the preparation pages and "Flash Files", and starts the flash.

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "DlgFlashOptions.h"
#include "IFlashRZ500.h"
#include "IModbusComm.h"
#include "com/Com.h"

class CTelvaneDlg;

// The version below which a model must not be flashed by this program.
struct MinimumVersion {
    const char *model; // null: the model is never checked
    float version;
};

// The flash device type of a selected device: 15, 13 or 0.
int FlashDeviceType(const SlaveIdInfo &id);
// The minimum of a model, or none for a model not in the table.
std::optional<MinimumVersion> FindMinimumVersion(USHORT usMfgId, USHORT usInstId);

class CFlashWizard {
public:
    explicit CFlashWizard(CTelvaneDlg &dlg);

    void OnFlashSetup();
    // True when the set-up is to stop.
    bool CheckFlashPrerequisites();
    // True when the version is reported and below the minimum, or when the device
    // reports none and the user cancels the warning.
    bool WarnIfBelowMinimumVersion(float fVersion, float fMinimum, const char *model);

    // The type, or none when the user cancelled "Device to Flash" or chose nothing.
    std::optional<int> DecideFlashType();
    // The preparation pages of a type; false when the user cancelled one.
    bool ShowPreparationPages(int nFlashType);
    // A page shown modally; false on Cancel.
    bool ShowPage(int pageId);
    // "Flash Files"; false on Cancel, else the selection is kept.
    bool ChooseFlashFiles(int nFlashType);

    // Start a flash in the busy state; a failure to start ends the operation at once.
    void StartComponentFlash(int nFlashType);
    void StartModbusFlash();
    // Worker bodies.
    void ComponentFlash(int nFlashType);
    void ModbusFlashFiles();
    // After a flash worker has ended: the device's version, read again, in "Version:".
    void RereadDeviceInfo();

    // The component's progress while a component flash runs; false without one.
    bool GetComponentProgress(UINT *puiSize, UINT *puiDone, float *pfPercent);
    bool HasFlashObject() const { return bool(m_pFlash); }
    // Whether a component flash worker is showing its result through the user-interface
    // thread: the stop handling must not start waiting for it from inside those prompts.
    bool IsWorkerPrompting() const { return m_bWorkerPrompting; }
    void ReleaseFlashObject() { m_pFlash.reset(); }

    // Makes the flash component; tests put one with shorter pauses in its place.
    using FlashFactory = std::function<HRESULT(IFlashRZ500 **)>;
    FlashFactory m_createFlash;

    // Kept after "Flash Files" closed with OK.
    FlashSelection m_sel;

private:
    CTelvaneDlg &m_dlg;
    // While a component flash runs: the component and its arguments.
    telvane::com::ComPtr<IFlashRZ500> m_pFlash;
    telvane::com::Bstr m_bstrFile;
    telvane::com::Bstr m_bstrPort;
    std::atomic<bool> m_bWorkerPrompting{false};
};
