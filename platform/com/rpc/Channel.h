#pragma once
// The client end of the connection to one server process. One per server per
// client process, shared by every proxy on it; calls from several threads are in
// flight at once, each waiting for the reply with its own request id. A server
// that goes away ends the calls in flight, and the first send or reply that finds it
// gone breaks the channel: from then on every call and post fails at once.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "com/rpc/Wire.h"

namespace telvane::com::rpc {

struct ProxyManager;

class Channel {
public:
    Channel(int fd, pid_t serverPid);
    ~Channel();
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    // Sends a request and waits for its reply (the process's OutgoingCallWaiter may take
    // the wait). False when the connection is gone.
    bool call(Writer &request, Reader &reply);
    // Sends a request that has no reply. False when the connection is known to be gone.
    bool post(Writer &request);
    // A finished frame queued to go out after those queued before it; drain sends the
    // queue (or leaves it to the thread that is sending it already). False, with
    // nothing queued, once the connection is known to be gone.
    bool enqueue(Writer &frame);
    void drain();
    // False once the connection is known to have failed.
    bool alive() const { return !broken_.load(std::memory_order_acquire); }
    // Before the channel is shared: from now on requests go through memory both processes
    // map (ShmRing) when the server takes it; else they stay on the socket.
    void offerRing();
    pid_t serverPid() const { return serverPid_; }

    // The proxies of this connection by object id (see Proxy.cpp).
    std::mutex managersMutex;
    std::unordered_map<ULONGLONG, ProxyManager *> managers;

private:
    struct Pending {
        std::condition_variable cv;
        bool done = false;
        bool ok = false;
        std::vector<BYTE> reply;
    };

    bool callAndWait(Writer &request, Reader &reply);
    void failLocked();
    // A send found the server gone: ends the calls in flight and drops what waits to go.
    void breakOnSend();
    // Bytes of whole frames, by one thread at a time.
    bool sendBytes(const BYTE *data, std::size_t n);
    // Sends a finished frame, straight from its buffer when nothing waits to go out before it.
    void send(Writer &frame);
    // Reads the next reply; false when the connection has failed.
    bool recvReply(std::vector<BYTE> &frame, DWORD &id);

    int fd_;
    pid_t serverPid_;
    std::unique_ptr<ShmRing> ring_;
    FrameReader frames_; // used by the thread that reads
    static constexpr std::size_t kMaxQueued = 256 * 1024;
    std::mutex outMutex_;
    std::condition_variable outRoom_;
    std::vector<BYTE> out_;
    std::vector<BYTE> sendBuffer_; // the batch being sent, kept for its room
    bool sending_ = false;
    std::mutex mutex_;
    // Calls in flight: a few at most, so a list without allocations beats a map.
    std::vector<std::pair<DWORD, Pending *>> pending_;
    DWORD nextId_ = 1;
    // Set once, when the server is found gone; read without a lock on every send.
    std::atomic<bool> broken_{false};
    bool reading_ = false;
};

namespace detail {
// One-way calls of this thread (OneWayCalls): whether a scope is open, and a finished
// request to go out with the others.
bool oneWayActive();
// False when the channel is known to be gone (nothing is queued then).
bool queueOneWay(const std::shared_ptr<Channel> &channel, Writer &request);
} // namespace detail

// The connection to the server listening at `path`: the one this process has
// open, or a new one. Null when nobody answers there (hr S_FALSE) or the server
// runs as another user (hr E_ACCESSDENIED).
std::shared_ptr<Channel> openChannel(const std::string &path, HRESULT &hr);
// Drops a connection that no longer reaches a serving server from the cache.
void forgetChannel(const std::string &path, const std::shared_ptr<Channel> &channel);

} // namespace telvane::com::rpc
