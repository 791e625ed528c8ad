#pragma once
// The server side of local activation: the class objects this process has
// registered, the sockets it listens on for them, and the connections of its
// clients. CoRegisterClassObject and its siblings (Activation.h) are the API;
// these are the hooks for the executable's module (ExeModule).

#include "com/Unknown.h"

namespace telvane::com::rpc {

// The class object this process registered for clsid, for an activation from
// inside the process. False when there is none.
bool localClassObject(REFCLSID clsid, REFIID riid, void **ppv, HRESULT &hr);

// Called on every activation request of a client (class object, instance, lock).
void setActivationCallback(void (*callback)());

// Stops serving when count() reads 0 while no activation is being served: true
// then, and every later activation is told the server is stopping (the client
// starts a fresh one). False when objects are alive: keep running.
bool beginShutdown(LONG (*count)());

namespace detail {
// Starts serving one client connection (accepted and checked).
void serveConnection(int fd);
} // namespace detail

} // namespace telvane::com::rpc
