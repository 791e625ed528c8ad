#pragma once
// The class objects this process has registered (CoRegisterClassObject) and the
// gate that lets activations in until the server decides to stop.

#include <shared_mutex>

#include "com/ComPtr.h"
#include "com/Unknown.h"

namespace telvane::com::rpc::detail {

// Held shared while an activation is served; beginShutdown takes it exclusively.
class ActivationGate {
public:
    ActivationGate();
    ~ActivationGate();
    ActivationGate(const ActivationGate &) = delete;
    ActivationGate &operator=(const ActivationGate &) = delete;
    // False when the server is stopping.
    bool open() const { return open_; }

private:
    std::shared_lock<std::shared_mutex> lock_;
    bool open_;
};

// The class object served for clsid; CO_E_SERVER_STOPPING when it is suspended or gone.
HRESULT servedClassObject(REFCLSID clsid, ComPtr<IUnknown> &object);

void notifyActivation();

} // namespace telvane::com::rpc::detail
