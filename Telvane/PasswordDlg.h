#pragma once
// "Enter System Mode Password": a masked field and OK. The typed text is taken on OK
// only, so closing the box any other way leaves it empty.

#include <memory>
#include <string>

#include "ui/Dialog.h"

namespace Ui {
class PasswordDlg;
}

class CPasswordDlg : public telvane::ui::Dialog {
public:
    CPasswordDlg(telvane::ui::IPrompter *prompter, std::string expected);
    ~CPasswordDlg() override;

    // Exact and case-sensitive.
    bool IsAccepted() const { return m_strTyped == m_strExpected; }

protected:
    bool onInitDialog() override;
    void onOK() override;

private:
    std::string m_strExpected;
    std::string m_strTyped;
    std::unique_ptr<Ui::PasswordDlg> m_ui;
};
