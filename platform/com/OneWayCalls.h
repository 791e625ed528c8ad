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
// methods with only in-parameters return S_OK at once (RPC_E_DISCONNECTED, as at once,
// once the server is known to be gone). Each is queued in its place among
// everything the process sends on that connection, and the queue goes out when the
// outermost scope ends or the thread sends something else (often with other threads'
// frames in the same send). The server carries out the one-way calls of a connection
// in the order they arrive, and before any request sent after them. Objects in the
// process are called as usual.

namespace telvane::com {

// The server side. One-way calls that arrive together run one after another on the
// connection's reading thread. A component may gather their work (the logger gathers
// its writes) while OneWayRunActive() is true on the calling thread, and finish it in
// the callback set with SetOneWayRunEnd, which that thread runs before it takes any
// other request of the connection.
bool OneWayRunActive();
void SetOneWayRunEnd(void (*callback)());

class OneWayCalls {
public:
    OneWayCalls();
    ~OneWayCalls();
    OneWayCalls(const OneWayCalls &) = delete;
    OneWayCalls &operator=(const OneWayCalls &) = delete;
};

} // namespace telvane::com
