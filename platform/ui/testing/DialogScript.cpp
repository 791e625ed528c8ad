#include "ui/testing/DialogScript.h"

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPixmap>

#include <cstdlib>
#include <filesystem>

namespace telvane::ui::testing {

namespace {
// Before any application object exists.
const bool g_offscreen = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return true;
}();
} // namespace

DialogScript::DialogScript()
{
    (void)g_offscreen;
    setModalHook([this](Dialog &d) { answer(d); });
}

DialogScript::~DialogScript()
{
    setModalHook(nullptr);
}

DialogScript &DialogScript::then(Step step)
{
    std::lock_guard lock(m_mutex);
    m_steps.push_back(std::move(step));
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

void DialogScript::answer(Dialog &dialog)
{
    Step step;
    {
        std::lock_guard lock(m_mutex);
        if (m_steps.empty()) {
            ++m_unexpected;
        } else {
            step = std::move(m_steps.front());
            m_steps.pop_front();
        }
    }
    if (step)
        step(dialog);
    // A step that left the dialog open, or no step at all: never hang the test.
    if (dialog.widget()->isVisible())
        dialog.endDialog(IDCANCEL);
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

std::string savePng(Dialog &dialog, const std::string &name)
{
    QPixmap picture = dialog.widget()->grab();
    std::string first;
    auto saveTo = [&](const std::filesystem::path &dir) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        std::string path = (dir / (name + ".png")).string();
        if (picture.save(QString::fromStdString(path), "PNG") && first.empty())
            first = path;
    };
    saveTo(std::filesystem::current_path());
    if (const char *dir = std::getenv("TELVANE_SCREENSHOT_DIR"); dir && *dir)
        saveTo(dir);
    return first;
}

} // namespace telvane::ui::testing
