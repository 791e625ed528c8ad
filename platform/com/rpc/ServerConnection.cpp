// One client connection of a server: the objects handed to that client (with the
// references held for it), and its requests. The thread that reads a request runs it;
// while it does, another thread is brought in to read on only if the call takes a
// while, and only up to the connection's limit of calls at once: later requests wait
// in the socket until one ends. Posted calls run on the reading thread in the order
// they came.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "com/Activation.h"
#include "com/OneWayCalls.h"
#include "com/rpc/ClassTable.h"
#include "com/rpc/Protocol.h"
#include "com/rpc/ProxyStubTable.h"
#include "com/rpc/Server.h"
#include "com/rpc/ShmRing.h"

namespace telvane::com::rpc {
namespace {

using Clock = std::chrono::steady_clock;

// A call that has run this long without the next request being read gets another reader.
constexpr auto kReaderDelay = std::chrono::milliseconds(2);
// How often the watcher looks while calls run, and how long it keeps looking after the last.
constexpr auto kWatchTick = std::chrono::milliseconds(1);
constexpr int kQuietTicks = 200;
// A reading thread keeps the room of its last call's frame up to this size.
constexpr std::size_t kKeptFrame = 1u << 20;

// The connection whose call this thread runs: CoTestCancel asks it.
[[gnu::tls_model("initial-exec")]] thread_local const std::atomic<bool> *currentCallGone = nullptr;

// One-way calls that came together: whether this thread runs them, and what ends them.
[[gnu::tls_model("initial-exec")]] thread_local bool oneWayRun = false;
std::atomic<void (*)()> oneWayRunEnd{nullptr};

void endOneWayRun()
{
    if (!oneWayRun)
        return;
    oneWayRun = false;
    if (auto end = oneWayRunEnd.load())
        end();
}

struct ExportedInterface {
    IID iid{};
    ComPtr<IUnknown> pointer; // the interface itself (IUnknown is its first base)
    const detail::InterfaceRuntime *rt = nullptr;
};

struct Exported {
    ComPtr<IUnknown> identity;
    ULONG references = 0;
    LONG serverLocks = 0; // guarded by the connection's mutex_
    std::vector<ExportedInterface> interfaces;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    explicit Connection(int fd) : fd_(fd) { frames_.acceptDescriptors(); }
    ~Connection() { ::close(fd_); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Runs on a thread that holds the reading; returns when the thread is free again.
    void serve();
    // For the watcher: takes the reading from a thread that runs a long call. True when
    // the caller must start a new reader.
    bool takeReading(Clock::time_point now);
    bool runsCall();

private:
    enum class Reading { Active, Parked, Ended };

    void handle(const BYTE *data, std::size_t size);
    // The client's offer of a ring for its requests (the first request only).
    void onRing(const BYTE *data, std::size_t size, bool first);
    void reply(Writer &w);
    void replyHr(DWORD id, HRESULT hr);
    void close();
    // Records one more reference held for the client on `itf` (an riid pointer);
    // the object's id in *id. E_NOINTERFACE when riid cannot be called from outside.
    HRESULT exportObject(ComPtr<IUnknown> itf, REFIID riid, ULONGLONG *id);
    std::shared_ptr<Exported> find(ULONGLONG id);

    void onCall(const protocol::RequestHeader &h, Reader &r, bool answer);
    void onQueryInterface(const protocol::RequestHeader &h);
    void onGetClassObject(const protocol::RequestHeader &h, Reader &r);
    void onCreateInstance(const protocol::RequestHeader &h);
    void onLockServer(const protocol::RequestHeader &h, Reader &r);
    void onRelease(const protocol::RequestHeader &h, Reader &r);

    int fd_;
    std::unique_ptr<ShmRing> ring_; // where the client's requests come, once offered
    FrameReader frames_;            // used by the thread that holds the reading
    bool firstRequest_ = true;      // likewise
    std::mutex writeMutex_;
    // Who reads, and the calls running.
    std::mutex stateMutex_;
    Reading reading_ = Reading::Active;
    std::size_t calls_ = 0;
    Clock::time_point parkedAt_{};
    // Set once the client has gone; calls in flight see it through CoTestCancel.
    std::atomic<bool> gone_{false};
    // LockServer and the closing of the connection, one after the other.
    std::mutex locksMutex_;
    std::mutex mutex_;
    bool closed_ = false;
    ULONGLONG nextId_ = 1;
    std::unordered_map<ULONGLONG, std::shared_ptr<Exported>> objects_;
    std::unordered_map<IUnknown *, ULONGLONG> ids_;
};

// Threads for connections: an idle one takes the next connection that needs a reader,
// and a new one starts when none is idle. The number is bounded by the connections and
// their limit of calls at once.
class Workers {
public:
    void submit(std::shared_ptr<Connection> c)
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(c));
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
            std::shared_ptr<Connection> c = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            c->serve();
            c = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Connection>> queue_;
    std::size_t idle_ = 0;
};

Workers &workers()
{
    // Never destroyed: workers may be running when the process exits.
    static auto *w = new Workers;
    return *w;
}

// Looks after connections whose reading thread runs a call, and brings in another reader
// once the call has run for a while. It sleeps while no call runs anywhere.
class Watcher {
public:
    void add(const std::shared_ptr<Connection> &c)
    {
        std::lock_guard lock(mutex_);
        connections_.push_back(c);
        if (!started_) {
            started_ = true;
            try {
                std::thread([this] { run(); }).detach();
            } catch (const std::system_error &) {
                started_ = false;
            }
        }
    }
    // A reading thread has begun a call.
    void parked()
    {
        if (sleeping_.load()) {
            std::lock_guard lock(mutex_);
            wake_ = true;
            cv_.notify_one();
        }
    }

private:
    // True when a call runs on some connection.
    bool scan(Clock::time_point now, std::vector<std::shared_ptr<Connection>> &start)
    {
        bool busy = false;
        for (auto it = connections_.begin(); it != connections_.end();) {
            auto c = it->lock();
            if (!c) {
                it = connections_.erase(it);
                continue;
            }
            if (c->takeReading(now))
                start.push_back(c);
            busy = busy || c->runsCall();
            ++it;
        }
        return busy;
    }

    void run()
    {
        std::unique_lock lock(mutex_);
        int quiet = 0;
        for (;;) {
            cv_.wait_for(lock, kWatchTick);
            std::vector<std::shared_ptr<Connection>> start;
            quiet = scan(Clock::now(), start) ? 0 : quiet + 1;
            if (quiet > kQuietTicks) {
                sleeping_.store(true);
                // A call that began before the flag was seen keeps us awake.
                if (!scan(Clock::now(), start) && start.empty())
                    cv_.wait(lock, [&] { return wake_; });
                wake_ = false;
                sleeping_.store(false);
                quiet = 0;
            }
            if (!start.empty()) {
                lock.unlock();
                for (auto &c : start)
                    workers().submit(std::move(c));
                lock.lock();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::weak_ptr<Connection>> connections_;
    std::atomic<bool> sleeping_{false};
    bool wake_ = false;
    bool started_ = false;
};

Watcher &watcher()
{
    // Never destroyed, as the workers.
    static auto *w = new Watcher;
    return *w;
}

bool isPosted(const BYTE *data, std::size_t size)
{
    if (size < protocol::kRequestHeaderSize)
        return false;
    auto kind = static_cast<protocol::Kind>(data[sizeof(DWORD)]);
    return kind == protocol::Kind::Post || kind == protocol::Kind::Release;
}

void Connection::serve()
{
    for (;;) {
        const BYTE *data = nullptr;
        std::size_t size = 0;
        // A run of one-way calls ends before this thread waits or does anything else.
        if (!frames_.hasFrame())
            endOneWayRun();
        if (!frames_.next(fd_, protocol::kMaxFrame, data, size) ||
            size < protocol::kRequestHeaderSize) {
            endOneWayRun();
            {
                std::lock_guard lock(stateMutex_);
                reading_ = Reading::Ended;
            }
            close();
            return;
        }
        const auto kind = static_cast<protocol::Kind>(data[sizeof(DWORD)]);
        if (kind == protocol::Kind::Nop)
            continue;
        const bool first = std::exchange(firstRequest_, false);
        if (kind == protocol::Kind::Ring) {
            onRing(data, size, first);
            continue;
        }
        // A posted call runs while this thread keeps the reading, so its frame can be read
        // where it lies.
        if (isPosted(data, size)) {
            oneWayRun = true;
            handle(data, size);
            continue;
        }
        endOneWayRun();
        // Taken out of the buffer before another reader may fill it, into this thread's
        // own buffer (it keeps its room from call to call).
        [[gnu::tls_model("initial-exec")]] static thread_local std::vector<BYTE> frame;
        frame.assign(data, data + size);
        {
            std::lock_guard lock(stateMutex_);
            ++calls_;
            reading_ = Reading::Parked;
            parkedAt_ = Clock::now();
        }
        watcher().parked();
        handle(frame.data(), frame.size());
        if (frame.capacity() > kKeptFrame)
            std::vector<BYTE>().swap(frame);
        std::lock_guard lock(stateMutex_);
        --calls_;
        // The reading was left for another to take (ours, or one that stopped at the
        // limit): this thread reads on. Else another thread reads and this one is free.
        if (reading_ != Reading::Parked)
            return;
        reading_ = Reading::Active;
    }
}

bool Connection::takeReading(Clock::time_point now)
{
    std::lock_guard lock(stateMutex_);
    if (reading_ != Reading::Parked || calls_ >= protocol::kMaxCallsPerConnection ||
        now - parkedAt_ < kReaderDelay)
        return false;
    reading_ = Reading::Active;
    return true;
}

bool Connection::runsCall()
{
    std::lock_guard lock(stateMutex_);
    return calls_ > 0;
}

// The client is gone: every reference and lock held for it is given back, and calls
// still running are told to stop.
void Connection::close()
{
    gone_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    std::unordered_map<ULONGLONG, std::shared_ptr<Exported>> objects;
    std::vector<std::pair<ComPtr<IUnknown>, LONG>> locks;
    {
        std::lock_guard locksGuard(locksMutex_);
        std::lock_guard lock(mutex_);
        closed_ = true;
        objects.swap(objects_);
        ids_.clear();
        for (auto &[id, e] : objects)
            if (e->serverLocks > 0) {
                locks.emplace_back(e->identity, e->serverLocks);
                e->serverLocks = 0;
            }
    }
    for (auto &[identity, count] : locks) {
        ComPtr<IClassFactory> factory;
        if (SUCCEEDED(identity.as(factory)))
            for (LONG i = 0; i < count; ++i)
                factory->LockServer(FALSE);
    }
}

// Answered before anything is read from the ring, so the client knows where to send next.
void Connection::onRing(const BYTE *data, std::size_t size, bool first)
{
    Reader r(data, size);
    protocol::RequestHeader h;
    int fd = frames_.takeDescriptor();
    if (!protocol::readRequestHeader(r, h)) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    std::unique_ptr<ShmRing> ring;
    if (first && fd >= 0 && frames_.buffered() == 0)
        ring = ShmRing::attach(fd);
    else if (fd >= 0)
        ::close(fd);
    if (!ring)
        return replyHr(h.id, E_INVALIDARG);
    ring_ = std::move(ring);
    frames_.readFrom(ring_.get());
    replyHr(h.id, S_OK);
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

void Connection::handle(const BYTE *data, std::size_t size)
{
    Reader r(data, size);
    protocol::RequestHeader h;
    if (!protocol::readRequestHeader(r, h))
        return;
    const std::atomic<bool> *outer = currentCallGone;
    currentCallGone = &gone_;
    switch (h.kind) {
    case protocol::Kind::Call:
        onCall(h, r, true);
        break;
    case protocol::Kind::Post:
        onCall(h, r, false);
        break;
    case protocol::Kind::QueryInterface:
        onQueryInterface(h);
        break;
    case protocol::Kind::GetClassObject:
        onGetClassObject(h, r);
        break;
    case protocol::Kind::CreateInstance:
        onCreateInstance(h);
        break;
    case protocol::Kind::LockServer:
        onLockServer(h, r);
        break;
    case protocol::Kind::Release:
        onRelease(h, r);
        break;
    default:
        replyHr(h.id, E_NOTIMPL);
        break;
    }
    currentCallGone = outer;
}

// A posted call (answer false) has nobody to tell how it went.
void Connection::onCall(const protocol::RequestHeader &h, Reader &r, bool answer)
{
    auto fail = [&](HRESULT hr) {
        if (answer)
            replyHr(h.id, hr);
    };
    // The entry holds the interface for as long as this call keeps `e`.
    std::shared_ptr<Exported> e;
    IUnknown *target = nullptr;
    const detail::InterfaceRuntime *rt = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(h.object);
        if (it != objects_.end()) {
            e = it->second;
            for (auto &i : e->interfaces)
                if (IsEqualIID(i.iid, h.iid) && i.rt) {
                    target = i.pointer.get();
                    rt = i.rt;
                }
        }
    }
    if (!e)
        return fail(RPC_E_DISCONNECTED);
    if (!target)
        return fail(E_NOINTERFACE);
    const auto &slots = rt->bySlot;
    if (h.slot >= slots.size() || !slots[h.slot])
        return fail(E_NOTIMPL);
    Writer w;
    protocol::writeReplyHeader(w, h.id, S_OK);
    w.putValue(BYTE(1));
    HRESULT hr = S_OK;
    bool ok = false;
    try {
        ok = slots[h.slot]->stub(target, r, w, hr);
    } catch (...) {
        return fail(RPC_E_SERVERFAULT);
    }
    if (!ok)
        return fail(RPC_E_SERVERFAULT);
    if (!answer)
        return;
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
    // With the connection closing at the same time, either close gives this lock back
    // or the lock is never taken.
    std::lock_guard locks(locksMutex_);
    {
        std::lock_guard guard(mutex_);
        if (closed_)
            return replyHr(h.id, RPC_E_DISCONNECTED);
        // Only locks this client took can be given back by it.
        if (!lock && e->serverLocks == 0)
            return replyHr(h.id, S_OK);
    }
    hr = factory->LockServer(lock);
    if (SUCCEEDED(hr)) {
        std::lock_guard guard(mutex_);
        e->serverLocks += lock ? 1 : -1;
    }
    replyHr(h.id, hr);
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
    auto c = std::make_shared<Connection>(fd);
    watcher().add(c);
    workers().submit(std::move(c));
}

} // namespace detail
} // namespace telvane::com::rpc

bool telvane::com::OneWayRunActive()
{
    return telvane::com::rpc::oneWayRun;
}

void telvane::com::SetOneWayRunEnd(void (*callback)())
{
    telvane::com::rpc::oneWayRunEnd.store(callback);
}

HRESULT CoTestCancel()
{
    const auto *gone = telvane::com::rpc::currentCallGone;
    return gone && gone->load() ? RPC_E_CALL_CANCELED : S_OK;
}
