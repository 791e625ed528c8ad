#pragma once
// Client-side stand-ins for objects in a server process. All the proxies of one
// object share one manager: one identity, one reference count, and one set of
// references held in the server, given back when the count falls to 0.

#include <memory>

#include "com/Guid.h"
#include "com/HResult.h"

namespace telvane::com::rpc {

class Channel;

// Hands out riid of object `id`, which the server has just passed to us (one
// more reference held there for us). clsid: the class, when it is a class object.
HRESULT adoptObject(const std::shared_ptr<Channel> &channel, ULONGLONG id, REFIID riid, void **ppv,
                    const CLSID *clsid);

} // namespace telvane::com::rpc
