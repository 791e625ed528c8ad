#pragma once
// The user-interface thread: the one that owns the application object.

#include <functional>

namespace telvane::ui {

// Makes sure an application object exists; a process without one (a server, a
// test) gets one on the calling thread, which becomes the user-interface thread.
void ensureApplication();

// Runs `fn` on the user-interface thread and waits for it; on that thread it is a
// plain call. The user-interface thread must be running its event loop.
void runOnUiThread(const std::function<void()> &fn);

} // namespace telvane::ui
