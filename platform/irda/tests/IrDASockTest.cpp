// The emulated IrDA stack: its folder, discovery, IAS queries and links, against
// devices published in this process.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "irda/tests/DeviceInRange.h"
#include "TestEnv.h"
#include "irda/IrDASock.h"
#include "irda/IrDAWire.h"

namespace ir = telvane::irda;
using Bytes = std::vector<BYTE>;

namespace {

// Each test starts the stack at version 2.2 and owns one IrDA stream socket `s`, closed before the
// matching `WSACleanup` in `TearDown`.
class IrDAStack : public ::testing::Test {
protected:
    void SetUp() override
    {
        ir::WSADATA data;
        ASSERT_EQ(ir::WSAStartup(ir::MAKEWORD(2, 2), &data), 0);
        EXPECT_EQ(data.wHighVersion, ir::MAKEWORD(2, 2));
        s = ir::socket(AF_IRDA, SOCK_STREAM, 0);
        ASSERT_NE(s, ir::INVALID_SOCKET);
    }
    void TearDown() override
    {
        ir::closesocket(s);
        ir::WSACleanup();
    }

    // The buffer holds the list header plus `room` entries. The first four bytes are read as the
    // count and that many entries are copied out; for example `room` 1 with two live devices gives
    // a count of 1.
    std::vector<ir::IRDA_DEVICE_INFO> enumerate(std::size_t room)
    {
        std::vector<BYTE> buf(offsetof(ir::DEVICELIST, Device) +
                              room * sizeof(ir::IRDA_DEVICE_INFO));
        int len = static_cast<int>(buf.size());
        EXPECT_EQ(ir::getsockopt(s, ir::SOL_IRLMP, ir::IRLMP_ENUMDEVICES, buf.data(), &len), 0);
        ULONG n = 0;
        // The count is copied out of the byte buffer instead of read through a `DEVICELIST`
        // pointer, since a byte vector makes no alignment promise for that type.
        std::memcpy(&n, buf.data(), 4);
        std::vector<ir::IRDA_DEVICE_INFO> out(n);
        if (n)
            std::memcpy(out.data(), buf.data() + offsetof(ir::DEVICELIST, Device),
                        n * sizeof out[0]);
        return out;
    }

    // Fills a `SOCKADDR_IRDA` from the four id bytes and the service name and returns `connect`'s
    // result, 0 or `SOCKET_ERROR`.
    int connectTo(const ir::DeviceId &id, const char *service = "IrDA:IrCOMM")
    {
        ir::SOCKADDR_IRDA addr{};
        addr.irdaAddressFamily = AF_IRDA;
        std::memcpy(addr.irdaDeviceID, id.data(), 4);
        // The name must fit `irdaServiceName`; callers pass only short literals.
        std::strcpy(addr.irdaServiceName, service);
        return ir::connect(s, &addr, sizeof addr);
    }

    ir::SOCKET s = ir::INVALID_SOCKET;
};

} // namespace

// Three folders are refused: one with mode 0755, a plain file, and a symlink to a 0700 directory.
// Because none of these started the stack, `socket` then fails with `WSANOTINITIALISED`. A path
// that does not exist yet, two levels deep, is created with mode 0700 and starts the stack.
TEST(IrDAStackFolder, OnlyAPrivateFolderOfOursStartsTheStack)
{
    // Saved so the variable is put back after the test has pointed it elsewhere.
    const char *saved = std::getenv("TELVANE_IRDA_DIR");
    const std::string keep = saved ? saved : "";
    const std::string base = telvane::test::makeTempDir("folders");
    const std::string open = base + "/open", file = base + "/file", link = base + "/link";
    std::filesystem::create_directory(open);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    telvane::test::writeFile(file, "x");
    std::filesystem::create_directory(base + "/target");
    ::chmod((base + "/target").c_str(), 0700);
    std::filesystem::create_directory_symlink(base + "/target", link);
    for (const std::string &bad : {open, file, link}) {
        SCOPED_TRACE(bad);
        setenv("TELVANE_IRDA_DIR", bad.c_str(), 1);
        ir::WSADATA data;
        EXPECT_EQ(ir::WSAStartup(ir::MAKEWORD(2, 2), &data), ir::WSASYSNOTREADY);
    }
    EXPECT_EQ(ir::socket(AF_IRDA, SOCK_STREAM, 0), ir::INVALID_SOCKET);
    EXPECT_EQ(ir::WSAGetLastError(), ir::WSANOTINITIALISED);

    const std::string fresh = base + "/made/here";
    setenv("TELVANE_IRDA_DIR", fresh.c_str(), 1);
    ir::WSADATA data;
    EXPECT_EQ(ir::WSAStartup(ir::MAKEWORD(2, 2), &data), 0);
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ir::WSACleanup(), 0);
    // After one startup, the second cleanup has nothing to undo and fails.
    EXPECT_EQ(ir::WSACleanup(), ir::SOCKET_ERROR);
    setenv("TELVANE_IRDA_DIR", keep.c_str(), 1);
}

TEST_F(IrDAStack, DiscoveryListsLiveDevicesInIdOrderUpToTheRoomGiven)
{
    // With no device published yet, the list is empty.
    EXPECT_TRUE(enumerate(1).empty());
    DeviceInRange second(DeviceInRange::nineWireParameters(), {"IrDA:IrCOMM"}, {9, 0, 0, 2});
    DeviceInRange first(DeviceInRange::nineWireParameters(), {"IrDA:IrCOMM"}, {9, 0, 0, 1});
    ASSERT_TRUE(first.published() && second.published());
    // A device that went away leaves its file behind.
    {
        // The stale entry has the same name a published device gets, in the folder
        // `TELVANE_IRDA_DIR` names. It is bound and then closed, so the file exists but nothing is
        // listening on it.
        std::string stale = std::string(std::getenv("TELVANE_IRDA_DIR")) + "/" +
                            ir::wire::deviceFileName({0, 0, 0, 1});
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, stale.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    auto one = enumerate(1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(Bytes(one[0].irdaDeviceID, one[0].irdaDeviceID + 4), (Bytes{9, 0, 0, 1}));
    EXPECT_STREQ(one[0].irdaDeviceName, "Bench RZ500");
    EXPECT_EQ(enumerate(3).size(), 2u);
}

// Cases: a known attribute returns its octet sequence, an unknown attribute in a known class gives
// `IAS_ATTRIB_NO_ATTRIB`, and an unknown class gives `IAS_ATTRIB_NO_CLASS`. The id used is the
// default id of `DeviceInRange`. An id with no device behind it makes the call fail with
// `WSAECONNREFUSED`.
TEST_F(IrDAStack, IasQueryAnswersTheAttributeOrWhatIsMissing)
{
    DeviceInRange device;
    ASSERT_TRUE(device.published());
    struct Case {
        const char *className, *attribName;
        ULONG type;
    } cases[] = {
        {"IrDA:IrCOMM", "Parameters", ir::IAS_ATTRIB_OCTETSEQ},
        {"IrDA:IrCOMM", "Nothing", ir::IAS_ATTRIB_NO_ATTRIB},
        {"IrLPT", "Parameters", ir::IAS_ATTRIB_NO_CLASS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attribName);
        ir::IAS_QUERY q{};
        std::memcpy(q.irdaDeviceID, "\x10\x20\x30\x40", 4);
        std::strcpy(q.irdaClassName, c.className);
        std::strcpy(q.irdaAttribName, c.attribName);
        int len = sizeof q;
        ASSERT_EQ(ir::getsockopt(s, ir::SOL_IRLMP, ir::IRLMP_IAS_QUERY, &q, &len), 0);
        EXPECT_EQ(q.irdaAttribType, c.type);
        if (c.type == ir::IAS_ATTRIB_OCTETSEQ) {
            const auto &seq = q.irdaAttribute.irdaAttribOctetSeq;
            EXPECT_EQ(Bytes(seq.OctetSeq, seq.OctetSeq + seq.Len), (Bytes{0x00, 0x01, 0x04}));
        }
    }
    ir::IAS_QUERY q{};
    std::memcpy(q.irdaDeviceID, "\x77\x77\x77\x77", 4);
    int len = sizeof q;
    EXPECT_EQ(ir::getsockopt(s, ir::SOL_IRLMP, ir::IRLMP_IAS_QUERY, &q, &len), ir::SOCKET_ERROR);
    EXPECT_EQ(ir::WSAGetLastError(), ir::WSAECONNREFUSED);
}

// The device offers only IrCOMM, so a connect to IrLPT is refused. The 9-wire option set before
// `connect` shows up in the link's request.
TEST_F(IrDAStack, ALinkCarriesFramesAsTheLinkLayerWould)
{
    DeviceInRange device(DeviceInRange::nineWireParameters(), {"IrDA:IrCOMM"});
    EXPECT_EQ(connectTo({0x10, 0x20, 0x30, 0x40}, "IrDA:IrLPT"), ir::SOCKET_ERROR);
    EXPECT_EQ(ir::WSAGetLastError(), ir::WSAECONNREFUSED);
    int one = 1;
    ASSERT_EQ(ir::setsockopt(s, ir::SOL_IRLMP, ir::IRLMP_9WIRE_MODE, &one, sizeof one), 0);
    ASSERT_EQ(connectTo({0x10, 0x20, 0x30, 0x40}), 0);
    auto link = device.takeLink();
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->request().nineWire);
    // The mode is fixed once the link is up.
    EXPECT_EQ(ir::setsockopt(s, ir::SOL_IRLMP, ir::IRLMP_9WIRE_MODE, &one, sizeof one),
              ir::SOCKET_ERROR);
    EXPECT_EQ(ir::WSAGetLastError(), ir::WSAEISCONN);

    // A send longer than the PDU leaves as several frames.
    Bytes big(ir::kLinkPduSize * 2 + 5, 0x5A);
    ASSERT_EQ(ir::send(s, big.data(), static_cast<int>(big.size()), 0),
              static_cast<int>(big.size()));
    std::vector<std::size_t> sizes;
    Bytes frame;
    while (link->receive(frame, 50) == ir::CIrDALink::Result::Frame)
        sizes.push_back(frame.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{ir::kLinkPduSize, ir::kLinkPduSize, 5}));

    // A read shorter than a frame gets its first part; the rest of that frame is gone.
    ir::WSAEVENT ev = ir::WSACreateEvent();
    ASSERT_EQ(ir::WSAEventSelect(s, ev, ir::FD_READ), 0);
    // Nothing has been sent to the socket yet, so a 10 ms wait times out before the link sends.
    EXPECT_EQ(ir::WSAWaitForMultipleEvents(1, &ev, FALSE, 10, TRUE), ir::WSA_WAIT_TIMEOUT);
    ASSERT_TRUE(link->send(Bytes{1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(link->send(Bytes{7, 8}));
    EXPECT_EQ(ir::WSAWaitForMultipleEvents(1, &ev, FALSE, 1000, TRUE), ir::WSA_WAIT_EVENT_0);
    BYTE buf[4] = {};
    // The 6-byte frame fills the 4-byte buffer and fails with `WSAEMSGSIZE`; bytes 5 and 6 are
    // dropped, so the next read gets the whole 2-byte frame.
    EXPECT_EQ(ir::recv(s, buf, 4, 0), ir::SOCKET_ERROR);
    EXPECT_EQ(ir::WSAGetLastError(), ir::WSAEMSGSIZE);
    EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(ir::recv(s, buf, 4, 0), 2);
    EXPECT_EQ(buf[0], 7);

    ULONG pdu = 0;
    int len = sizeof pdu;
    EXPECT_EQ(ir::getsockopt(s, ir::SOL_IRLMP, ir::IRLMP_SEND_PDU_LEN, &pdu, &len), 0);
    EXPECT_EQ(pdu, ir::kLinkPduSize);

    // The device going away: the read event fires and the read sees the end.
    link->close();
    // After the link closes, the read event fires and `recv` returns 0. `send` fails with
    // `WSAECONNRESET`, yet `shutdown` still succeeds. Closing the event a second time fails.
    EXPECT_EQ(ir::WSAWaitForMultipleEvents(1, &ev, FALSE, 1000, TRUE), ir::WSA_WAIT_EVENT_0);
    EXPECT_EQ(ir::recv(s, buf, 4, 0), 0);
    EXPECT_EQ(ir::send(s, buf, 1, 0), ir::SOCKET_ERROR);
    EXPECT_EQ(ir::WSAGetLastError(), ir::WSAECONNRESET);
    EXPECT_EQ(ir::shutdown(s, ir::SD_BOTH), 0);
    EXPECT_TRUE(ir::WSACloseEvent(ev));
    EXPECT_FALSE(ir::WSACloseEvent(ev));
}

// Every shorter prefix of a valid connect request is rejected, and so is the request with one
// extra byte, so a request must fill its packet exactly. An IAS answer with 1024 octets parses and
// one with 1025 does not. A file name parses only with exactly eight hex digits and nothing after
// `.sock`; "0A0B0C0D" gives {10, 11, 12, 13}.
TEST(IrDAWire, ShortOrForeignPacketsAreRefused)
{
    ir::ConnectRequest request{
        "IrDA:IrCOMM", true, {{"IrDA:IrCOMM", "Parameters", {2, 0, 0, {1, 2, 3}}}}};
    Bytes good = ir::wire::connectRequest(request);
    auto parsed = ir::wire::parseRequest(good);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->connect.localIas[0].value.bytes, (Bytes{1, 2, 3}));
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(ir::wire::parseRequest(std::span(good.data(), n))) << n;
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_FALSE(ir::wire::parseRequest(longer));
    Bytes huge = ir::wire::iasAnswer({2, 0, 0, Bytes(1024, 1)});
    EXPECT_TRUE(ir::wire::parseIas(huge));
    huge = ir::wire::iasAnswer({2, 0, 0, Bytes(1025, 1)});
    EXPECT_FALSE(ir::wire::parseIas(huge)); // more than an IAS octet sequence holds
    EXPECT_FALSE(ir::wire::parseConnectAnswer(Bytes{'x'}));
    EXPECT_FALSE(ir::wire::deviceIdOfFileName("device-1234567.sock"));
    EXPECT_FALSE(ir::wire::deviceIdOfFileName("device-0A0B0C0D.sockx"));
    EXPECT_EQ(*ir::wire::deviceIdOfFileName("device-0A0B0C0D.sock"),
              (ir::DeviceId{10, 11, 12, 13}));
}
