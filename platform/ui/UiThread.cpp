#include "ui/UiThread.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>

#include <unistd.h>

#include <exception>
#include <memory>

namespace telvane::ui {

namespace {
QApplication *g_owned = nullptr;

bool onMainThread()
{
    return gettid() == getpid();
}
} // namespace

Application::Application(int &argc, char **argv)
{
    if (!QCoreApplication::instance())
        g_owned = new QApplication(argc, argv);
}

Application::~Application()
{
    delete g_owned;
    g_owned = nullptr;
}

void ensureApplication()
{
    if (QCoreApplication::instance() || !onMainThread())
        return;
    static int argc = 1;
    static char name[] = "telvane";
    static char *argv[] = {name, nullptr};
    // Lives as long as the process: destroying it during static destruction is unsafe.
    static QApplication *app = new QApplication(argc, argv);
    (void)app;
}

bool hasApplication()
{
    return QCoreApplication::instance() != nullptr;
}

bool isUiThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool post(std::function<void()> fn)
{
    ensureApplication();
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    return true;
}

bool invoke(const std::function<void()> &fn)
{
    ensureApplication();
    if (isUiThread()) {
        fn();
        return true;
    }
    struct Call {
        Signal done;
        std::exception_ptr error;
    };
    auto call = std::make_shared<Call>();
    bool posted = post([call, &fn] {
        try {
            fn();
        } catch (...) {
            call->error = std::current_exception();
        }
        call->done.set();
    });
    if (!posted)
        return false;
    waitFor(call->done);
    if (call->error)
        std::rethrow_exception(call->error);
    return true;
}

void Signal::set()
{
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    m_cv.notify_all();
    // Wakes a user-interface thread sleeping in waitFor's event loop.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] {}, Qt::QueuedConnection);
}

bool Signal::isSet() const
{
    std::lock_guard lock(m_mutex);
    return m_set;
}

void Signal::reset()
{
    std::lock_guard lock(m_mutex);
    m_set = false;
}

void waitFor(Signal &signal)
{
    if (isUiThread()) {
        while (!signal.isSet())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return;
    }
    std::unique_lock lock(signal.m_mutex);
    signal.m_cv.wait(lock, [&] { return signal.m_set; });
}

} // namespace telvane::ui
