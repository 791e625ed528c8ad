#include "PasswordDlg.h"
#include "ui_PasswordDlg.h"

#include "TelvaneResources.h"

using namespace telvane::ui;

CPasswordDlg::CPasswordDlg(IPrompter *prompter, std::string expected)
    : Dialog(prompter), m_strExpected(std::move(expected)),
      m_ui(std::make_unique<Ui::PasswordDlg>())
{
    m_ui->setupUi(widget());
    indexControls({IDOK, IDC_PASSWORD});
}

CPasswordDlg::~CPasswordDlg() = default;

bool CPasswordDlg::onInitDialog()
{
    m_strTyped.clear();
    setText(IDC_PASSWORD, "");
    m_ui->password->setFocus();
    return true;
}

void CPasswordDlg::onOK()
{
    m_strTyped = text(IDC_PASSWORD);
    endDialog(IDOK);
}
