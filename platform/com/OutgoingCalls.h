#pragma once
// How a thread waits for the reply to its cross-process call. A user-interface layer
// installs a waiter that takes the calls of its own thread, so that the window keeps
// painting while one is out, as a single-threaded apartment's modal loop does; every
// other thread blocks on its call as it is.

#include <functional>

namespace telvane::com {

// Runs `call` to its end (on this thread or another) and returns once it has; false, with
// `call` not run, when this thread is not one the waiter takes.
using OutgoingCallWaiter = bool (*)(const std::function<void()> &call);

// One for the process; null removes it.
void setOutgoingCallWaiter(OutgoingCallWaiter waiter);

} // namespace telvane::com
