#pragma once
// "Addional Communication Options": stop bits, parity, data bits, message format and
// the system configuration mode, which only the right password turns on. The line
// values take effect at the next port open.

#include <memory>
#include <string>

#include "SystemModeSettings.h"
#include "com/Types.h"
#include "ui/Dialog.h"

namespace Ui {
class CommOptionsDlg;
}

class CCommOptionsDlg : public telvane::ui::Dialog {
public:
    // Out-of-range line values are clamped (stop bits 1..2, parity 0..4, data bits 7..8).
    CCommOptionsDlg(telvane::ui::IPrompter *prompter, DWORD stopBits, DWORD parity, DWORD dataBits,
                    DWORD msgFormat, bool systemMode, SystemPassword password);
    ~CCommOptionsDlg() override;

    DWORD m_dwStopBits;
    DWORD m_dwParity; // 0 none, 1 odd, 2 even, 3 mark, 4 space
    DWORD m_dwDataBits;
    DWORD m_dwMsgFormat; // ModbusMsgFormat: 0 RTU, 2 ASCII
    bool m_bSystemMode;

    void OnSystemMode();

protected:
    bool onInitDialog() override;
    void onCommand(int id) override;
    void onNotify(int id, telvane::ui::Notify code) override;

private:
    void SetRadio(int id, int partner, DWORD &value, DWORD v);

    SystemPassword m_password;
    std::unique_ptr<Ui::CommOptionsDlg> m_ui;
};
