/*
 * Edits the serial line settings, the message format and the system mode in one dialog, whose
 * public fields hold the values. The constructor clamps the line values, and `onInitDialog` shows
 * them in two combo boxes and three check pairs. `onCommand` keeps each pair of checks mutually
 * exclusive and runs the password dialog for system mode. `onNotify` copies a combo's chosen item
 * data into the matching field.
 */
#include "CommOptionsDlg.h"
#include "ui_CommOptionsDlg.h"

#include <algorithm>

#include "PasswordDlg.h"
#include "TelvaneResources.h"

using namespace telvane::ui;

namespace {

// The two message formats the dialog can set; 1 is never offered.
constexpr DWORD kRtu = 0;
constexpr DWORD kAscii = 2;
// A name's index is also the parity value stored as its item data, so "Even" carries 2.
const char *const kParityNames[] = {"None", "Odd", "Even", "Mark", "Space"};

} // namespace

// Stop bits 0 become 1 and 3 become 2, parity 9 becomes 4, and data bits 5 become 7. `msgFormat`
// is not clamped, so a value other than 0 or 2 leaves both format checks cleared.
CCommOptionsDlg::CCommOptionsDlg(IPrompter *prompter, DWORD stopBits, DWORD parity, DWORD dataBits,
                                 DWORD msgFormat, bool systemMode, SystemPassword password)
    : Dialog(prompter), m_dwStopBits(std::clamp<DWORD>(stopBits, 1, 2)),
      m_dwParity(std::min<DWORD>(parity, 4)), m_dwDataBits(std::clamp<DWORD>(dataBits, 7, 8)),
      m_dwMsgFormat(msgFormat), m_bSystemMode(systemMode), m_password(std::move(password)),
      m_ui(std::make_unique<Ui::CommOptionsDlg>())
{
    m_ui->setupUi(widget());
    indexControls({IDOK, IDCANCEL, IDC_OPT_STOP_BITS, IDC_OPT_PARITY, IDC_OPT_RTU, IDC_OPT_8_BITS,
                   IDC_OPT_7_BITS, IDC_OPT_SYSTEM_MODE, IDC_OPT_ASCII});
}

CCommOptionsDlg::~CCommOptionsDlg() = default;

bool CCommOptionsDlg::onInitDialog()
{
    comboResetContent(IDC_OPT_STOP_BITS);
    // The stored stop bits are clamped to 1..2, so exactly one of the two items is selected.
    for (DWORD bits = 1; bits <= 2; ++bits) {
        int index = comboAddString(IDC_OPT_STOP_BITS, std::to_string(bits), bits);
        if (bits == m_dwStopBits)
            comboSetCurSel(IDC_OPT_STOP_BITS, index);
    }
    comboResetContent(IDC_OPT_PARITY);
    for (DWORD p = 0; p < 5; ++p) {
        int index = comboAddString(IDC_OPT_PARITY, kParityNames[p], p);
        if (p == m_dwParity)
            comboSetCurSel(IDC_OPT_PARITY, index);
    }
    // Data bits were clamped to 7..8, so exactly one of the pair starts checked.
    setCheck(IDC_OPT_8_BITS, m_dwDataBits == 8);
    setCheck(IDC_OPT_7_BITS, m_dwDataBits == 7);
    setCheck(IDC_OPT_RTU, m_dwMsgFormat == kRtu);
    setCheck(IDC_OPT_ASCII, m_dwMsgFormat == kAscii);
    setCheck(IDC_OPT_SYSTEM_MODE, m_bSystemMode);
    return true;
}

// Writes the value and sets the pair by hand: `id` checked, `partner` cleared.
void CCommOptionsDlg::SetRadio(int id, int partner, DWORD &value, DWORD v)
{
    value = v;
    setCheck(id, true);
    setCheck(partner, false);
}

// The check follows the password outcome. Any result other than accepted turns system mode off,
// even if it was already on.
void CCommOptionsDlg::OnSystemMode()
{
    CPasswordDlg password(&prompter(), m_password);
    password.doModal(widget());
    m_bSystemMode = password.IsAccepted();
    setCheck(IDC_OPT_SYSTEM_MODE, m_bSystemMode);
}

void CCommOptionsDlg::onCommand(int id)
{
    switch (id) {
    case IDC_OPT_8_BITS:
        SetRadio(IDC_OPT_8_BITS, IDC_OPT_7_BITS, m_dwDataBits, 8);
        break;
    case IDC_OPT_7_BITS:
        SetRadio(IDC_OPT_7_BITS, IDC_OPT_8_BITS, m_dwDataBits, 7);
        break;
    case IDC_OPT_RTU:
        SetRadio(IDC_OPT_RTU, IDC_OPT_ASCII, m_dwMsgFormat, kRtu);
        break;
    case IDC_OPT_ASCII:
        SetRadio(IDC_OPT_ASCII, IDC_OPT_RTU, m_dwMsgFormat, kAscii);
        break;
    case IDC_OPT_SYSTEM_MODE:
        OnSystemMode();
        break;
    default:
        break;
    }
}

// Combo changes arrive here, not through `onCommand`. Any other notification, an empty selection
// (index below 0), or an id other than the two combos changes nothing.
void CCommOptionsDlg::onNotify(int id, Notify code)
{
    if (code != Notify::SelChange)
        return;
    int sel = comboGetCurSel(id);
    if (sel < 0)
        return;
    // The value is the item data, not the index. For example, choosing "2" in the stop bits combo
    // stores 2, not its index 1.
    DWORD value = DWORD(comboGetItemData(id, sel));
    if (id == IDC_OPT_STOP_BITS)
        m_dwStopBits = value;
    else if (id == IDC_OPT_PARITY)
        m_dwParity = value;
}
