/*
 * Runs the port settings dialog over a CDlg_PortSettings the caller has filled. At init each
 * stored index selects a combo entry and the two time-outs are shown as decimal text. On OK the
 * selections and numbers are copied back and IDOK is returned. Cancel writes nothing back. DoModal
 * builds the dialog inside telvane::ui::invoke, so it is built on the user-interface thread;
 * result is written there and read after invoke returns.
 */
#include "Dlg_PortSettings.h"

#include <cstdio>

#include "SerialResources.h"
#include "SerialTables.h"
#include "ui/Dialog.h"
#include "ui/UiThread.h"
#include "ui_Dlg_PortSettings.h"

using namespace serial_tables;

namespace {

class PortSettingsDialog : public telvane::ui::Dialog {
public:
    explicit PortSettingsDialog(CDlg_PortSettings &values) : m_values(values)
    {
        m_ui.setupUi(widget());
        indexControls({telvane::ui::IDOK, telvane::ui::IDCANCEL, IDC_BAUD, IDC_DATABITS, IDC_PARITY,
                       IDC_STOPBITS, IDC_FLOW, IDC_DTR, IDC_RTS, IDC_READ_TIMEOUT,
                       IDC_WRITE_TIMEOUT});
    }

private:
    template <int N> void fill(int id, const char *const (&texts)[N], int count, int selected)
    {
        // Stops at both count and the table size N, and each entry's data is its position, so a
        // selection index equals the stored enum index.
        for (int i = 0; i < count && i < N; ++i)
            comboAddString(id, texts[i], i);
        comboSetCurSel(id, selected);
    }

    bool onInitDialog() override
    {
        char title[64];
        // The port number is written as decimal: port 12 gives "COM12 Settings". A title longer
        // than the buffer is cut short.
        std::snprintf(title, sizeof title, "COM%d Settings", int(m_values.m_usPortNum));
        setWindowTitle(title);
        fill(IDC_BAUD, kBaudTexts, 14, m_values.m_iBaud);
        fill(IDC_DATABITS, kDataBitsTexts, 2, m_values.m_iDataBits);
        // Mark and space are not offered: with them no parity is selected.
        fill(IDC_PARITY, kParityTexts, 3, m_values.m_iParity);
        fill(IDC_STOPBITS, kStopBitsTexts, 2, m_values.m_iStopBits);
        fill(IDC_FLOW, kFlowTexts, 3, m_values.m_iFlow);
        fill(IDC_DTR, kDtrTexts, 3, m_values.m_iDTR);
        fill(IDC_RTS, kRtsTexts, 4, m_values.m_iRTS);
        setText(IDC_READ_TIMEOUT, std::to_string(m_values.m_ulReadTimeOut));
        setText(IDC_WRITE_TIMEOUT, std::to_string(m_values.m_ulWriteTimeOut));
        return true;
    }

    void read(int id, int &value)
    {
        int sel = comboGetCurSel(id);
        // A combo with nothing selected returns a negative value, which leaves the field as it
        // was. A parity of mark or space, with no entry shown, therefore survives OK unchanged.
        if (sel >= 0)
            value = sel;
    }

    // Decimal; text that is not a whole unsigned number ("12abc", "-1", too large) reads as 0.
    ULONG number(int id)
    {
        UINT value = 0;
        return getUInt(id, &value) ? value : 0;
    }

    void onOK() override
    {
        read(IDC_BAUD, m_values.m_iBaud);
        read(IDC_DATABITS, m_values.m_iDataBits);
        read(IDC_PARITY, m_values.m_iParity);
        read(IDC_STOPBITS, m_values.m_iStopBits);
        read(IDC_FLOW, m_values.m_iFlow);
        read(IDC_DTR, m_values.m_iDTR);
        read(IDC_RTS, m_values.m_iRTS);
        m_values.m_ulReadTimeOut = number(IDC_READ_TIMEOUT);
        m_values.m_ulWriteTimeOut = number(IDC_WRITE_TIMEOUT);
        // Reached only after every field was read back; a cancelled dialog never runs onOK.
        endDialog(telvane::ui::IDOK);
    }

    CDlg_PortSettings &m_values;
    Ui::Dlg_PortSettings m_ui;
};

} // namespace

int CDlg_PortSettings::DoModal()
{
    int result = telvane::ui::IDCANCEL;
    telvane::ui::invoke([&] {
        PortSettingsDialog dialog(*this);
        result = dialog.doModal();
    });
    return result;
}
