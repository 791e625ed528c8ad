// The "Set Serial#" button of the main dialog: read the RZ500's serial number, let the
// user enter a new one, write it and show what the controller holds afterwards.

#include <QDialog>

#include "SerialNumberDlg.h"
#include "SerialNumberWrite.h"
#include "SystemModeSettings.h"
#include "TelvaneDlg.h"
#include "TelvaneResources.h"

namespace {

// While a call is on the line the window keeps painting but takes no input.
class CInputOff {
public:
    explicit CInputOff(QWidget *window) : m_window(window) { m_window->setEnabled(false); }
    ~CInputOff() { m_window->setEnabled(true); }
    CInputOff(const CInputOff &) = delete;
    CInputOff &operator=(const CInputOff &) = delete;

private:
    QWidget *m_window;
};

} // namespace

void CTelvaneDlg::OnSetSerialNumber()
{
    if (!OpenPort())
        return;
    const USHORT addr = m_currentDevice.m_slaveIdInfo.m_usDevAddr;
    std::string current;
    HRESULT hr;
    {
        CInputOff off(widget());
        hr = ReadSerialNumberText(*m_pModbusComm, addr, &current);
    }
    if (FAILED(hr)) {
        ShowError("Failed to read serial number"
                  "\nCheck connnections.\nSuggest setting baud rate to 115200 bps");
        ClosePort();
        return;
    }
    CSerialNumberDlg dlg(&prompter(), current);
    if (dlg.doModal(widget()) == telvane::ui::IDOK) {
        CInputOff off(widget());
        WriteSerialNumber(*m_pModbusComm, addr, LoadSerialGuard(), dlg.GetWords());
        if (SUCCEEDED(ReadSerialNumberText(*m_pModbusComm, addr, &current)))
            setText(IDC_SERIAL_NUMBER, current);
    }
    ClosePort();
}
