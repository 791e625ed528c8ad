#pragma once
// "Enter System Mode Password": a masked field and OK. The typed text is checked on OK
// only and not kept, so closing the box any other way refuses.

#include <memory>
#include <string>

#include "SystemModeSettings.h"
#include "ui/Dialog.h"

namespace Ui {
class PasswordDlg;
}

class CPasswordDlg : public telvane::ui::Dialog {
public:
    CPasswordDlg(telvane::ui::IPrompter *prompter, SystemPassword expected);
    ~CPasswordDlg() override;

    // Whether OK was pressed with the password (exact and case-sensitive).
    bool IsAccepted() const { return m_bAccepted; }

protected:
    bool onInitDialog() override;
    void onOK() override;

private:
    SystemPassword m_expected;
    bool m_bAccepted = false;
    std::unique_ptr<Ui::PasswordDlg> m_ui;
};
