/*
 * Drives the "Event Debug Log" settings: Start reads the path and flags from the settings key and
 * opens the log, Shutdown writes them back and detaches. Each handler pulls the controls into the
 * members with DoDataExchange(true), acts on the log at once, then pushes the members back. The
 * logger id from the first successful open is kept across reopens and shutoffs, and m_clock
 * supplies the time for stamped names.
 */
#include "EventLogDlg.h"
#include "ui_EventLogDlg.h"

#include "FileDialogRunner.h"
#include "PathUtils.h"
#include "TelvaneResources.h"
#include "TelvaneSettings.h"
#include "DownloadNaming.h"
#include "SameFile.h"
#include "registry/Registry.h"

using namespace telvane::ui;

namespace {

constexpr const char *kPathValue = "Event Log";
constexpr const char *kEnabledValue = "Enable Event Log";
constexpr const char *kUniqueValue = "Unique Event Path File Name";
// The stored path with its terminating zero.
constexpr ULONG kMaxPathBytes = 260;

// flag changes only when the value reads back as exactly one DWORD.
bool readFlag(const CRegKey &key, const char *name, bool &flag)
{
    DWORD type = REG_NONE;
    DWORD value = 0;
    ULONG size = sizeof value;
    if (key.QueryValue(name, &type, &value, &size) != ERROR_SUCCESS || size != sizeof value)
        return false;
    flag = value != 0;
    return true;
}

// The path is taken only when it is a string type ending in NUL within 260 bytes.
bool readPath(const CRegKey &key, std::string &path)
{
    DWORD type = REG_NONE;
    char buffer[kMaxPathBytes] = {};
    ULONG size = sizeof buffer;
    if (key.QueryValue(kPathValue, &type, buffer, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 || buffer[size - 1] != '\0')
        return false;
    path = buffer;
    return true;
}

} // namespace

// The default clock is wall time; SetClock replaces it.
CEventLogDlg::CEventLogDlg(IPrompter *prompter, DebugLogHooks hooks)
    : Dialog(prompter), m_log(LogClientVariant::Full, std::move(hooks)),
      m_clock([] { return std::time(nullptr); }), m_ui(std::make_unique<Ui::EventLogDlg>())
{
    m_ui->setupUi(widget());
    indexControls({IDOK, IDCANCEL, IDC_EVLOG_ENABLED, IDC_EVLOG_UNIQUE, IDC_EVLOG_CLEAR,
                   IDC_EVLOG_PATH, IDC_EVLOG_BROWSE});
}

CEventLogDlg::~CEventLogDlg() = default;

void CEventLogDlg::Start()
{
    CRegKey key;
    // Without the key the defaults stand: off, not unique, empty path.
    if (key.Open(HKEY_LOCAL_MACHINE, kTelvaneKey, KEY_READ) == ERROR_SUCCESS) {
        readPath(key, m_strPath);
        readFlag(key, kEnabledValue, m_bEnabled);
        readFlag(key, kUniqueValue, m_bUniqueName);
    }
    if (!m_bEnabled)
        return;
    ULONG id = 0;
    // An invalid path or failed open turns the log off; the setting is stored only at Shutdown.
    if (IsValidPath(m_strPath) && m_log.Open(m_strPath, &id)) {
        m_ulLoggerId = id;
        SetModes();
    } else {
        m_bEnabled = false;
    }
}

void CEventLogDlg::Shutdown()
{
    CRegKey key;
    // The settings are written even when the dialog was never shown.
    if (key.Create(HKEY_LOCAL_MACHINE, kTelvaneKey,
                   KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE) == ERROR_SUCCESS) {
        key.SetDWORDValue(kEnabledValue, m_bEnabled ? 1 : 0);
        key.SetDWORDValue(kUniqueValue, m_bUniqueName ? 1 : 0);
        key.SetStringValue(kPathValue, m_strPath.c_str());
        key.Flush();
    }
    if (m_log.IsLogOpen())
        m_log.Disconnect();
}

bool CEventLogDlg::onInitDialog()
{
    // Clearing is offered only while the log is on.
    enable(IDC_EVLOG_CLEAR, m_bEnabled);
    DoDataExchange(false);
    return true;
}

void CEventLogDlg::DoDataExchange(bool bSave)
{
    if (bSave) {
        m_bEnabled = isChecked(IDC_EVLOG_ENABLED);
        m_bUniqueName = isChecked(IDC_EVLOG_UNIQUE);
        m_strPath = text(IDC_EVLOG_PATH);
        return;
    }
    setCheck(IDC_EVLOG_ENABLED, m_bEnabled);
    setCheck(IDC_EVLOG_UNIQUE, m_bUniqueName);
    setText(IDC_EVLOG_PATH, m_strPath);
}

void CEventLogDlg::SetModes()
{
    m_log.SetUseFormattedMessage(true);
    m_log.SetSingleLineMode(true);
}

void CEventLogDlg::OnEnabled()
{
    ApplyEnabled(true);
}

void CEventLogDlg::ApplyEnabled(bool bMayBrowse)
{
    DoDataExchange(true);
    if (m_bEnabled) {
        // A successful browse has already run this step without browsing, so it returns here; a
        // cancelled one falls through and turns the log off.
        if (!IsValidPath(m_strPath) && bMayBrowse && Browse())
            return;
        if (IsValidPath(m_strPath))
            OpenLog();
        else
            m_bEnabled = false;
    } else if (m_log.IsLogOpen()) {
        m_log.Disconnect();
    }
    enable(IDC_EVLOG_CLEAR, m_bEnabled);
    DoDataExchange(false);
}

void CEventLogDlg::OpenLog()
{
    // An empty name means no log is open: only then is a unique name stamped. A log open on
    // another file is detached first; one on the same file is reopened as it is.
    std::string open = m_log.GetLogFileName();
    if (open.empty() && m_bUniqueName)
        m_strPath = MakeUniqueFileName(m_strPath, m_clock());
    else if (!open.empty() && !PathsNameSameFile(open, m_strPath))
        m_log.Disconnect();
    SetModes();
    // A failed open keeps the id: components attached to the log still open go on
    // writing into it.
    ULONG id = m_ulLoggerId;
    if (m_log.Open(m_strPath, &id)) {
        m_log.Connect(id);
        SetModes();
        m_ulLoggerId = id;
    } else {
        m_bEnabled = false;
    }
}

void CEventLogDlg::OnBrowse()
{
    Browse();
}

bool CEventLogDlg::Browse()
{
    DoDataExchange(true);
    // With unique names on, the dialog starts from a freshly stamped name.
    std::string initial = m_bUniqueName ? MakeUniqueFileName(m_strPath, m_clock()) : m_strPath;
    CFileDialogRunner runner(false, "log", initial, OFN_HIDEREADONLY,
                             "Event Log Files (*.log) | *.log||", "Event Debug Log", &prompter());
    if (!runner.DoModal())
        return false;
    std::string chosen = runner.GetPathName();
    std::string open = m_log.GetLogFileName();
    // Opening empties the file: ask first, unless it is the log already being written.
    if (PathExists(chosen) && (open.empty() || !PathsNameSameFile(open, chosen)) &&
        messageBox(chosen + " already exists.\nDo you want to replace it?",
                   MB_YESNO | MB_ICONWARNING) != IDYES)
        return false;
    // A pick naming the same file keeps the existing spelling of the path.
    if (!PathsNameSameFile(chosen, m_strPath))
        m_strPath = chosen;
    DoDataExchange(false);
    // false stops the step from opening a second browse.
    ApplyEnabled(false);
    return true;
}

void CEventLogDlg::OnUniqueFileName()
{
    DoDataExchange(true);
    // Turning unique names off leaves the path and log as they are.
    if (!m_bUniqueName)
        return;
    // The new stamped name is opened at once when the log is enabled.
    m_strPath = MakeUniqueFileName(m_strPath, m_clock());
    DoDataExchange(false);
    ApplyEnabled(true);
}

void CEventLogDlg::OnClearLog()
{
    // The log is reset only after OK.
    if (messageBox("Clear Event Log?", MB_OKCANCEL | MB_ICONQUESTION) == IDOK)
        m_log.Reset();
}

void CEventLogDlg::onCommand(int id)
{
    switch (id) {
    case IDC_EVLOG_ENABLED:
        OnEnabled();
        break;
    case IDC_EVLOG_UNIQUE:
        OnUniqueFileName();
        break;
    case IDC_EVLOG_BROWSE:
        OnBrowse();
        break;
    case IDC_EVLOG_CLEAR:
        OnClearLog();
        break;
    default:
        break;
    }
}
