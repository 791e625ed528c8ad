/*
 * Asks which device type to flash, using three check boxes that the dialog itself keeps mutually
 * exclusive. onInitDialog copies the three bool members into the boxes, and onCommand unchecks the
 * other two when one is clicked. onOK copies the boxes back into the members before closing.
 * GetResult then maps the members to a device number.
 */
#include "FlashDefaults.h"
#include "ui_FlashDefaults.h"

#include "TelvaneResources.h"

using namespace telvane::ui;

CFlashDefaults::CFlashDefaults(IPrompter *prompter)
    : Dialog(prompter), m_ui(std::make_unique<Ui::FlashDefaults>())
{
    m_ui->setupUi(widget());
    indexControls({IDOK, IDCANCEL, IDC_FLASH_RZ500, IDC_FLASH_6093K, IDC_FLASH_PW415K});
}

CFlashDefaults::~CFlashDefaults() = default;

bool CFlashDefaults::onInitDialog()
{
    DoDataExchange(false);
    return true;
}

void CFlashDefaults::DoDataExchange(bool bSave)
{
    if (bSave) {
        m_bRz500 = isChecked(IDC_FLASH_RZ500);
        m_b6093K = isChecked(IDC_FLASH_6093K);
        m_bPW415K = isChecked(IDC_FLASH_PW415K);
        return;
    }
    setCheck(IDC_FLASH_RZ500, m_bRz500);
    setCheck(IDC_FLASH_6093K, m_b6093K);
    setCheck(IDC_FLASH_PW415K, m_bPW415K);
}

void CFlashDefaults::onCommand(int id)
{
    // Each button stands alone, so the dialog keeps the three exclusive itself.
    if (id != IDC_FLASH_RZ500 && id != IDC_FLASH_6093K && id != IDC_FLASH_PW415K)
        return;
    // The clicked box always ends up checked, so after any click exactly one of the three is set.
    for (int other : {IDC_FLASH_RZ500, IDC_FLASH_6093K, IDC_FLASH_PW415K})
        setCheck(other, other == id);
}

void CFlashDefaults::onOK()
{
    DoDataExchange(true);
    endDialog(IDOK);
}

int CFlashDefaults::GetResult() const
{
    // The members are tested in a fixed order, so if more than one was set directly, Rz500 wins
    // over 6093K, which wins over PW415K.
    if (m_bRz500)
        return 15;
    if (m_b6093K)
        return 13;
    if (m_bPW415K)
        return 14;
    return 0;
}
