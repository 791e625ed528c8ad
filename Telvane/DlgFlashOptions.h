#pragma once
// "Flash Files": the boot, application and driver files of a flash, the file-name rules
// of each flash method, and the last choice kept in the settings.

#include <memory>
#include <string>

#include "ui/Dialog.h"

namespace Ui {
class DlgFlashOptions;
}

// Flash device types: the controller, an instrument (14 is a PW415K, flashed as 13),
// anything else by Modbus file writes.
constexpr int kFlashTypeController = 15;
constexpr int kFlashTypeInstrument = 13;
constexpr int kFlashTypePW415K = 14;
constexpr int kFlashTypeModbus = 0;

// What the wizard takes after "Flash".
struct FlashSelection {
    bool m_bBoot = false;
    bool m_bApp = false;
    bool m_bDriver = false;
    std::string m_strBootPath;
    std::string m_strAppPath;
    std::string m_strDriverPath;
};

// Keeps a selection as the defaults of the next "Flash Files"; silent on failure.
void SaveFlashDefaults(const FlashSelection &sel);

class CDlgFlashOptions : public telvane::ui::Dialog {
public:
    explicit CDlgFlashOptions(int nFlashType, telvane::ui::IPrompter *prompter = nullptr);
    ~CDlgFlashOptions() override;

    FlashSelection m_sel;

protected:
    bool onInitDialog() override;
    void onOK() override;
    void onCommand(int id) override;

private:
    bool IsController() const { return m_nFlashType == kFlashTypeController; }
    bool IsInstrument() const
    {
        return m_nFlashType == kFlashTypeInstrument || m_nFlashType == kFlashTypePW415K;
    }
    void LoadDefaults();
    void DoDataExchange(bool bSave);
    void ApplyEnableRule();
    // One handler for the three rows: the row whose Browse button was pressed.
    void Browse(int browseId);
    bool CheckBoot();
    bool CheckApp();
    bool CheckDriver();
    // The name check of a Modbus flash row: "tag" in the file name and a ".bin" extension.
    bool CheckImageName(std::string &path, const char *what, const char *tag);
    bool CheckSRecordName(std::string &path, const char *what);

    int m_nFlashType;
    std::unique_ptr<Ui::DlgFlashOptions> m_ui;
};
