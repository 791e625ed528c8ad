#pragma once
// The flash wizard behind "Flash Setup": decides the flash device type, refuses what
// cannot work, checks the baud rate and the device's software version, walks the user
// through the preparation pages and "Flash Files", and starts the flash.

#include <optional>
#include <string>

#include "DlgFlashOptions.h"
#include "VarnModbusComm/IModbusComm.h"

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
    explicit CFlashWizard(CTelvaneDlg &dlg) : m_dlg(dlg) {}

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

    // Kept after "Flash Files" closed with OK.
    FlashSelection m_sel;

private:
    CTelvaneDlg &m_dlg;
};
