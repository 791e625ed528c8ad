#include "ui/UiThread.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>
#include <QWidget>

#include <unistd.h>

#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include "com/OutgoingCalls.h"

namespace telvane::ui {

namespace {
QApplication *g_owned = nullptr;

bool onMainThread()
{
    return gettid() == getpid();
}

// While the user-interface thread waits for a call, no timer of a window reaches it: a
// timer swallowed here fires again at its next period, after the wait. Timers of no window
// (the busy cursor's frames) still run.
class WindowTimersHeld : public QObject {
public:
    WindowTimersHeld() { QCoreApplication::instance()->installEventFilter(this); }
    ~WindowTimersHeld() override { QCoreApplication::instance()->removeEventFilter(this); }
    WindowTimersHeld(const WindowTimersHeld &) = delete;
    WindowTimersHeld &operator=(const WindowTimersHeld &) = delete;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Timer)
            return false;
        for (QObject *o = watched; o; o = o->parent())
            if (o->isWidgetType())
                return true;
        return false;
    }
};

// A call is short most of the time: the window is served only when it is not.
constexpr auto kCallGrace = std::chrono::milliseconds(20);

// The user-interface thread's cross-process calls run on a thread of their own while this
// one waits as a single-threaded apartment's modal loop does: it paints and serves posted
// work (a worker's invoke), holds input back until the call has returned, and serves no
// timer of a window.
bool waitForOutgoingCall(const std::function<void()> &call)
{
    if (!isUiThread())
        return false;
    struct State {
        Signal done;
        std::exception_ptr error;
    };
    auto state = std::make_shared<State>();
    std::thread caller([state, &call] {
        try {
            call();
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done.set();
    });
    if (!waitFor(state->done, kCallGrace)) {
        WindowTimersHeld held;
        while (!state->done.isSet())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                            QEventLoop::WaitForMoreEvents);
    }
    caller.join();
    if (state->error)
        std::rethrow_exception(state->error);
    return true;
}

void takeOutgoingCalls()
{
    com::setOutgoingCallWaiter(&waitForOutgoingCall);
}
} // namespace

Application::Application(int &argc, char **argv)
{
    if (!QCoreApplication::instance())
        g_owned = new QApplication(argc, argv);
    takeOutgoingCalls();
}

Application::~Application()
{
    com::setOutgoingCallWaiter(nullptr);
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
    takeOutgoingCalls();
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

bool waitFor(Signal &signal, std::chrono::milliseconds limit)
{
    std::unique_lock lock(signal.m_mutex);
    return signal.m_cv.wait_for(lock, limit, [&] { return signal.m_set; });
}

} // namespace telvane::ui
