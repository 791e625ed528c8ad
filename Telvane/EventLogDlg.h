#pragma once
// "Event Debug Log": owns the shared debug log of the whole program. It opens the log
// through its own client and keeps the logger id the main dialog hands to every
// component it creates. Each change is applied as it is made; OK and Cancel only close.

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "DebugLogClient.h"
#include "ui/Dialog.h"

namespace Ui {
class EventLogDlg;
}

class CEventLogDlg : public telvane::ui::Dialog {
public:
    explicit CEventLogDlg(telvane::ui::IPrompter *prompter = nullptr, DebugLogHooks hooks = {});
    ~CEventLogDlg() override;

    // At the main dialog's start: reads the settings and opens the stored path when
    // the log is enabled. A log that cannot be opened stays off, silently.
    void Start();
    // At the main dialog's end: writes the settings and releases the dialog's own
    // attachment (the log is not closed for other clients).
    void Shutdown();

    // 0 until a log was opened; turning the log off keeps it.
    ULONG GetLoggerId() const { return m_ulLoggerId; }
    bool IsEnabled() const { return m_bEnabled; }
    bool IsUniqueName() const { return m_bUniqueName; }
    std::string GetPath() const { return m_strPath; }

    // The clock of the date-stamped names (tests fix it).
    void SetClock(std::function<std::time_t()> clock) { m_clock = std::move(clock); }

    void OnEnabled();
    void OnBrowse();
    void OnUniqueFileName();
    void OnClearLog();

protected:
    bool onInitDialog() override;
    void onCommand(int id) override;

private:
    void DoDataExchange(bool bSave);
    // The "Enabled" step; a browse it starts runs the step again without browsing.
    void ApplyEnabled(bool bMayBrowse);
    // True when the user picked a file (the "Enabled" step has then run).
    bool Browse();
    void OpenLog();
    void SetModes();

    ULONG m_ulLoggerId = 0;
    bool m_bEnabled = false;
    bool m_bUniqueName = false;
    std::string m_strPath;
    CDebugLogClient m_log;
    std::function<std::time_t()> m_clock;
    std::unique_ptr<Ui::EventLogDlg> m_ui;
};
