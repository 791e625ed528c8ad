/*
 * Answers dialogs in tests through two hooks, set in the constructor and cleared in the
 * destructor, that hand each shown dialog the front step of a single queue. Dialog steps and
 * prompt steps share that deque, so their relative order matters. A dialog that meets no step, or
 * a step of the other kind, is counted as unexpected, and the step stays queued. Whatever is still
 * visible after its step is cancelled. Free helpers press buttons, pump the event loop, save
 * pictures and answer the standard prompter's boxes.
 */
#include "ui/testing/DialogScript.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPixmap>

#include <cstdlib>
#include <filesystem>

namespace telvane::ui::testing {

namespace {
// Before any application object exists.
const bool g_offscreen = [] {
    // Overwrite flag 0 keeps a QT_QPA_PLATFORM that is already set; this static initializer runs
    // before main() creates the application object.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return true;
}();
} // namespace

DialogScript::DialogScript()
{
    (void)g_offscreen;
    setModalHook([this](Dialog &d) { answer(d); });
    setPromptHook([this](QDialog &d) { answerPrompt(d); });
}

DialogScript::~DialogScript()
{
    setModalHook(nullptr);
    setPromptHook(nullptr);
}

DialogScript &DialogScript::then(Step step)
{
    std::lock_guard lock(m_mutex);
    m_steps.emplace_back(std::move(step));
    return *this;
}

DialogScript &DialogScript::thenPrompt(PromptStep step)
{
    std::lock_guard lock(m_mutex);
    m_steps.emplace_back(std::move(step));
    return *this;
}

int DialogScript::pendingSteps() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_steps.size());
}

int DialogScript::unexpectedDialogs() const
{
    std::lock_guard lock(m_mutex);
    return m_unexpected;
}

template <class T> T DialogScript::take()
{
    std::lock_guard lock(m_mutex);
    // A mismatched step is not popped, so it waits for the next dialog of its kind; the
    // default-constructed T is an empty function, which the callers skip.
    if (m_steps.empty() || !std::holds_alternative<T>(m_steps.front())) {
        ++m_unexpected;
        return {};
    }
    T step = std::get<T>(std::move(m_steps.front()));
    m_steps.pop_front();
    return step;
}

void DialogScript::answer(Dialog &dialog)
{
    if (Step step = take<Step>())
        step(dialog);
    // A step that left the dialog open, or no step at all: never hang the test.
    if (dialog.widget()->isVisible())
        dialog.endDialog(IDCANCEL);
}

void DialogScript::answerPrompt(QDialog &dialog)
{
    if (PromptStep step = take<PromptStep>())
        step(dialog);
    // Checked after the step because the step may already have answered the box.
    if (dialog.isVisible())
        dialog.reject();
}

void pressButton(Dialog &dialog, int id)
{
    dialog.clickButton(id);
}

void processEventsFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool processEventsUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // done() is asked once more after the loop, so a condition met on the last pass still counts.
    return done();
}

std::string savePng(QWidget &widget, const std::string &name)
{
    QPixmap picture = widget.grab();
    std::string first;
    auto saveTo = [&](const std::filesystem::path &dir) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        std::string path = (dir / (name + ".png")).string();
        // first keeps the earliest path that saved; directory errors are ignored and show up as a
        // failed save. With name "SampleDialog" and working folder /work, the first path is
        // "/work/SampleDialog.png".
        if (picture.save(QString::fromStdString(path), "PNG") && first.empty())
            first = path;
    };
    saveTo(std::filesystem::current_path());
    if (const char *dir = std::getenv("TELVANE_SCREENSHOT_DIR"); dir && *dir)
        saveTo(dir);
    return first;
}

std::string savePng(Dialog &dialog, const std::string &name)
{
    return savePng(*dialog.widget(), name);
}

std::string messageText(QDialog &box)
{
    auto *m = qobject_cast<QMessageBox *>(&box);
    return m ? m->text().toStdString() : std::string();
}

void answerMessage(QDialog &box, int answer)
{
    auto *m = qobject_cast<QMessageBox *>(&box);
    if (!m)
        return;
    // Any id other than IDOK, IDCANCEL or IDYES maps to No; if the box lacks that button, nothing
    // is clicked.
    QMessageBox::StandardButton b = answer == IDOK       ? QMessageBox::Ok
                                    : answer == IDCANCEL ? QMessageBox::Cancel
                                    : answer == IDYES    ? QMessageBox::Yes
                                                         : QMessageBox::No;
    if (QAbstractButton *button = m->button(b))
        button->click();
}

void chooseFile(QDialog &fileDialog, const std::string &path)
{
    auto *f = qobject_cast<QFileDialog *>(&fileDialog);
    if (!f)
        return;
    f->selectFile(QString::fromStdString(path));
    // The selection is set first, then accept is invoked through the meta-object as a slot.
    QMetaObject::invokeMethod(f, "accept");
}

} // namespace telvane::ui::testing
