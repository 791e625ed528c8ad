// Builds without a user interface: the dialogs answer as if cancelled.

#include "Dlg_PortSettings.h"
#include "Dlg_PortStats.h"
#include "ui/Dialog.h"

int CDlg_PortSettings::DoModal()
{
    return telvane::ui::IDCANCEL;
}

int CDlg_PortStats::DoModal()
{
    return telvane::ui::IDCANCEL;
}
