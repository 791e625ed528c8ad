/*
 * Builds the IrDA recovery dialog from its form and shows its picture when it opens.
 * ShowIrDAFailureRecovery creates it and runs it modally on the user-interface thread.
 */
#include "IrDAFailureDlg.h"
#include "ui_IrDAFailureDlg.h"

#include "Resources.h"
#include "TelvaneResources.h"
#include "ui/UiThread.h"

CIrDAFailureDlg::CIrDAFailureDlg(telvane::ui::IPrompter *prompter)
    : CBitmapDialog(prompter), m_ui(std::make_unique<Ui::IrDAFailureDlg>())
{
    // Pictures must be registered before the form is built and before onInitDialog loads
    // kIrDAFailurePicture.
    InitTelvaneResources();
    m_ui->setupUi(widget());
    indexControls({telvane::ui::IDOK});
}

CIrDAFailureDlg::~CIrDAFailureDlg() = default;

bool CIrDAFailureDlg::onInitDialog()
{
    SetBitmap(kIrDAFailurePicture);
    return true;
}

void ShowIrDAFailureRecovery(telvane::ui::IPrompter &prompter)
{
    auto run = [&prompter] {
        CIrDAFailureDlg dlg(&prompter);
        dlg.doModal();
    };
    if (telvane::ui::isUiThread())
        run();
    else
        telvane::ui::invoke(run);
}
