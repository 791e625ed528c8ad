#pragma once
// "Device to Flash": which kind of device is to be flashed when none is selected.

#include <memory>

#include "ui/Dialog.h"

namespace Ui {
class FlashDefaults;
}

class CFlashDefaults : public telvane::ui::Dialog {
public:
    explicit CFlashDefaults(telvane::ui::IPrompter *prompter = nullptr);
    ~CFlashDefaults() override;

    // After OK: 15 for "Rz500", 13 for "6093K", 14 for "PW415K", 0 when none is checked.
    int GetResult() const;

    bool m_bRz500 = true;
    bool m_b6093K = false;
    bool m_bPW415K = false;

protected:
    bool onInitDialog() override;
    void onOK() override;
    void onCommand(int id) override;

private:
    void DoDataExchange(bool bSave);

    std::unique_ptr<Ui::FlashDefaults> m_ui;
};
