/*
 * Shows the engine's seven counters in a dialog that keeps refreshing while open. The dialog draws
 * once at init, then on each IDT_STATS_REFRESH tick every kStatsRefreshMs. Reset clears the
 * engine's counters and redraws at once rather than waiting for the next tick. It holds only a
 * reference to the engine, so the engine must outlive DoModal, which runs the dialog on the
 * user-interface thread.
 */
#include "Dlg_PortStats.h"

#include "SerialPortImpl.h"
#include "SerialResources.h"
#include "ui/Dialog.h"
#include "ui/UiThread.h"
#include "ui_Dlg_PortStats.h"

namespace {

class PortStatsDialog : public telvane::ui::Dialog {
public:
    explicit PortStatsDialog(CSerialPortImpl &port) : m_port(port)
    {
        m_ui.setupUi(widget());
        indexControls({telvane::ui::IDOK, IDC_STAT_SENT, IDC_STAT_RCVD, IDC_STAT_TIMEOUTS,
                       IDC_STAT_READ_ERRORS, IDC_STAT_READ_BUF_FULL, IDC_STAT_WRITE_FAILURES,
                       IDC_STAT_WRITE_INCOMPLETE, IDC_STAT_RESET});
    }

private:
    bool onInitDialog() override
    {
        Refresh();
        setTimer(IDT_STATS_REFRESH, kStatsRefreshMs);
        return true;
    }

    void onTimer(int timerId) override
    {
        // Other timer ids are ignored.
        if (timerId == IDT_STATS_REFRESH)
            Refresh();
    }

    void onCommand(int id) override
    {
        if (id == IDC_STAT_RESET) {
            m_port.ResetStats();
            Refresh();
        }
    }

    // The counters are read under the statistics lock only.
    void Refresh()
    {
        CSerialStats s;
        // GetStats copies the whole structure under the statistics lock, so the seven figures
        // shown come from one moment.
        m_port.GetStats(&s);
        setText(IDC_STAT_SENT, std::to_string(s.m_ulSentCnt));
        setText(IDC_STAT_RCVD, std::to_string(s.m_ulRcvdCnt));
        setText(IDC_STAT_TIMEOUTS, std::to_string(s.m_ulTimeOutCnt));
        setText(IDC_STAT_READ_ERRORS, std::to_string(s.m_ulReadErrorCnt));
        setText(IDC_STAT_READ_BUF_FULL, std::to_string(s.m_ulReadBufFullCnt));
        setText(IDC_STAT_WRITE_FAILURES, std::to_string(s.m_ulWriteFailCnt));
        setText(IDC_STAT_WRITE_INCOMPLETE, std::to_string(s.m_ulWriteIncompleteCnt));
    }

    CSerialPortImpl &m_port;
    Ui::Dlg_PortStats m_ui;
};

} // namespace

int CDlg_PortStats::DoModal()
{
    int result = telvane::ui::IDCANCEL;
    telvane::ui::invoke([&] {
        PortStatsDialog dialog(m_port);
        result = dialog.doModal();
    });
    return result;
}
