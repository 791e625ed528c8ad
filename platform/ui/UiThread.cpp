#include "ui/UiThread.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>

namespace telvane::ui {

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "telvane";
    static char *argv[] = {name, nullptr};
    // Lives as long as the process: destroying it during static destruction is unsafe.
    static QApplication *app = new QApplication(argc, argv);
    (void)app;
}

void runOnUiThread(const std::function<void()> &fn)
{
    ensureApplication();
    QCoreApplication *app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(
        app, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

} // namespace telvane::ui
