/*
 * Runs the "Flash Files" dialog over three rows (driver, boot, application), each described once
 * in a table of control ids, settings value names and member pointers into FlashSelection, so
 * loading, data exchange, enabling and browsing are each a single loop. Opening loads the stored
 * defaults into m_sel and pushes them to the controls; a controller or instrument flash then shows
 * only its one row and forces it on. Browse and OK run the per-row name checks, which report a bad
 * name and clear it. OK saves m_sel as the next defaults after closing.
 */
#include "DlgFlashOptions.h"
#include "ui_DlgFlashOptions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <strings.h>

#include "FileDialogRunner.h"
#include "PathUtils.h"
#include "TelvaneResources.h"
#include "TelvaneSettings.h"
#include "registry/Registry.h"

using namespace telvane::ui;

namespace {

// Filters for CFileDialogRunner: ".mot" for S-record rows, ".bin" for image rows.
constexpr const char *kSRecordFilter = "Mot File (*.mot)|*.mot||";
constexpr const char *kImageFilter = "Bin File (*.bin)|*.bin||";
constexpr const char *kSelectCheckBox = "Select the Flash File check box.";
// Format fills the first %s with the row's label and the second with the extension or tag.
constexpr const char *kWrongFormat =
    "%s file is of an incorrect format. \r\nMust have a \".%s\" extension.";
constexpr const char *kWrongName =
    "%s file name is incorrectly formatted. \r\nThe file name must contain an \"%s\" "
    "sequence with a \".bin\" extension.";
// The longest path value read back, its NUL included.
constexpr ULONG kMaxPathValueBytes = 500;

// m_sel.*r.flag and m_sel.*r.file reach the row's own check state and path, so one loop body
// serves all three rows.
struct FileRow {
    int check, path, browse;
    const char *pathValue, *checkValue, *title;
    bool FlashSelection::*flag;
    std::string FlashSelection::*file;
};

// kBootRow and kAppRow take entries 1 and 2, and Browse and onInitDialog compare row addresses
// against them, so a reorder must move those references too.
const FileRow kRows[] = {
    {IDC_DRIVER_CHECK, IDC_DRIVER_PATH, IDC_DRIVER_BROWSE, "Default Driver PathFile",
     "Default Driver Checked", "Select Driver File", &FlashSelection::m_bDriver,
     &FlashSelection::m_strDriverPath},
    {IDC_BOOT_CHECK, IDC_BOOT_PATH, IDC_BOOT_BROWSE, "Default Boot PathFile",
     "Default Boot Checked", "Select Boot File", &FlashSelection::m_bBoot,
     &FlashSelection::m_strBootPath},
    {IDC_APP_CHECK, IDC_APP_PATH, IDC_APP_BROWSE, "Default App PathFile", "Default App Checked",
     "Select Application File", &FlashSelection::m_bApp, &FlashSelection::m_strAppPath},
};
const FileRow &kBootRow = kRows[1];
const FileRow &kAppRow = kRows[2];

// Takes copies so lowering the case leaves the caller's strings alone; e.g. "fw_bc_1.bin" contains
// "_BC_".
bool ContainsNoCase(std::string text, std::string what)
{
    auto lower = [](std::string &s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
    };
    lower(text);
    lower(what);
    return text.find(what) != std::string::npos;
}

// Case is ignored, so "X.MOT" passes as "mot".
bool ExtensionIs(const std::string &path, const char *ext)
{
    return strcasecmp(GetFileExtension(path).c_str(), ext) == 0;
}

// snprintf cuts the text at 511 characters plus its NUL.
std::string Format(const char *pattern, const char *a, const char *b)
{
    char text[512];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

} // namespace

CDlgFlashOptions::CDlgFlashOptions(int nFlashType, IPrompter *prompter)
    : Dialog(prompter), m_nFlashType(nFlashType), m_ui(std::make_unique<Ui::DlgFlashOptions>())
{
    m_ui->setupUi(widget());
    indexControls({IDOK, IDCANCEL, IDC_BOOT_CHECK, IDC_BOOT_PATH, IDC_BOOT_BROWSE, IDC_APP_CHECK,
                   IDC_APP_PATH, IDC_APP_BROWSE, IDC_DRIVER_CHECK, IDC_DRIVER_PATH,
                   IDC_DRIVER_BROWSE});
}

CDlgFlashOptions::~CDlgFlashOptions() = default;

bool CDlgFlashOptions::onInitDialog()
{
    LoadDefaults();
    DoDataExchange(false);
    ApplyEnableRule();
    // Hides every row's controls except the given row's, relabels its check box and sets its flag,
    // so the single file is always selected.
    auto only = [&](const FileRow &visible) {
        for (const FileRow &r : kRows) {
            for (int id : {r.check, r.path, r.browse})
                show(id, &r == &visible);
        }
        setText(visible.check, "Flash File:");
        m_sel.*visible.flag = true;
    };
    // Controller shows only the boot row, instrument only the application row; any other type
    // keeps all three.
    if (IsController())
        only(kBootRow);
    else if (IsInstrument())
        only(kAppRow);
    // Exchanged again because `only` set a flag after the first push.
    DoDataExchange(false);
    ApplyEnableRule();
    return true;
}

void CDlgFlashOptions::LoadDefaults()
{
    CRegKey key;
    // Without the key m_sel keeps its defaults: all off, empty paths.
    if (key.Open(HKEY_LOCAL_MACHINE, kTelvaneKey, KEY_READ) != ERROR_SUCCESS)
        return;
    for (const FileRow &r : kRows) {
        char path[kMaxPathValueBytes];
        DWORD type = REG_NONE;
        ULONG size = sizeof path;
        // A path is taken only when it is a string type ending in NUL inside the buffer; otherwise
        // the row keeps its previous path.
        if (key.QueryValue(r.pathValue, &type, path, &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0 && path[size - 1] == '\0')
            m_sel.*r.file = path;
        DWORD checked = 0;
        size = sizeof checked;
        // A flag is taken only when the value is exactly one DWORD long.
        if (key.QueryValue(r.checkValue, &type, &checked, &size) == ERROR_SUCCESS &&
            size == sizeof checked)
            m_sel.*r.flag = checked != 0;
    }
}

void SaveFlashDefaults(const FlashSelection &sel)
{
    CRegKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, kTelvaneKey,
                   KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE) != ERROR_SUCCESS)
        return;
    // All paths are written, then all flags; a failed single write is ignored.
    for (const FileRow &r : kRows)
        key.SetStringValue(r.pathValue, (sel.*r.file).c_str());
    for (const FileRow &r : kRows)
        key.SetDWORDValue(r.checkValue, sel.*r.flag ? 1 : 0);
    key.Flush();
}

// true copies the controls into m_sel; false pushes m_sel into the controls.
void CDlgFlashOptions::DoDataExchange(bool bSave)
{
    for (const FileRow &r : kRows) {
        if (bSave) {
            m_sel.*r.flag = isChecked(r.check);
            m_sel.*r.file = text(r.path);
        } else {
            setCheck(r.check, m_sel.*r.flag);
            setText(r.path, m_sel.*r.file);
        }
    }
}

void CDlgFlashOptions::ApplyEnableRule()
{
    for (const FileRow &r : kRows) {
        bool on = isChecked(r.check);
        enable(r.path, on);
        enable(r.browse, on);
        // Rewrites the path box from m_sel, so a path cleared by a check shows up empty.
        setText(r.path, m_sel.*r.file);
    }
}

void CDlgFlashOptions::onCommand(int id)
{
    // An id is tested against every row's check and browse ids; other ids do nothing.
    for (const FileRow &r : kRows) {
        if (id == r.check) {
            m_sel.*r.flag = isChecked(r.check);
            ApplyEnableRule();
        } else if (id == r.browse) {
            Browse(id);
        }
    }
}

void CDlgFlashOptions::Browse(int browseId)
{
    // Dereferenced without an end check: browseId must be one of the rows' browse ids, as
    // onCommand ensures.
    const FileRow &r = *std::find_if(std::begin(kRows), std::end(kRows),
                                     [&](const FileRow &row) { return row.browse == browseId; });
    // Only the controller's boot row and the instrument's application row take ".mot"; every other
    // row browses ".bin" images.
    bool sRecord = (&r == &kBootRow && IsController()) || (&r == &kAppRow && IsInstrument());
    CFileDialogRunner runner(true, sRecord ? "mot" : "bin", m_sel.*r.file, 0,
                             sRecord ? kSRecordFilter : kImageFilter, r.title, &prompter());
    if (runner.DoModal()) {
        m_sel.*r.file = runner.GetPathName();
        m_sel.*r.flag = isChecked(r.check);
        // A wrong name is reported and cleared at once.
        if (&r == &kBootRow)
            CheckBoot();
        else if (&r == &kAppRow)
            CheckApp();
        else
            CheckDriver();
    }
    // Runs on cancel too, refreshing each path box.
    ApplyEnableRule();
}

bool CDlgFlashOptions::CheckSRecordName(std::string &path, const char *what)
{
    if (ExtensionIs(path, "mot"))
        return true;
    messageBox(Format(kWrongFormat, what, "mot"), MB_OK | MB_ICONERROR);
    path.clear();
    return false;
}

bool CDlgFlashOptions::CheckImageName(std::string &path, const char *what, const char *tag)
{
    // The tag must be in the file name itself: "/fw/_BC_/boot.bin" fails.
    if (ContainsNoCase(GetFilePart(path), tag) && ExtensionIs(path, "bin"))
        return true;
    messageBox(Format(kWrongName, what, tag), MB_OK | MB_ICONERROR);
    path.clear();
    return false;
}

bool CDlgFlashOptions::CheckBoot()
{
    // An unchecked boot row is an error only on a controller, whose sole row it is.
    if (!m_sel.m_bBoot) {
        if (!IsController())
            return true;
        messageBox(kSelectCheckBox, MB_OK | MB_ICONERROR);
        return false;
    }
    // Controller boot must be ".mot"; instrument boot passes unchecked; any other type needs
    // "_BC_" and ".bin".
    if (IsController())
        return CheckSRecordName(m_sel.m_strBootPath, "Rz500 Flash");
    if (IsInstrument())
        return true;
    return CheckImageName(m_sel.m_strBootPath, "Boot", "_BC_");
}

bool CDlgFlashOptions::CheckApp()
{
    // An unchecked application row is an error only on an instrument, whose sole row it is.
    if (!m_sel.m_bApp) {
        if (!IsInstrument())
            return true;
        messageBox(kSelectCheckBox, MB_OK | MB_ICONERROR);
        return false;
    }
    if (IsInstrument())
        return CheckSRecordName(m_sel.m_strAppPath, "6093K Flash");
    if (IsController())
        return true;
    return CheckImageName(m_sel.m_strAppPath, "Application", "_AC_");
}

bool CDlgFlashOptions::CheckDriver()
{
    // The driver name is checked only for a Modbus-type flash.
    if (!m_sel.m_bDriver || IsController() || IsInstrument())
        return true;
    return CheckImageName(m_sel.m_strDriverPath, "Device Driver", "_DD_");
}

void CDlgFlashOptions::onOK()
{
    // Reads the controls first so the checks see the latest edits.
    DoDataExchange(true);
    // && stops at the first failure, so one message at most; the failing check has cleared its
    // path, which ApplyEnableRule then shows.
    bool ok = CheckBoot() && CheckApp() && CheckDriver();
    ApplyEnableRule();
    if (!ok)
        return;
    // Saving runs after the dialog has ended; a failure to save is silent.
    endDialog(IDOK);
    SaveFlashDefaults(m_sel);
}
