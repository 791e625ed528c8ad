/*
 * Implements the standard prompter on QMessageBox and QFileDialog, and turns "Desc|pattern||"
 * filters into Qt name filters. Boxes and file dialogs run through invoke, so a worker's call
 * blocks until the user-interface thread has shown and closed them. The wait cursor is switched on
 * that thread directly, or posted to it without waiting. A prompt hook, kept under its own mutex,
 * is handed each box or dialog from a zero-delay timer, that is once its modal loop runs.
 */
#include "ui/Prompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include <mutex>

#include "ui/BusyCursor.h"
#include "ui/UiThread.h"

namespace telvane::ui {

namespace {
std::mutex g_hookMutex;
PromptHook g_hook;

// Returns a copy, so the hook runs without the mutex held and setPromptHook may replace it
// meanwhile.
PromptHook currentHook()
{
    std::lock_guard lock(g_hookMutex);
    return g_hook;
}

int runBox(const std::string &text, UINT type, const std::string &caption)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QString::fromStdString(
        caption.empty() ? QCoreApplication::applicationName().toStdString() : caption));
    box.setText(QString::fromStdString(text));
    // Only the icon bits are compared. Any unlisted value, including none, shows no icon.
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    struct Choice {
        QMessageBox::StandardButton button;
        int id;
    };
    std::vector<Choice> choices;
    // Any button type not listed here, MB_OK included, gives a single OK button.
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_YESNO:
        choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
        break;
    case MB_YESNOCANCEL:
        choices = {
            {QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    default:
        choices = {{QMessageBox::Ok, IDOK}};
        break;
    }
    QMessageBox::StandardButtons buttons;
    for (const Choice &c : choices)
        buttons |= c.button;
    box.setStandardButtons(buttons);
    // The first choice, OK or Yes, is the default.
    box.setDefaultButton(choices.front().button);
    // Escape answers Cancel where there is one, else the only or the last button.
    box.setEscapeButton(choices.back().button);
    if (PromptHook hook = currentHook())
        QTimer::singleShot(0, &box, [hook, &box] { hook(box); });
    box.exec();
    auto *clicked = box.clickedButton();
    for (const Choice &c : choices)
        if (clicked == box.button(c.button))
            return c.id;
    // If no listed button was clicked, the answer is the escape button's: IDCANCEL for
    // MB_YESNOCANCEL, IDNO for MB_YESNO.
    return choices.back().id;
}

bool runFileDialog(const FileRequest &r, std::string *path)
{
    QFileDialog dlg(nullptr, QString::fromStdString(r.title));
    // Qt's own dialog: the same on every desktop, and the harness can drive it.
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(r.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dlg.setFileMode(r.open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Qt confirms overwriting unless told not to, so the request's flag is negated.
    dlg.setOption(QFileDialog::DontConfirmOverwrite, !r.overwritePrompt);
    dlg.setOption(QFileDialog::HideNameFilterDetails);
    if (!r.initialDir.empty())
        dlg.setDirectory(QString::fromStdString(r.initialDir));
    QStringList filters;
    for (const std::string &f : qtNameFilters(r.filter))
        filters << QString::fromStdString(f);
    if (!filters.isEmpty())
        dlg.setNameFilters(filters);
    if (!r.defaultExt.empty())
        dlg.setDefaultSuffix(QString::fromStdString(r.defaultExt));
    if (!r.fileName.empty())
        dlg.selectFile(QString::fromStdString(r.fileName));
    if (PromptHook hook = currentHook())
        QTimer::singleShot(0, &dlg, [hook, &dlg] { hook(dlg); });
    // A rejected dialog leaves *path untouched.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return false;
    *path = dlg.selectedFiles().front().toStdString();
    return true;
}

// The patterns of one filter, ";" between them, as Qt lists them: blanks between.
std::string qtPatterns(const std::string &patterns)
{
    std::string out;
    std::string::size_type from = 0;
    // The test uses <= so the piece after the last ';' is also taken. For example, " *.txt ; *.*"
    // gives "*.txt *".
    while (from <= patterns.size()) {
        auto semi = patterns.find(';', from);
        if (semi == std::string::npos)
            semi = patterns.size();
        std::string one = patterns.substr(from, semi - from);
        // An all-blank piece becomes empty here: find_first_not_of gives npos, which erases
        // everything, and the next npos + 1 wraps to 0.
        one.erase(0, one.find_first_not_of(' '));
        one.erase(one.find_last_not_of(' ') + 1);
        // "*.*" is every file there, also one without a dot.
        if (one == "*.*")
            one = "*";
        if (!one.empty())
            out += (out.empty() ? "" : " ") + one;
        from = semi + 1;
    }
    return out;
}

class StandardPrompter : public IPrompter {
public:
    int messageBox(const std::string &text, UINT type, const std::string &caption) override
    {
        // Stays IDCANCEL if invoke cannot reach a user-interface thread and the box never runs.
        int result = IDCANCEL;
        invoke([&] { result = runBox(text, type, caption); });
        return result;
    }
    bool fileDialog(const FileRequest &request, std::string *path) override
    {
        bool ok = false;
        invoke([&] { ok = runFileDialog(request, path); });
        return ok;
    }
    void setWaitCursor(bool on) override
    {
        auto apply = [on] { on ? BusyCursor::instance().on() : BusyCursor::instance().off(); };
        // Posting from a worker does not wait, so the cursor changes only once the user-interface
        // thread reaches the posted call.
        if (isUiThread())
            apply();
        else
            post(apply);
    }
};
} // namespace

void setPromptHook(PromptHook hook)
{
    std::lock_guard lock(g_hookMutex);
    g_hook = std::move(hook);
}

IPrompter &standardPrompter()
{
    // Built on first use; one per process.
    static StandardPrompter prompter;
    return prompter;
}

std::vector<std::string> qtNameFilters(const std::string &filter)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    // Splits at '|' until the end or until a '|' follows a separator: "Text|*.txt||More" yields
    // only "Text" and "*.txt".
    while (start < filter.size()) {
        auto bar = filter.find('|', start);
        if (bar == std::string::npos)
            bar = filter.size();
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
        if (start < filter.size() && filter[start] == '|')
            break; // "||" ends the filter
    }
    std::vector<std::string> out;
    // Pairs each description with its patterns. A trailing description without patterns is
    // dropped.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string desc = parts[i];
        // Trailing blanks are cut, so "Text |*.txt" gives "Text (*.txt)".
        while (!desc.empty() && desc.back() == ' ')
            desc.pop_back();
        // The dialog reads the patterns from the last parentheses and, hiding the
        // details, shows only what comes before them: the description as given.
        out.push_back(desc + " (" + qtPatterns(parts[i + 1]) + ")");
    }
    return out;
}

} // namespace telvane::ui
