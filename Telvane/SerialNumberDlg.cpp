/*
 * Holds the six serial fields as strings and copies them to and from the edit controls through
 * DoDataExchange. Each field is filtered as it is edited, and the fields are packed into words
 * only when asked.
 */
#include "SerialNumberDlg.h"
#include "ui_SerialNumberDlg.h"

#include <QLineEdit>
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "TelvaneResources.h"

using namespace telvane::ui;

namespace {

// The order matches m_fields, so a control ID's position here is the index of its field.
constexpr int kFieldIds[6] = {IDC_SN_BYTE0, IDC_SN_BYTE1, IDC_SN_BYTE2,
                              IDC_SN_BYTE3, IDC_SN_BYTE4, IDC_SN_BYTE5};

} // namespace

std::string FilterSerialField(const std::string &text)
{
    std::string hex;
    for (char c : text) {
        // Reading stops at the first non-hex character. E.g. "abc" gives "ABC" and then its last
        // two digits "BC", "7z" gives "7", and "g1" gives "00".
        char u = char(std::toupper(static_cast<unsigned char>(c)));
        if (!std::isxdigit(static_cast<unsigned char>(u)))
            break;
        hex += u;
    }
    if (hex.empty())
        return "00";
    return hex.size() > 2 ? hex.substr(hex.size() - 2) : hex;
}

std::array<USHORT, 3> PackSerialNumber(const std::array<std::string, 6> &fields)
{
    BYTE bytes[6];
    for (std::size_t i = 0; i < 6; ++i) {
        const std::string &f = fields[i];
        // The token runs from the first non-separator to the next separator. An empty token or
        // non-hex text reads as 0, and "1FF" keeps 0xFF.
        std::string::size_type start = f.find_first_not_of(" ,\t\n");
        std::string token = start == std::string::npos
                                ? ""
                                : f.substr(start, f.find_first_of(" ,\t\n", start) - start);
        bytes[i] = BYTE(std::strtoul(token.c_str(), nullptr, 16) & 0xFF);
    }
    // Bytes 12 34 56 78 9A BC give the words 0x1234, 0x5678 and 0x9ABC.
    return {USHORT(bytes[0] << 8 | bytes[1]), USHORT(bytes[2] << 8 | bytes[3]),
            USHORT(bytes[4] << 8 | bytes[5])};
}

CSerialNumberDlg::CSerialNumberDlg(IPrompter *prompter, const std::string &current)
    : Dialog(prompter), m_strCurrent(current), m_ui(std::make_unique<Ui::SerialNumberDlg>())
{
    m_ui->setupUi(widget());
    indexControls({IDOK, IDCANCEL, IDC_SN_CURRENT, IDC_SN_BYTE0, IDC_SN_BYTE1, IDC_SN_BYTE2,
                   IDC_SN_BYTE3, IDC_SN_BYTE4, IDC_SN_BYTE5});
    for (std::size_t i = 0; i < 6; ++i) {
        // Fields sit three characters apart in the current text; for "12 34" field 1 reads "34"
        // and fields 2 to 5 become "00".
        std::size_t pos = i * 3;
        m_fields[i] = FilterSerialField(pos + 2 <= current.size() ? current.substr(pos, 2) : "");
    }
}

CSerialNumberDlg::~CSerialNumberDlg() = default;

void CSerialNumberDlg::DoDataExchange(bool bSave)
{
    for (std::size_t i = 0; i < 6; ++i) {
        if (bSave)
            m_fields[i] = text(kFieldIds[i]);
        else
            setText(kFieldIds[i], m_fields[i]);
    }
    if (!bSave)
        setText(IDC_SN_CURRENT, m_strCurrent);
}

bool CSerialNumberDlg::onInitDialog()
{
    DoDataExchange(false);
    m_ui->byte0->setFocus();
    m_ui->byte0->selectAll();
    return true;
}

void CSerialNumberDlg::onNotify(int id, Notify code)
{
    if (code != Notify::EditChange)
        return;
    const int *field = std::find(std::begin(kFieldIds), std::end(kFieldIds), id);
    if (field == std::end(kFieldIds))
        return;
    // All fields are saved, the edited one is filtered, and all are written back; the caret is
    // then put at the end without selecting.
    DoDataExchange(true);
    std::string &value = m_fields[std::size_t(field - std::begin(kFieldIds))];
    value = FilterSerialField(value);
    DoDataExchange(false);
    if (auto *edit = qobject_cast<QLineEdit *>(control(id)))
        edit->end(false);
}

void CSerialNumberDlg::onOK()
{
    // Saves the fields as typed without filtering again; GetWords packs them afterwards.
    DoDataExchange(true);
    endDialog(IDOK);
}
