// CoRegisterClassObject and its siblings: the class objects this process serves,
// each listening on <runtime dir>/<CLSID>.sock while it is not suspended.
#include "com/rpc/ClassTable.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "com/Activation.h"
#include "com/rpc/Protocol.h"
#include "com/rpc/RuntimeDir.h"
#include "com/rpc/Server.h"

namespace telvane::com::rpc {
namespace {

// Drops the first and last character of the formatted GUID; the activating client in
// LocalActivation.cpp builds the same name, so both meet at one socket.
std::string classSocketName(REFCLSID clsid)
{
    std::string g = formatGuid(clsid);
    return g.substr(1, g.size() - 2) + ".sock";
}

// Shared by a registration and its accept thread; the thread's own reference keeps the descriptor
// open, and only the thread closes it, once stopped tells it a failing accept was asked for.
struct Listener {
    int fd = -1;
    std::string path;
    std::atomic<bool> stopped{false};
};

void acceptLoop(const std::shared_ptr<Listener> &l)
{
    for (;;) {
        int fd = ::accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // stopListening sets stopped before shutting the socket down, so the failure that
            // shutdown causes always sees it.
            if (l->stopped)
                break;
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Out of descriptors for a moment: try again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!peerIsSameUser(fd)) {
            ::close(fd);
            continue;
        }
        detail::serveConnection(fd);
    }
    ::close(l->fd);
}

// out is set only on success; on failure the socket is closed and a name this call bound is
// removed.
HRESULT startListening(REFCLSID clsid, std::shared_ptr<Listener> &out)
{
    std::string dir;
    HRESULT hr = openRuntimeDir(dir);
    if (FAILED(hr))
        return hr;
    auto l = std::make_shared<Listener>();
    l->path = dir + "/" + classSocketName(clsid);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The NUL copied next must fit too, so a path as long as sun_path is refused.
    if (l->path.size() >= sizeof addr.sun_path)
        return E_INVALIDARG;
    std::memcpy(addr.sun_path, l->path.c_str(), l->path.size() + 1);
    l->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l->fd < 0)
        return E_FAIL;
    auto *sa = reinterpret_cast<sockaddr *>(&addr);
    if (::bind(l->fd, sa, sizeof addr) != 0) {
        if (errno != EADDRINUSE) {
            ::close(l->fd);
            return E_FAIL;
        }
        // Left behind by a server that died, unless someone still answers there.
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // connect succeeds only while a process listens there; then the class is served already
        // and this registration fails instead of taking the name.
        bool live = probe >= 0 && ::connect(probe, sa, sizeof addr) == 0;
        if (probe >= 0)
            ::close(probe);
        if (live || ::unlink(l->path.c_str()) != 0 || ::bind(l->fd, sa, sizeof addr) != 0) {
            ::close(l->fd);
            return E_FAIL;
        }
    }
    ::chmod(l->path.c_str(), 0600);
    if (::listen(l->fd, 128) != 0) {
        ::unlink(l->path.c_str());
        ::close(l->fd);
        return E_FAIL;
    }
    try {
        std::thread(acceptLoop, l).detach();
    } catch (const std::system_error &) {
        ::unlink(l->path.c_str());
        ::close(l->fd);
        return E_OUTOFMEMORY;
    }
    out = std::move(l);
    return S_OK;
}

// The name goes first, so a client that is told "stopping" finds the place free.
void stopListening(std::shared_ptr<Listener> &l)
{
    if (!l)
        return;
    ::unlink(l->path.c_str());
    l->stopped = true;
    ::shutdown(l->fd, SHUT_RDWR);
    l = nullptr;
}

// listener is set only while a local-server class is listening; used marks a single-use class
// object already handed out, which is never served to another process or resumed again.
struct Registration {
    DWORD cookie = 0;
    CLSID clsid{};
    ComPtr<IUnknown> object;
    DWORD context = 0;
    DWORD flags = 0;
    bool suspended = false;
    bool used = false;
    std::shared_ptr<Listener> listener;
};

// mutex guards entries and nextCookie. stopping is read and written only under gate, a separate
// lock that activations hold shared for their whole length without blocking table changes.
struct ClassTable {
    std::mutex mutex;
    std::vector<Registration> entries;
    DWORD nextCookie = 1;
    std::shared_mutex gate;
    bool stopping = false;
    std::atomic<void (*)()> activation{nullptr};
};

ClassTable &table()
{
    // Never destroyed: connections may still ask it while the process exits.
    static auto *t = new ClassTable;
    return *t;
}

bool servesLocally(const Registration &r)
{
    return (r.context & CLSCTX_LOCAL_SERVER) != 0;
}

} // namespace

namespace detail {

// lock_ is declared before open_, so stopping is read with the shared lock held; while this gate
// lives beginShutdown waits.
ActivationGate::ActivationGate() : lock_(table().gate), open_(!table().stopping) {}
ActivationGate::~ActivationGate() = default;

// Any other outcome is CO_E_SERVER_STOPPING, which reach in LocalActivation.cpp treats as a closed
// server: it forgets the channel and reaches or starts another.
HRESULT servedClassObject(REFCLSID clsid, ComPtr<IUnknown> &object)
{
    ClassTable &t = table();
    std::lock_guard lock(t.mutex);
    for (auto &r : t.entries)
        if (IsEqualCLSID(r.clsid, clsid) && servesLocally(r) && !r.suspended && !r.used) {
            object = r.object;
            // A single-use class serves one activation; the next gets a new server.
            if ((r.flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0) {
                r.used = true;
                // The name is removed under the table lock, so the next client finds no socket and
                // starts a fresh server.
                stopListening(r.listener);
            }
            return S_OK;
        }
    return CO_E_SERVER_STOPPING;
}

void notifyActivation()
{
    if (auto cb = table().activation.load())
        cb();
}

} // namespace detail

// The last non-suspended entry for the class wins, whatever its context or use; QueryInterface
// runs after the lock is released. False sends the caller out of process.
bool localClassObject(REFCLSID clsid, REFIID riid, void **ppv, HRESULT &hr)
{
    ComPtr<IUnknown> object;
    {
        ClassTable &t = table();
        std::lock_guard lock(t.mutex);
        for (auto &r : t.entries)
            if (IsEqualCLSID(r.clsid, clsid) && !r.suspended)
                object = r.object;
    }
    if (!object)
        return false;
    hr = object->QueryInterface(riid, ppv);
    return true;
}

void setActivationCallback(void (*callback)())
{
    table().activation.store(callback);
}

// The exclusive lock waits for every ActivationGate to end, so count is read with no activation
// half done; once stopping is set, later gates report closed.
bool beginShutdown(LONG (*count)())
{
    ClassTable &t = table();
    std::unique_lock lock(t.gate);
    if (count() != 0)
        return false;
    t.stopping = true;
    return true;
}

} // namespace telvane::com::rpc

using telvane::com::rpc::ClassTable;
using telvane::com::rpc::Registration;

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown *classObject, DWORD clsContext, DWORD flags,
                              DWORD *cookie)
{
    // Zeroed first, so every failure leaves 0; a failed listen still uses up a cookie number.
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!classObject)
        return E_INVALIDARG;
    auto &t = telvane::com::rpc::table();
    std::lock_guard lock(t.mutex);
    Registration r;
    r.cookie = t.nextCookie++;
    r.clsid = clsid;
    r.object = telvane::com::ComPtr<IUnknown>(classObject);
    r.context = clsContext;
    r.flags = flags;
    r.suspended = (flags & REGCLS_SUSPENDED) != 0;
    if (telvane::com::rpc::servesLocally(r) && !r.suspended) {
        HRESULT hr = telvane::com::rpc::startListening(clsid, r.listener);
        if (FAILED(hr))
            return hr;
    }
    *cookie = r.cookie;
    t.entries.push_back(std::move(r));
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie)
{
    auto &t = telvane::com::rpc::table();
    telvane::com::ComPtr<IUnknown> object;
    {
        std::lock_guard lock(t.mutex);
        auto it = std::find_if(t.entries.begin(), t.entries.end(),
                               [&](const Registration &r) { return r.cookie == cookie; });
        if (it == t.entries.end())
            return CO_E_OBJNOTREG;
        telvane::com::rpc::stopListening(it->listener);
        object = std::move(it->object);
        t.entries.erase(it);
    }
    // The class object goes outside the lock: its release may run anything.
    return S_OK;
}

// An entry whose listen fails stays suspended while the rest go on, and the last failure is
// returned; entries not serving locally are only marked resumed.
HRESULT CoResumeClassObjects()
{
    auto &t = telvane::com::rpc::table();
    std::lock_guard lock(t.mutex);
    HRESULT result = S_OK;
    for (auto &r : t.entries) {
        if (!r.suspended || r.used)
            continue;
        if (telvane::com::rpc::servesLocally(r)) {
            HRESULT hr = telvane::com::rpc::startListening(r.clsid, r.listener);
            if (FAILED(hr)) {
                result = hr;
                continue;
            }
        }
        r.suspended = false;
    }
    return result;
}

// Used and never-listening entries pass through too; stopListening takes a null listener.
HRESULT CoSuspendClassObjects()
{
    auto &t = telvane::com::rpc::table();
    std::lock_guard lock(t.mutex);
    for (auto &r : t.entries) {
        r.suspended = true;
        telvane::com::rpc::stopListening(r.listener);
    }
    return S_OK;
}
