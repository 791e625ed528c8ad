/*
 * Builds the password dialog and compares what was typed with the expected system password only
 * when OK is pressed.
 */
#include "PasswordDlg.h"
#include "ui_PasswordDlg.h"

#include "password/PasswordHash.h"
#include "TelvaneResources.h"

using namespace telvane::ui;

CPasswordDlg::CPasswordDlg(IPrompter *prompter, SystemPassword expected)
    : Dialog(prompter), m_expected(std::move(expected)), m_ui(std::make_unique<Ui::PasswordDlg>())
{
    m_ui->setupUi(widget());
    indexControls({IDOK, IDC_PASSWORD});
}

CPasswordDlg::~CPasswordDlg() = default;

bool CPasswordDlg::onInitDialog()
{
    // Reset on each showing, so a dialog shown again starts refused with an empty field.
    m_bAccepted = false;
    setText(IDC_PASSWORD, "");
    m_ui->password->setFocus();
    return true;
}

void CPasswordDlg::onOK()
{
    std::string typed = text(IDC_PASSWORD);
    m_bAccepted = SystemPasswordMatches(m_expected, typed);
    // The copy of the typed text is wiped and the field emptied before closing, so the password
    // stays neither in the string nor in the control.
    telvane::password::wipe(typed);
    setText(IDC_PASSWORD, "");
    endDialog(IDOK);
}
