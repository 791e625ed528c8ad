#pragma once
// The user-interface thread and the one dispatcher that reaches it.
//
// The application object is created in main() on the main thread (Application);
// that thread is the user-interface thread. Other threads reach it through the
// dispatcher:
//   post(fn)     runs fn there later and returns at once (progress, status texts);
//   invoke(fn)   runs fn there and waits for it (a message box from a worker);
//   waitFor(s)   waits until s is set; on the user-interface thread it runs a nested
//                event loop meanwhile, so a worker's invoke() is still served.
// A cross-process call made on the user-interface thread waits too: the window paints
// and a worker's invoke() is served, while input and the windows' timers wait for the
// call to return (the application object takes these calls once it exists).
// The user-interface thread must never block on a worker any other way, and no
// lock may be held across invoke().
//
//   Signal done;
//   std::thread worker([&] { work(); done.set(); });
//   waitFor(done);          // the window keeps painting, worker prompts are answered
//   worker.join();

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace telvane::ui {

// Owns the process's application object; create it once, in main().
class Application {
public:
    Application(int &argc, char **argv);
    ~Application();
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;
};

// For processes whose main() made none (tests): creates the application object when
// called on the process's main thread. Elsewhere it does nothing.
void ensureApplication();

// Whether an application object exists.
bool hasApplication();
// Whether the calling thread is the user-interface thread.
bool isUiThread();

// Runs fn on the user-interface thread after the current event; false when there is
// no application object (fn is dropped).
bool post(std::function<void()> fn);

// Runs fn on the user-interface thread and waits for it (a plain call there). False,
// with fn not run, when there is no application object. An exception thrown by fn is
// rethrown in the caller.
bool invoke(const std::function<void()> &fn);

// A one-shot event a thread waits for with waitFor.
class Signal {
public:
    void set();
    bool isSet() const;
    void reset();

private:
    friend void waitFor(Signal &);
    friend bool waitFor(Signal &, std::chrono::milliseconds);
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

void waitFor(Signal &signal);
// Blocks this thread (whichever it is) until s is set or `limit` has passed; true when set.
bool waitFor(Signal &signal, std::chrono::milliseconds limit);

} // namespace telvane::ui
