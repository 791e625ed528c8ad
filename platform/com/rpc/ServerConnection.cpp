// One client connection of a server: the objects handed to that client (with the
// references held for it), and the requests, each run on a thread of its own.
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "com/rpc/ClassTable.h"
#include "com/rpc/Protocol.h"
#include "com/rpc/ProxyStubTable.h"
#include "com/rpc/Server.h"

namespace telvane::com::rpc {
namespace {

struct ExportedInterface {
    IID iid{};
    ComPtr<IUnknown> pointer; // the interface itself (IUnknown is its first base)
    const detail::InterfaceRuntime *rt = nullptr;
};

struct Exported {
    ComPtr<IUnknown> identity;
    ULONG references = 0;
    LONG serverLocks = 0;
    std::vector<ExportedInterface> interfaces;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection() { ::close(fd_); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void readOne();
    void handle(std::vector<BYTE> &frame);

private:
    void reply(Writer &w);
    void replyHr(DWORD id, HRESULT hr);
    void close();
    // Records one more reference held for the client on `itf` (an riid pointer);
    // the object's id in *id. E_NOINTERFACE when riid cannot be called from outside.
    HRESULT exportObject(ComPtr<IUnknown> itf, REFIID riid, ULONGLONG *id);
    std::shared_ptr<Exported> find(ULONGLONG id);

    void onCall(const protocol::RequestHeader &h, Reader &r);
    void onQueryInterface(const protocol::RequestHeader &h);
    void onGetClassObject(const protocol::RequestHeader &h, Reader &r);
    void onCreateInstance(const protocol::RequestHeader &h);
    void onLockServer(const protocol::RequestHeader &h, Reader &r);
    void onRelease(const protocol::RequestHeader &h, Reader &r);

    int fd_;
    std::mutex writeMutex_;
    std::mutex mutex_;
    bool closed_ = false;
    ULONGLONG nextId_ = 1;
    std::unordered_map<ULONGLONG, std::shared_ptr<Exported>> objects_;
    std::unordered_map<IUnknown *, ULONGLONG> ids_;
};

// Threads for requests: an idle one takes the next task, and a new one starts
// whenever all are busy, so no call waits for another. A task without a frame
// reads the connection's next request.
class Workers {
public:
    void submit(std::shared_ptr<Connection> c, std::vector<BYTE> frame = {})
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(c), std::move(frame)});
        if (queue_.size() > idle_) {
            try {
                std::thread([this] { work(); }).detach();
            } catch (const std::system_error &) {
                // No thread to be had: a busy one takes it when it is done.
            }
        } else {
            cv_.notify_one();
        }
    }

private:
    struct Task {
        std::shared_ptr<Connection> connection;
        std::vector<BYTE> frame;
    };

    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (queue_.empty()) {
                ++idle_;
                bool woken =
                    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !queue_.empty(); });
                --idle_;
                if (!woken)
                    return;
            }
            Task t = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            if (t.frame.empty())
                t.connection->readOne();
            else
                t.connection->handle(t.frame);
            t = {};
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> queue_;
    std::size_t idle_ = 0;
};

Workers &workers()
{
    // Never destroyed: workers may be running when the process exits.
    static auto *w = new Workers;
    return *w;
}

// The thread that reads a request also runs it, once another has taken over the
// reading: no hand-over lies between a request and its reply.
void Connection::readOne()
{
    std::vector<BYTE> frame;
    if (!recvFrame(fd_, frame) || frame.size() < protocol::kRequestHeaderSize) {
        close();
        return;
    }
    workers().submit(shared_from_this());
    handle(frame);
}

// The client is gone: every reference and lock held for it is given back.
void Connection::close()
{
    ::shutdown(fd_, SHUT_RDWR);
    std::unordered_map<ULONGLONG, std::shared_ptr<Exported>> objects;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        objects.swap(objects_);
        ids_.clear();
    }
    for (auto &[id, e] : objects) {
        if (e->serverLocks > 0) {
            ComPtr<IClassFactory> factory;
            if (SUCCEEDED(e->identity.as(factory)))
                for (LONG i = 0; i < e->serverLocks; ++i)
                    factory->LockServer(FALSE);
        }
    }
}

void Connection::reply(Writer &w)
{
    protocol::finishFrame(w);
    std::lock_guard lock(writeMutex_);
    // A client that has gone away misses its reply; the read side notices.
    sendAll(fd_, w.bytes().data(), w.size());
}

void Connection::replyHr(DWORD id, HRESULT hr)
{
    Writer w;
    protocol::writeReplyHeader(w, id, hr);
    w.putValue(BYTE(0));
    reply(w);
}

std::shared_ptr<Exported> Connection::find(ULONGLONG id)
{
    std::lock_guard lock(mutex_);
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : it->second;
}

HRESULT Connection::exportObject(ComPtr<IUnknown> itf, REFIID riid, ULONGLONG *id)
{
    const detail::InterfaceRuntime *rt = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory) &&
        FAILED(detail::findInterface(riid, &rt)))
        return E_NOINTERFACE;
    ComPtr<IUnknown> identity;
    if (FAILED(itf->QueryInterface(IID_IUnknown, identity.putVoid())))
        return E_NOINTERFACE;
    std::lock_guard lock(mutex_);
    if (closed_)
        return RPC_E_DISCONNECTED;
    std::shared_ptr<Exported> e;
    auto known = ids_.find(identity.get());
    if (known != ids_.end()) {
        *id = known->second;
        e = objects_[*id];
    } else {
        *id = nextId_++;
        e = std::make_shared<Exported>();
        e->identity = identity;
        objects_[*id] = e;
        ids_[identity.get()] = *id;
    }
    ++e->references;
    bool have = IsEqualIID(riid, IID_IUnknown);
    for (auto &i : e->interfaces)
        have = have || IsEqualIID(i.iid, riid);
    if (!have)
        e->interfaces.push_back({riid, std::move(itf), rt});
    return S_OK;
}

void Connection::handle(std::vector<BYTE> &frame)
{
    Reader r(std::move(frame));
    protocol::RequestHeader h;
    if (!protocol::readRequestHeader(r, h))
        return;
    switch (h.kind) {
    case protocol::Kind::Call:
        return onCall(h, r);
    case protocol::Kind::QueryInterface:
        return onQueryInterface(h);
    case protocol::Kind::GetClassObject:
        return onGetClassObject(h, r);
    case protocol::Kind::CreateInstance:
        return onCreateInstance(h);
    case protocol::Kind::LockServer:
        return onLockServer(h, r);
    case protocol::Kind::Release:
        return onRelease(h, r);
    default:
        return replyHr(h.id, E_NOTIMPL);
    }
}

void Connection::onCall(const protocol::RequestHeader &h, Reader &r)
{
    auto e = find(h.object);
    if (!e)
        return replyHr(h.id, RPC_E_DISCONNECTED);
    // The entry holds the interface for as long as this call keeps `e`.
    IUnknown *target = nullptr;
    const detail::InterfaceRuntime *rt = nullptr;
    {
        std::lock_guard lock(mutex_);
        for (auto &i : e->interfaces)
            if (IsEqualIID(i.iid, h.iid) && i.rt) {
                target = i.pointer.get();
                rt = i.rt;
            }
    }
    if (!target)
        return replyHr(h.id, E_NOINTERFACE);
    const auto &slots = rt->bySlot;
    if (h.slot >= slots.size() || !slots[h.slot])
        return replyHr(h.id, E_NOTIMPL);
    Writer w;
    protocol::writeReplyHeader(w, h.id, S_OK);
    w.putValue(BYTE(1));
    HRESULT hr = S_OK;
    bool ok = false;
    try {
        ok = slots[h.slot]->stub(target, r, w, hr);
    } catch (...) {
        return replyHr(h.id, RPC_E_SERVERFAULT);
    }
    if (!ok)
        return replyHr(h.id, RPC_E_SERVERFAULT);
    w.patch(protocol::kReplyHeaderSize - sizeof(HRESULT), hr);
    reply(w);
}

void Connection::onQueryInterface(const protocol::RequestHeader &h)
{
    auto e = find(h.object);
    if (!e)
        return replyHr(h.id, RPC_E_DISCONNECTED);
    const detail::InterfaceRuntime *rt = nullptr;
    if (!IsEqualIID(h.iid, IID_IClassFactory) && FAILED(detail::findInterface(h.iid, &rt)))
        return replyHr(h.id, E_NOINTERFACE);
    ComPtr<IUnknown> itf;
    HRESULT hr;
    try {
        hr = e->identity->QueryInterface(h.iid, itf.putVoid());
    } catch (...) {
        hr = RPC_E_SERVERFAULT;
    }
    if (SUCCEEDED(hr) && itf) {
        std::lock_guard lock(mutex_);
        bool have = false;
        for (auto &i : e->interfaces)
            have = have || IsEqualIID(i.iid, h.iid);
        if (!have)
            e->interfaces.push_back({h.iid, std::move(itf), rt});
    }
    replyHr(h.id, hr);
}

void Connection::onGetClassObject(const protocol::RequestHeader &h, Reader &r)
{
    CLSID clsid{};
    if (!r.getValue(clsid))
        return replyHr(h.id, E_INVALIDARG);
    detail::notifyActivation();
    detail::ActivationGate gate;
    ComPtr<IUnknown> object;
    HRESULT hr = gate.open() ? detail::servedClassObject(clsid, object) : CO_E_SERVER_STOPPING;
    ComPtr<IUnknown> itf;
    if (SUCCEEDED(hr))
        hr = object->QueryInterface(h.iid, itf.putVoid());
    ULONGLONG id = 0;
    if (SUCCEEDED(hr))
        hr = exportObject(std::move(itf), h.iid, &id);
    Writer w;
    protocol::writeReplyHeader(w, h.id, hr);
    w.putValue(id);
    reply(w);
}

void Connection::onCreateInstance(const protocol::RequestHeader &h)
{
    auto e = find(h.object);
    if (!e)
        return replyHr(h.id, RPC_E_DISCONNECTED);
    detail::notifyActivation();
    detail::ActivationGate gate;
    if (!gate.open())
        return replyHr(h.id, CO_E_SERVER_STOPPING);
    ComPtr<IClassFactory> factory;
    HRESULT hr = e->identity.as(factory);
    ComPtr<IUnknown> itf;
    if (SUCCEEDED(hr)) {
        try {
            hr = factory->CreateInstance(nullptr, h.iid, itf.putVoid());
        } catch (...) {
            hr = RPC_E_SERVERFAULT;
        }
    }
    if (SUCCEEDED(hr) && !itf)
        hr = E_UNEXPECTED;
    ULONGLONG id = 0;
    if (SUCCEEDED(hr))
        hr = exportObject(std::move(itf), h.iid, &id);
    Writer w;
    protocol::writeReplyHeader(w, h.id, hr);
    w.putValue(id);
    reply(w);
}

void Connection::onLockServer(const protocol::RequestHeader &h, Reader &r)
{
    BOOL lock = FALSE;
    if (!r.getValue(lock))
        return replyHr(h.id, E_INVALIDARG);
    auto e = find(h.object);
    if (!e)
        return replyHr(h.id, RPC_E_DISCONNECTED);
    detail::notifyActivation();
    detail::ActivationGate gate;
    if (lock && !gate.open())
        return replyHr(h.id, CO_E_SERVER_STOPPING);
    ComPtr<IClassFactory> factory;
    HRESULT hr = e->identity.as(factory);
    if (FAILED(hr))
        return replyHr(h.id, hr);
    {
        std::lock_guard guard(mutex_);
        // Only locks this client took can be given back by it.
        if (!lock && e->serverLocks == 0)
            return replyHr(h.id, S_OK);
        e->serverLocks += lock ? 1 : -1;
    }
    replyHr(h.id, factory->LockServer(lock));
}

void Connection::onRelease(const protocol::RequestHeader &h, Reader &r)
{
    DWORD count = 0;
    if (!r.getValue(count))
        return;
    std::shared_ptr<Exported> gone;
    {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(h.object);
        if (it == objects_.end())
            return;
        auto &e = it->second;
        e->references = count >= e->references ? 0 : e->references - count;
        if (e->references > 0 || e->serverLocks > 0)
            return;
        gone = std::move(e);
        ids_.erase(gone->identity.get());
        objects_.erase(it);
    }
    // Released outside the lock: a destructor may take its time.
}

} // namespace

namespace detail {

void serveConnection(int fd)
{
    workers().submit(std::make_shared<Connection>(fd));
}

} // namespace detail
} // namespace telvane::com::rpc
