#include "com/rpc/Channel.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "com/HResult.h"
#include "com/OneWayCalls.h"
#include "com/OutgoingCalls.h"
#include "com/rpc/Protocol.h"
#include "com/rpc/RuntimeDir.h"
#include "com/rpc/ShmRing.h"

namespace telvane::com::rpc {
namespace {

// The connections this thread has one-way calls queued on in its OneWayCalls scope.
struct OneWayScope {
    int depth = 0;
    std::vector<std::shared_ptr<Channel>> channels;
};

[[gnu::tls_model("initial-exec")]] thread_local OneWayScope oneWay;

std::atomic<OutgoingCallWaiter> g_callWaiter{nullptr};

// Before anything else of this thread goes out, and at the end of its scope.
void sendOneWay()
{
    auto channels = std::move(oneWay.channels);
    oneWay.channels.clear();
    for (auto &c : channels)
        c->drain();
}

} // namespace

namespace detail {

bool oneWayActive()
{
    return oneWay.depth > 0;
}

bool queueOneWay(const std::shared_ptr<Channel> &channel, Writer &request)
{
    if (!channel->alive())
        return false;
    request.bytes()[sizeof(DWORD)] = static_cast<BYTE>(protocol::Kind::Post);
    protocol::finishFrame(request);
    if (!channel->enqueue(request))
        return false;
    for (auto &c : oneWay.channels)
        if (c == channel)
            return true;
    oneWay.channels.push_back(channel);
    return true;
}

} // namespace detail

Channel::Channel(int fd, pid_t serverPid) : fd_(fd), serverPid_(serverPid) {}

Channel::~Channel()
{
    ::close(fd_);
}

bool Channel::call(Writer &request, Reader &reply)
{
    // This thread's one-way calls go out first, whichever thread waits for the reply.
    sendOneWay();
    if (OutgoingCallWaiter waiter = g_callWaiter.load(std::memory_order_acquire)) {
        bool ok = false;
        if (waiter([&] { ok = callAndWait(request, reply); }))
            return ok;
    }
    return callAndWait(request, reply);
}

// Whoever waits for a reply while nobody reads takes the reading over, and hands
// replies to their callers until its own comes: no hand-over between threads lies
// between a reply and its caller in the common case of one call at a time.
bool Channel::callAndWait(Writer &request, Reader &reply)
{
    Pending pending;
    DWORD id;
    {
        std::lock_guard lock(mutex_);
        if (!alive())
            return false;
        id = nextId_++;
        if (id == 0)
            id = nextId_++;
        pending_.emplace_back(id, &pending);
    }
    request.patch(protocol::kIdOffset, id);
    protocol::finishFrame(request);
    send(request);
    std::unique_lock lock(mutex_);
    while (!pending.done) {
        if (reading_) {
            pending.cv.wait(lock);
            continue;
        }
        reading_ = true;
        lock.unlock();
        std::vector<BYTE> frame;
        bool ok = recvReply(frame, id);
        lock.lock();
        reading_ = false;
        if (!ok) {
            failLocked();
            break;
        }
        auto it = std::find_if(pending_.begin(), pending_.end(),
                               [id](const auto &p) { return p.first == id; });
        if (it == pending_.end())
            continue;
        Pending *p = it->second;
        pending_.erase(it);
        p->reply = std::move(frame);
        p->ok = true;
        p->done = true;
        if (p != &pending)
            p->cv.notify_one();
    }
    // Someone else still waits: the reading is theirs now.
    if (!reading_ && !pending_.empty())
        pending_.front().second->cv.notify_one();
    if (!pending.ok)
        return false;
    reply = Reader(std::move(pending.reply), protocol::kReplyHeaderSize);
    return true;
}

bool Channel::post(Writer &request)
{
    if (!alive())
        return false;
    sendOneWay();
    protocol::finishFrame(request);
    send(request);
    return alive();
}

void Channel::send(Writer &frame)
{
    {
        std::unique_lock lock(outMutex_);
        if (sending_ || !out_.empty()) {
            outRoom_.wait(lock, [&] { return out_.size() < kMaxQueued || !sending_ || !alive(); });
            if (!alive())
                return;
            out_.insert(out_.end(), frame.bytes().begin(), frame.bytes().end());
        } else {
            sending_ = true;
            lock.unlock();
            const bool sent = sendBytes(frame.bytes().data(), frame.size());
            lock.lock();
            sending_ = false;
            if (!sent) {
                lock.unlock();
                breakOnSend();
                return;
            }
            if (out_.empty()) {
                outRoom_.notify_all();
                return;
            }
        }
    }
    drain();
}

// Frames are queued in the order their callers give them and sent by one thread at a
// time, many in one send when several threads have something to send. The queue is
// bounded: a caller waits while it is full, as it would wait for a full socket.
bool Channel::enqueue(Writer &frame)
{
    std::unique_lock lock(outMutex_);
    outRoom_.wait(lock, [&] { return out_.size() < kMaxQueued || !sending_ || !alive(); });
    if (!alive())
        return false;
    out_.insert(out_.end(), frame.bytes().begin(), frame.bytes().end());
    return true;
}

void Channel::drain()
{
    std::unique_lock lock(outMutex_);
    if (sending_)
        return; // the sending thread takes ours along
    sending_ = true;
    std::vector<BYTE> &batch = sendBuffer_;
    bool sent = true;
    while (sent && !out_.empty()) {
        batch.swap(out_);
        outRoom_.notify_all();
        lock.unlock();
        sent = sendBytes(batch.data(), batch.size());
        batch.clear();
        lock.lock();
    }
    sending_ = false;
    outRoom_.notify_all();
    lock.unlock();
    if (!sent)
        breakOnSend();
}

// Nothing sent to a server that is gone is ever read, so nothing more is sent to it.
void Channel::breakOnSend()
{
    {
        std::lock_guard lock(mutex_);
        failLocked();
    }
    std::lock_guard lock(outMutex_);
    out_.clear();
    outRoom_.notify_all();
}

bool Channel::sendBytes(const BYTE *data, std::size_t n)
{
    return ring_ ? ring_->write(fd_, data, n) : sendAll(fd_, data, n);
}

void Channel::offerRing()
{
    std::vector<BYTE> wake;
    {
        Writer nop;
        protocol::writeRequestHeader(nop, protocol::Kind::Nop, 0, IID{}, 0);
        protocol::finishFrame(nop);
        wake = nop.bytes();
    }
    auto ring = ShmRing::create(std::move(wake));
    if (!ring)
        return;
    Writer w;
    protocol::writeRequestHeader(w, protocol::Kind::Ring, 0, IID{}, 0);
    const DWORD id = nextId_++;
    w.patch(protocol::kIdOffset, id);
    protocol::finishFrame(w);
    // Nothing sent: the socket carries on alone. A frame cut short is finished, and the
    // server refuses an offer whose memory file did not come along.
    const std::size_t sent = sendWithDescriptor(fd_, w.bytes().data(), w.size(), ring->fd());
    if (sent == 0)
        return;
    if (sent < w.size() && !sendAll(fd_, w.bytes().data() + sent, w.size() - sent)) {
        ::shutdown(fd_, SHUT_RDWR);
        return;
    }
    // Answered like any call: the server reads the ring only after it has said so.
    std::vector<BYTE> frame;
    DWORD answered = 0;
    if (!recvReply(frame, answered) || answered != id) {
        ::shutdown(fd_, SHUT_RDWR);
        return;
    }
    HRESULT hr = E_FAIL;
    Reader r(frame, protocol::kReplyHeaderSize - sizeof(HRESULT));
    if (r.getValue(hr) && hr == S_OK)
        ring_ = std::move(ring);
}

// Ends every call in flight: their server is gone.
void Channel::failLocked()
{
    ::shutdown(fd_, SHUT_RDWR);
    broken_.store(true, std::memory_order_release);
    for (auto &[id, p] : pending_) {
        p->done = true;
        p->ok = false;
        p->cv.notify_one();
    }
    pending_.clear();
}

bool Channel::recvReply(std::vector<BYTE> &frame, DWORD &id)
{
    const BYTE *data = nullptr;
    std::size_t size = 0;
    if (!frames_.next(fd_, protocol::kMaxFrame, data, size))
        return false;
    frame.assign(data, data + size);
    Reader r(frame);
    DWORD length = 0;
    protocol::Kind kind{};
    return r.getValue(length) && r.getValue(kind) && r.getValue(id) &&
           kind == protocol::Kind::Reply && frame.size() >= protocol::kReplyHeaderSize;
}

namespace {

struct ChannelCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Channel>> byPath;
    std::unordered_map<pid_t, std::weak_ptr<Channel>> byPid;
};

ChannelCache &cache()
{
    // Never destroyed: reader threads may still use connections at exit.
    static auto *c = new ChannelCache;
    return *c;
}

} // namespace

std::shared_ptr<Channel> openChannel(const std::string &path, HRESULT &hr)
{
    ChannelCache &c = cache();
    {
        std::lock_guard lock(c.mutex);
        auto it = c.byPath.find(path);
        if (it != c.byPath.end()) {
            if (it->second->alive()) {
                hr = S_OK;
                return it->second;
            }
            c.byPath.erase(it);
        }
    }
    hr = S_FALSE;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        hr = E_INVALIDARG;
        return nullptr;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    int rc;
    do
        rc = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return nullptr;
    }
    pid_t pid = 0;
    if (!peerIsSameUser(fd, &pid)) {
        ::close(fd);
        hr = E_ACCESSDENIED;
        return nullptr;
    }
    {
        std::lock_guard lock(c.mutex);
        // Another class of a server we already talk to: keep to one connection.
        if (auto known = c.byPid[pid].lock(); known && known->alive()) {
            ::close(fd);
            c.byPath[path] = known;
            hr = S_OK;
            return known;
        }
    }
    auto channel = std::make_shared<Channel>(fd, pid);
    channel->offerRing();
    std::lock_guard lock(c.mutex);
    // Opened by another thread meanwhile: theirs is kept, ours closes with its last user.
    if (auto known = c.byPid[pid].lock(); known && known->alive()) {
        c.byPath[path] = known;
        hr = S_OK;
        return known;
    }
    c.byPath[path] = channel;
    c.byPid[pid] = channel;
    hr = S_OK;
    return channel;
}

void forgetChannel(const std::string &path, const std::shared_ptr<Channel> &channel)
{
    ChannelCache &c = cache();
    std::lock_guard lock(c.mutex);
    auto it = c.byPath.find(path);
    if (it != c.byPath.end() && it->second == channel)
        c.byPath.erase(it);
    auto p = c.byPid.find(channel->serverPid());
    if (p != c.byPid.end() && p->second.lock() == channel)
        c.byPid.erase(p);
}

} // namespace telvane::com::rpc

namespace telvane::com {

void setOutgoingCallWaiter(OutgoingCallWaiter waiter)
{
    rpc::g_callWaiter.store(waiter, std::memory_order_release);
}

OneWayCalls::OneWayCalls()
{
    ++rpc::oneWay.depth;
}

OneWayCalls::~OneWayCalls()
{
    if (--rpc::oneWay.depth == 0)
        rpc::sendOneWay();
}

} // namespace telvane::com
