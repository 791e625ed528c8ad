// Who may talk to a local server: only processes of the user it runs as.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "com/tests/rpc/RpcRawClient.h"
#include "com/tests/rpc/RpcTestSupport.h"
#include "com/rpc/Protocol.h"
#include "com/rpc/ProxyStub.h"
#include "com/rpc/ShmRing.h"

namespace {

using namespace rpctest;
using namespace telvane::com::rpc;

using Security = RpcTest;

// In a child: connect (as `uid` when not -1), ask for the class object, and exit
// 1 when an answer came, 0 when the server closed the connection, 2-4 otherwise.
int askAs(uid_t uid, const std::string &socketPath, const std::vector<BYTE> &request)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    pid_t child = fork();
    if (child == 0) {
        if (uid != uid_t(-1) && (setgid(uid) != 0 || setuid(uid) != 0))
            _exit(4);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            _exit(3);
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            _exit(0);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 3000) != 1)
            _exit(2);
        char c;
        ssize_t n = recv(fd, &c, 1, 0);
        _exit(n > 0 ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Security, AConnectionFromAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    auto obj = create();
    ASSERT_TRUE(obj);
    std::string dir = std::getenv("TELVANE_RUNTIME_DIR");
    std::string guid = telvane::com::formatGuid(CLSID_CoRpcTest);
    std::string socketPath = dir + "/" + guid.substr(1, guid.size() - 2) + ".sock";

    Writer w;
    protocol::writeRequestHeader(w, protocol::Kind::GetClassObject, 0, IID_IUnknown, 0);
    w.putValue(CLSID_CoRpcTest);
    w.patch(protocol::kIdOffset, DWORD(1));
    protocol::finishFrame(w);

    EXPECT_EQ(askAs(uid_t(-1), socketPath, w.bytes()), 1) << "our own user is answered";
    // Let the other user reach the socket, as a careless setup might: the server's
    // own check still turns it away.
    const std::string &top = telvane::test::testDir();
    ASSERT_EQ(chmod(top.c_str(), 0711), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
    ASSERT_EQ(chmod(socketPath.c_str(), 0666), 0);
    EXPECT_EQ(askAs(65534, socketPath, w.bytes()), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    ASSERT_EQ(chmod(top.c_str(), 0700), 0);
    EXPECT_EQ(obj->Ping(), S_OK);
}

TEST_F(Security, MalformedRequestsAreRefusedAndTheServerCarriesOn)
{
    auto obj = create();
    ASSERT_TRUE(obj);
    std::string dir = std::getenv("TELVANE_RUNTIME_DIR");
    std::string guid = telvane::com::formatGuid(CLSID_CoRpcTest);
    RawClient raw(dir + "/" + guid.substr(1, guid.size() - 2) + ".sock");
    ASSERT_TRUE(raw.connected());

    Reader body;
    ASSERT_EQ(raw.ask(protocol::Kind::GetClassObject, 0, IID_IClassFactory, 0,
                      bytes(CLSID_CoRpcTest), &body),
              S_OK);
    ULONGLONG factory = 0;
    ASSERT_TRUE(body.getValue(factory));
    ASSERT_EQ(raw.ask(protocol::Kind::CreateInstance, factory, IRpcTest::iid, 0, {}, &body), S_OK);
    ULONGLONG id = 0;
    ASSERT_TRUE(body.getValue(id));

    std::size_t checksum = detail::vtableSlot(&IRpcTest::Checksum);
    std::size_t ping = detail::vtableSlot(&IRpcTest::Ping);
    // 4 registers announce 8 bytes; a block of 3 would be read past its end.
    EXPECT_EQ(raw.ask(protocol::Kind::Call, id, IRpcTest::iid, checksum,
                      bytes(USHORT(4), BYTE(1), ULONGLONG(3), BYTE(1), BYTE(2), BYTE(3), ULONG(0))),
              RPC_E_SERVERFAULT);
    EXPECT_EQ(raw.ask(protocol::Kind::Call, id, IRpcTest::iid, checksum, bytes(USHORT(4))),
              RPC_E_SERVERFAULT);
    EXPECT_EQ(raw.ask(protocol::Kind::Call, id, IRpcTest::iid, checksum,
                      bytes(USHORT(1), BYTE(1), ULONGLONG(2), BYTE(1), BYTE(2), ULONG(0))),
              S_OK);
    EXPECT_EQ(raw.ask(protocol::Kind::Call, id, IRpcTest::iid, 999, {}), E_NOTIMPL);
    EXPECT_EQ(raw.ask(protocol::Kind::Call, id, IRpcOther::iid, 3, {}), E_NOINTERFACE);
    EXPECT_EQ(raw.ask(protocol::Kind::Call, id + 100, IRpcTest::iid, ping, {}), RPC_E_DISCONNECTED);
    EXPECT_EQ(raw.ask(protocol::Kind::Call, id, IRpcTest::iid, ping, {}), S_OK);

    // A frame too short for a request ends that connection only.
    DWORD shortFrame[2] = {2, 0};
    ASSERT_TRUE(sendAll(raw.fd(), shortFrame, 6));
    EXPECT_TRUE(raw.closedByServer());
    EXPECT_EQ(obj->Ping(), S_OK);
}

// The server maps a client's ring only when it is a sealed memory file offered first;
// a refused offer leaves the connection on its socket.
TEST_F(Security, RingsThatCannotBeTrustedAreRefused)
{
    auto obj = create();
    ASSERT_TRUE(obj);
    {
        RawClient raw(testServerSocket());
        ASSERT_TRUE(raw.connected());
        int unsealed = memfd_create("unsealed", MFD_CLOEXEC);
        ASSERT_GE(unsealed, 0);
        ASSERT_EQ(ftruncate(unsealed, 256 + 4096), 0);
        EXPECT_EQ(raw.offerRing(unsealed), E_INVALIDARG);
        close(unsealed);
        EXPECT_NE(rawCreate(raw), 0u) << "the socket still carries requests";
    }
    {
        RawClient raw(testServerSocket());
        ASSERT_TRUE(raw.connected());
        ASSERT_NE(rawCreate(raw), 0u);
        auto ring = ShmRing::create({});
        ASSERT_TRUE(ring);
        EXPECT_EQ(raw.offerRing(ring->fd()), E_INVALIDARG) << "only as the first request";
        EXPECT_NE(rawCreate(raw), 0u);
    }
    EXPECT_EQ(obj->Ping(), S_OK);
}

} // namespace
