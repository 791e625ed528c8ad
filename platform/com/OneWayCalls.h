#pragma once
// Calls whose result nobody examines, sent without waiting for it.
//
//   {
//       telvane::com::OneWayCalls oneWay;
//       logger->LogMessage(line);   // S_OK at once
//       logger->LogMessage(text);   // both go out in one send when the scope ends
//   }
//
// While a OneWayCalls lives on a thread, calls that thread makes through proxies to
// methods with only in-parameters return S_OK at once; the calls are sent when the
// outermost scope ends, or before anything else the thread sends (a call that waits for
// its reply, a release, one-way calls to another server). The server carries out the one-way calls
// of a connection in the order they arrive, and before any request sent after them. Objects in the
// process are called as usual.

namespace telvane::com {

class OneWayCalls {
public:
    OneWayCalls();
    ~OneWayCalls();
    OneWayCalls(const OneWayCalls &) = delete;
    OneWayCalls &operator=(const OneWayCalls &) = delete;
};

} // namespace telvane::com
