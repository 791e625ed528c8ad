/*
 * Holds the fixed table of flash wizard pages, looked up by resource id, and the dialog that shows
 * one of them. The constructor copies the table entry, sets the title and picture from it, and on
 * a closing page relabels the first button "OK" and hides Cancel.
 */
#include "FlashPageDlg.h"
#include "ui_FlashPageDlg.h"

#include "TelvaneResources.h"

using namespace telvane::ui;

namespace {

// Six preparation pages and two closing pages; the last field marks the closing ones.
const FlashPage kPages[] = {
    {IDD_RZ500_HARDWARE_SETUP, "RZ500 Hardware Setup", ":/flash/rz500-hardware-setup.png", false},
    {IDD_RZ500_PROGRAM_MODE, "Put the Rz500 into Program Mode", ":/flash/rz500-program-mode.png",
     false},
    {IDD_RZ500_NORMAL_MODE, "Put the Rz500 into Normal Mode", ":/flash/rz500-normal-mode.png",
     true},
    {IDD_6093K_STEP1, "Step 1: Shut down the 6093K/PW415K...", ":/flash/6093k-step1-shut-down.png",
     false},
    {IDD_6093K_STEP2, "Step 2: Locate the jumpers...", ":/flash/6093k-step2-locate-jumpers.png",
     false},
    {IDD_6093K_STEP3, "Step 3: Move the jumpers...", ":/flash/6093k-step3-move-jumpers.png", false},
    {IDD_6093K_STEP4, "Step 4: Plug in the serial cable...",
     ":/flash/6093k-step4-plug-in-serial-cable.png", false},
    {IDD_6093K_STEP5, "Step 5: Power down the 6093K/PW415K...",
     ":/flash/6093k-step5-power-down.png", true},
};

} // namespace

const FlashPage *FindFlashPage(int pageId)
{
    for (const FlashPage &p : kPages)
        if (p.id == pageId)
            return &p;
    return nullptr;
}

// FindFlashPage's result is dereferenced without a check, so pageId must be one of the ids in
// kPages. The copied entry's strings are literals and outlive the dialog.
CFlashPageDlg::CFlashPageDlg(int pageId, IPrompter *prompter)
    : CBitmapDialog(prompter), m_page(*FindFlashPage(pageId)),
      m_ui(std::make_unique<Ui::FlashPageDlg>())
{
    m_ui->setupUi(widget());
    indexControls({IDOK, IDCANCEL});
    setWindowTitle(m_page.title);
    SetBitmap(m_page.picture);
    if (m_page.closing) {
        setText(IDOK, "OK");
        show(IDCANCEL, false);
    }
}

CFlashPageDlg::~CFlashPageDlg() = default;
