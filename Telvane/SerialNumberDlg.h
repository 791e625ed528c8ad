#pragma once
// "Set Rz500 Serial Number": the current serial number and six two-digit hex fields
// for the new one, packed into the three words the controller stores.

#include <array>
#include <memory>
#include <string>

#include "com/Types.h"
#include "ui/Dialog.h"

namespace Ui {
class SerialNumberDlg;
}

// A field as the user may leave it: upper case, its leading hex digits only, "00" when
// none, at most the last two of them.
std::string FilterSerialField(const std::string &text);
// Each field's first token (split at blanks, commas, tabs, line feeds) read as hex and
// kept to 8 bits; field pairs make the words, the first field the high byte.
std::array<USHORT, 3> PackSerialNumber(const std::array<std::string, 6> &fields);

class CSerialNumberDlg : public telvane::ui::Dialog {
public:
    // current: "%02X %02X %02X %02X %02X %02X"; a shorter text gives "00" fields.
    CSerialNumberDlg(telvane::ui::IPrompter *prompter, const std::string &current);
    ~CSerialNumberDlg() override;

    // After "Set".
    std::array<USHORT, 3> GetWords() const { return PackSerialNumber(m_fields); }
    const std::array<std::string, 6> &GetFields() const { return m_fields; }

protected:
    bool onInitDialog() override;
    void onOK() override;
    void onNotify(int id, telvane::ui::Notify code) override;

private:
    void DoDataExchange(bool bSave);

    std::string m_strCurrent;
    std::array<std::string, 6> m_fields;
    std::unique_ptr<Ui::SerialNumberDlg> m_ui;
};
