#pragma once
// A client speaking the transport's protocol by hand, for requests no proxy would send.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "com/tests/rpc/RpcTestInterfaces.h"
#include "com/rpc/Protocol.h"

namespace rpctest {

using telvane::com::rpc::Reader;
using telvane::com::rpc::Writer;
namespace protocol = telvane::com::rpc::protocol;

// The socket the test server listens on, in this test's runtime folder.
inline std::string testServerSocket()
{
    std::string dir = std::getenv("TELVANE_RUNTIME_DIR");
    std::string guid = telvane::com::formatGuid(CLSID_CoRpcTest);
    return dir + "/" + guid.substr(1, guid.size() - 2) + ".sock";
}

// A client speaking the protocol by hand.
class RawClient {
public:
    explicit RawClient(const std::string &socketPath)
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool connected() const { return fd_ >= 0; }

    // One request frame with the next id.
    std::vector<BYTE> frame(protocol::Kind kind, ULONGLONG object, const IID &iid, std::size_t slot,
                            const std::vector<BYTE> &args)
    {
        Writer w;
        protocol::writeRequestHeader(w, kind, object, iid, DWORD(slot));
        w.put(args.data(), args.size());
        w.patch(protocol::kIdOffset, ++id_);
        protocol::finishFrame(w);
        return w.bytes();
    }

    // Sends a request and returns its HRESULT, the body after it in `body`.
    HRESULT ask(protocol::Kind kind, ULONGLONG object, const IID &iid, std::size_t slot,
                const std::vector<BYTE> &args, Reader *body = nullptr)
    {
        std::vector<BYTE> request = frame(kind, object, iid, slot, args);
        if (!telvane::com::rpc::sendAll(fd_, request.data(), request.size()))
            return RPC_E_DISCONNECTED;
        return answer(body);
    }

    // Offers `memfd` as the ring for the requests that follow, as a proxy's connection
    // does first; the server's answer.
    HRESULT offerRing(int memfd)
    {
        std::vector<BYTE> request = frame(protocol::Kind::Ring, 0, IID{}, 0, {});
        if (telvane::com::rpc::sendWithDescriptor(fd_, request.data(), request.size(), memfd) !=
            request.size())
            return RPC_E_DISCONNECTED;
        return answer(nullptr);
    }

    // Whether the server closed the connection (rather than answering) within a while.
    bool closedByServer()
    {
        pollfd p{fd_, POLLIN, 0};
        char c;
        return poll(&p, 1, 3000) == 1 && recv(fd_, &c, 1, 0) == 0;
    }
    int fd() const { return fd_; }

private:
    // The next reply's HRESULT, the body after it in `body`.
    HRESULT answer(Reader *body)
    {
        std::vector<BYTE> reply;
        if (!telvane::com::rpc::recvFrame(fd_, reply))
            return RPC_E_DISCONNECTED;
        Reader r(std::move(reply), protocol::kReplyHeaderSize - sizeof(HRESULT));
        HRESULT hr = E_UNEXPECTED;
        r.getValue(hr);
        if (body)
            *body = std::move(r);
        return hr;
    }

    int fd_ = -1;
    DWORD id_ = 0;
};

template <class... T> std::vector<BYTE> bytes(const T &...values)
{
    Writer w;
    (w.putValue(values), ...);
    return w.bytes();
}

// The class object and a new object of the test server, through `raw`; 0 on failure.
inline ULONGLONG rawCreate(RawClient &raw, ULONGLONG *factory = nullptr)
{
    Reader body;
    ULONGLONG f = 0, id = 0;
    if (raw.ask(protocol::Kind::GetClassObject, 0, IID_IClassFactory, 0, bytes(CLSID_CoRpcTest),
                &body) != S_OK ||
        !body.getValue(f) ||
        raw.ask(protocol::Kind::CreateInstance, f, IRpcTest::iid, 0, {}, &body) != S_OK ||
        !body.getValue(id))
        return 0;
    if (factory)
        *factory = f;
    return id;
}

} // namespace rpctest
