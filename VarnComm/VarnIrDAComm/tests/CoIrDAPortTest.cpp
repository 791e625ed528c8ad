// The IrDA port component against devices in range of the emulated stack.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "CoIrDAPort.h"
#include "IrDASockets.h"
#include "LogLines.h"
#include "irda/tests/DeviceInRange.h"

using telvane::com::Bstr;
using telvane::com::ComPtr;
using Bytes = std::vector<BYTE>;
namespace ir = telvane::irda;

namespace {

// Each test gets a fresh CoIrDAPort whose engine lines go to `log`. SetUp starts the sockets
// library, which does nothing when it already runs, and stops the test with the stored failure
// text if the library is still off.
class IrDAPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        IrDASocketsStartup();
        ASSERT_TRUE(IrDASocketsStarted()) << IrDASocketsStartupFailure();
        port = CoIrDAPort::make();
        port->SetLogTap(log.tap());
    }

    // Opens on `device` and takes the link it accepted.
    std::unique_ptr<ir::CIrDALink> openOn(DeviceInRange &device, UINT timeOut = 1000)
    {
        // If the device failed to publish, its own error is printed before the Open result is
        // checked.
        EXPECT_TRUE(device.published()) << device.error();
        EXPECT_EQ(port->Open2(timeOut, 0), S_OK);
        auto link = device.takeLink();
        EXPECT_TRUE(link);
        // Clears the lines Open wrote, so tests that compare the whole log through log.take() see
        // only what follows the open.
        log.take();
        return link;
    }

    bool logged(const std::string &prefix) { return log.find(prefix) >= 0; }

    ComPtr<CoIrDAPort> port;
    LogLines log;
};

// Builds an IAS octet-sequence value, the only attribute type the discovery step accepts for the
// device's Parameters.
ir::IasValue octets(Bytes bytes)
{
    ir::IasValue v;
    v.type = ir::IAS_ATTRIB_OCTETSEQ;
    v.bytes = std::move(bytes);
    return v;
}

} // namespace

// Each case sets up what is in range. It then checks Open's HRESULT and error code, that no engine
// is kept, which discovery line was logged, that Open2 fails the same way, and that the device
// never got a link.
TEST_F(IrDAPortTest, OpenFailuresGiveTheirCodeAndLogLine)
{
    ir::IasValue integer;
    integer.type = ir::IAS_ATTRIB_INT;
    integer.intValue = 4;
    const std::string wrongType = "CIrDAPort::DiscoverIrDADevice (getsockopt) failed: "
                                  "IASQuery.irdaAttribType != IAS_ATTRIB_OCTETSEQ ";
    const std::string noNineWire =
        "CIrDAPort::DiscoverIrDADevice failed: peer doesn't support 9 wire mode ";
    // The first four cases all fail in discovery with the same HRESULT, and only their log line
    // tells them apart. The last case passes discovery and fails at connect, because the device
    // lists no IrCOMM service.
    struct Case {
        const char *name;
        std::optional<ir::IasValue> parameters; // none: no device in range
        std::vector<std::string> services;
        HRESULT hr;
        IrDAPortErrorCode code;
        std::string line; // empty: no discovery line at all
    } cases[] = {
        {"no device", std::nullopt, {}, hr_(0x8050030A), e_irPortEC_FailDiscover, ""},
        {"integer attribute",
         integer,
         {"IrDA:IrCOMM"},
         hr_(0x8050030A),
         e_irPortEC_FailDiscover,
         wrongType},
        {"two bytes",
         octets({0x00, 0x01}),
         {"IrDA:IrCOMM"},
         hr_(0x8050030A),
         e_irPortEC_FailDiscover,
         wrongType},
        {"no 9-wire bit",
         octets({0x00, 0x01, 0x02, 0x01, 0x01, 0x01}),
         {"IrDA:IrCOMM"},
         hr_(0x8050030A),
         e_irPortEC_FailDiscover,
         noNineWire},
        {"no IrCOMM service",
         DeviceInRange::nineWireParameters(),
         {},
         hr_(0x8050030B),
         e_irPortEC_FailConnect,
         "Error in ConnectIrDaSocket (connect): WSAGetLastError = 10061"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<DeviceInRange> device;
        // With no parameters no DeviceInRange is built, so nothing at all is in range.
        if (c.parameters)
            device = std::make_unique<DeviceInRange>(*c.parameters, c.services);
        // Empties the log so that a line left from the previous case cannot satisfy this case's
        // check.
        log.take();
        // Starts at a value that no case expects, so the comparison proves Open wrote the code.
        IrDAPortErrorCode code = e_irPortEC_ReadBufferTooSmall;
        EXPECT_EQ(port->Open(1000, &code), c.hr);
        EXPECT_EQ(code, c.code);
        // A failed Open keeps no engine, so the Open2 below repeats the whole attempt and must
        // fail with the same HRESULT.
        EXPECT_FALSE(port->Engine());
        if (c.line.empty()) {
            EXPECT_FALSE(logged("CIrDAPort::DiscoverIrDADevice"))
                << ::testing::PrintToString(log.lines());
        } else {
            EXPECT_TRUE(log.contains(c.line)) << ::testing::PrintToString(log.lines());
        }
        EXPECT_EQ(port->Open2(1000, 0), c.hr);
        if (device) {
            // Even the case that reaches connect leaves the device with no accepted link.
            EXPECT_EQ(device->linksAccepted(), 0u);
        }
    }
}

// A flag of false at construction stops Open before any socket is made. A flag of true while the
// library is stopped fails at socket creation.
TEST_F(IrDAPortTest, OpenFailuresBeforeDiscovery)
{
    DeviceInRange device;
    LogLines lines;
    {
        CIrDAPort engine(false);
        engine.SetLogTap(lines.tap());
        IrDAPortErrorCode code = e_irPortEC_Success;
        // The engine is built directly, without the component, so its Open result and log line are
        // checked unwrapped.
        EXPECT_EQ(engine.Open(1000, &code), hr_(0x80500308));
        EXPECT_EQ(code, e_irPortEC_SocketsNotInit);
        EXPECT_TRUE(lines.contains("CIrDAPort::Open (m_bWinSockInit) failed: 1"));
    }
    {
        // The stack stopped after the engine was made: no socket.
        IrDASocketsCleanup();
        CIrDAPort engine(true);
        engine.SetLogTap(lines.tap());
        IrDAPortErrorCode code = e_irPortEC_Success;
        EXPECT_EQ(engine.Open(1000, &code), hr_(0x80500309));
        EXPECT_EQ(code, e_irPortEC_FailCreateSocket);
        // 10093 is the value of ir::WSANOTINITIALISED, which GetLastError returns on the next
        // line.
        EXPECT_TRUE(lines.contains("CIrDAPort::CreateSocket failed: WSAGetLastError 10093"));
        EXPECT_EQ(engine.GetLastError(), ir::WSANOTINITIALISED);
        // Restarted so the rest of the suite runs with a started library.
        IrDASocketsStartup();
    }
    // Neither engine got as far as connecting to the device in range.
    EXPECT_EQ(device.linksAccepted(), 0u);
}

// The sequence is walked as identifier, length and value, and the 9-wire bit counts only in a
// value that lies inside the given span.
TEST(IrCommParameters, NineWireIsFoundOnlyInsideTheSequence)
{
    struct Case {
        const char *name;
        Bytes bytes;
        std::size_t length; // what the attribute says; bytes beyond it are not its own
        bool nineWire;
    } cases[] = {
        {"service type 9-wire", {0x00, 0x01, 0x04}, 3, true},
        {"9-wire among other bits", {0x00, 0x01, 0x0E}, 3, true},
        {"after the port type", {0x01, 0x01, 0x03, 0x00, 0x01, 0x04}, 6, true},
        {"3-wire only", {0x00, 0x01, 0x02}, 3, false},
        {"another parameter with bit 2", {0x01, 0x01, 0x04}, 3, false},
        {"empty service type, 9-wire byte beyond the end",
         {0x01, 0x01, 0x03, 0x00, 0x00, 0x04},
         5,
         false},
        {"value longer than the sequence", {0x00, 0x02, 0x04}, 3, false},
        {"identifier without a length", {0x01, 0x01, 0x03, 0x00, 0x01, 0x04}, 4, false},
        {"walk stops at a parameter running past the end",
         {0x01, 0x09, 0x03, 0x00, 0x01, 0x04},
         6,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The span ends at c.length, so bytes stored past it are in memory but outside the
        // sequence. In "after the port type" the walk takes 01 01 03, then 00 01 04, and finds the
        // bit. At length 5 the second parameter reads 00 00, an empty value, and the 04 lies past
        // the end. At length 4 the identifier 00 has no length byte. With 01 09 the first
        // parameter claims nine of six bytes, so the walk stops before the 04.
        EXPECT_EQ(CIrDAPort::OffersNineWire(std::span(c.bytes.data(), c.length)), c.nineWire);
    }
}

// The first Open shows what the device received when the port connected. A second Open on the
// already open port must change nothing.
TEST_F(IrDAPortTest, OpenSetsNineWireAndOurParametersBeforeConnectingAndOnlyOnce)
{
    DeviceInRange device;
    auto link = openOn(device);
    ASSERT_TRUE(link);
    const ir::ConnectRequest &request = link->request();
    EXPECT_EQ(request.service, "IrDA:IrCOMM");
    EXPECT_TRUE(request.nineWire); // the stack only takes the mode before the connect
    ASSERT_EQ(request.localIas.size(), 1u);
    EXPECT_EQ(request.localIas[0].className, "IrDA:IrCOMM");
    EXPECT_EQ(request.localIas[0].attribName, "Parameters");
    EXPECT_EQ(request.localIas[0].value.type, ir::IAS_ATTRIB_OCTETSEQ);
    // The six bytes announced as our own Parameters are compared whole, and ModbusOverIrDATest
    // expects the same bytes in the device's link log.
    EXPECT_EQ(request.localIas[0].value.bytes, (Bytes{0x10, 0x04, 0x00, 0xC2, 0x01, 0x00}));

    // Counted before the second Open, so a fresh discovery would show up as a higher count.
    unsigned discoveries = device.device().discoveries();
    IrDAPortErrorCode code = e_irPortEC_ReadBufferTooSmall;
    EXPECT_EQ(port->Open(500, &code), S_OK);
    // The second Open returns S_OK without writing the code, which keeps its starting value.
    EXPECT_EQ(code, e_irPortEC_ReadBufferTooSmall);
    EXPECT_EQ(device.device().discoveries(), discoveries);
    // No second link arrives within 50 ms.
    EXPECT_FALSE(device.takeLink(std::chrono::milliseconds(50)));
    ULONG timeOut = 0;
    EXPECT_EQ(port->GetReadTimeOut(&timeOut), S_OK);
    // The time-out stays at 1000 from the first Open, and the 500 passed to the second Open has no
    // effect.
    EXPECT_EQ(timeOut, 1000u);
    EXPECT_EQ(port->Close(), S_OK);
    // Close drops the engine, which returns the component to the no-port state that
    // AnswersWithoutAPort checks.
    EXPECT_FALSE(port->Engine());
}

// Each case opens a new link and lets the device send its frames. The device then stays, closes or
// resets, and the port receives into a 16-byte buffer with a count of wanted bytes.
TEST_F(IrDAPortTest, ReceiveCases)
{
    // Twelve bytes, so the cases that want 8 take a prefix, and "more than wanted" leaves four
    // bytes behind.
    const Bytes reply = {0x01, 0x03, 0x04, 0x00, 0x2A, 0x00, 0x07, 0xEE, 0x11, 0x22, 0x33, 0x44};
    struct Case {
        const char *name;
        ULONG wanted;
        std::vector<Bytes> frames; // what the device sends before the receive
        enum { Stay, Close, Reset } then;
        HRESULT hr;
        IrDAPortErrorCode code;
        Bytes got;
        LONG lastError;
    } cases[] = {
        {"exactly the wanted bytes",
         8,
         {Bytes(reply.begin(), reply.begin() + 8)},
         Case::Stay,
         S_OK,
         e_irPortEC_Success,
         Bytes(reply.begin(), reply.begin() + 8),
         0},
        {"more than wanted: the rest is dropped",
         8,
         {reply},
         Case::Stay,
         S_OK,
         e_irPortEC_Success,
         Bytes(reply.begin(), reply.begin() + 8),
         0},
        {"in pieces",
         8,
         {{0x01, 0x03, 0x04}, {0x00, 0x2A}, {0x00, 0x07, 0xEE}},
         Case::Stay,
         S_OK,
         e_irPortEC_Success,
         Bytes(reply.begin(), reply.begin() + 8),
         0},
        {"silence after part: the part is kept",
         8,
         {{0x01, 0x83, 0x02, 0xC0, 0xF1}},
         Case::Stay,
         hr_(0x8050030F),
         e_irPortEC_ReadTimeOut,
         {0x01, 0x83, 0x02, 0xC0, 0xF1},
         0},
        {"silence", 8, {}, Case::Stay, hr_(0x8050030F), e_irPortEC_ReadTimeOut, {}, 0},
        {"peer closes after part",
         8,
         {{0x01, 0x03, 0x04}},
         Case::Close,
         hr_(0x80500311),
         e_irPortEC_EmptyRead,
         {0x01, 0x03, 0x04},
         0},
        {"link reset",
         8,
         {},
         Case::Reset,
         hr_(0x80500310),
         e_irPortEC_ReadError,
         {},
         ir::WSAECONNRESET},
        {"nothing wanted", 0, {}, Case::Stay, S_OK, e_irPortEC_Success, {}, 0},
    };
    DeviceInRange device;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto link = openOn(device);
        ASSERT_TRUE(link);
        // The short read time-out keeps each silence case near 100 ms.
        ASSERT_EQ(port->SetReadTimeOut(100), S_OK);
        if (c.then == Case::Reset) {
            // The device leaves our request unread and drops the link.
            ASSERT_EQ(port->Send(2, reinterpret_cast<const BYTE *>("\x01\x03")), S_OK);
        }
        for (const Bytes &f : c.frames)
            ASSERT_TRUE(link->send(f));
        if (c.then == Case::Close)
            link->close();
        if (c.then == Case::Reset)
            link->reset();
        // Sixteen 0xAA bytes, more than any case wants, so a write beyond the wanted count would
        // show.
        Bytes buf(16, 0xAA);
        // count goes in as the number of bytes wanted and comes out as the number that arrived, on
        // failure too.
        ULONG count = c.wanted;
        IrDAPortErrorCode code = e_irPortEC_ReadBufferTooSmall;
        EXPECT_EQ(port->Receive(&count, buf.data(), &code), c.hr);
        EXPECT_EQ(code, c.code);
        // The peer-close case keeps its 3 bytes under 0x80500311, and the silence-after-part case
        // keeps its 5 under the time-out code.
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + count), c.got);
        // The zeroed wanted bytes past what arrived, and nothing beyond them touched.
        EXPECT_TRUE(std::all_of(buf.begin() + count, buf.begin() + c.wanted,
                                [](BYTE b) { return b == 0; }));
        EXPECT_TRUE(
            std::all_of(buf.begin() + c.wanted, buf.end(), [](BYTE b) { return b == 0xAA; }));
        // Starts at -1, a value no case expects, so the check proves GetLastError wrote it.
        LONG lastError = -1;
        EXPECT_EQ(port->GetLastError(&lastError), S_OK);
        // Only the reset case stores an error, WSAECONNRESET. Time-outs and a clean close leave 0.
        EXPECT_EQ(lastError, c.lastError);
        // After a successful receive of 8, the 4 bytes beyond them in "more than wanted" must not
        // be read next. A 2-byte receive times out with count 0.
        if (c.hr == S_OK && c.wanted > 0) {
            // What was dropped does not come back with the next reply.
            count = 2;
            EXPECT_EQ(port->Receive(&count, buf.data(), &code), hr_(0x8050030F));
            EXPECT_EQ(count, 0u);
        }
        // Each case closes the port, so the next case's openOn makes a new link.
        EXPECT_EQ(port->Close(), S_OK);
    }
}

// IIOAbstract3's Receive has no code out-parameter, yet on a time-out it still leaves the partial
// count in place: 5 of the 7 bytes asked for.
TEST_F(IrDAPortTest, TransportReceiveKeepsThePartialCountForTheCaller)
{
    DeviceInRange device;
    auto link = openOn(device);
    ASSERT_TRUE(link);
    // The write time-out is also the read time-out, so this 80 ms is what ends the wait for the 2
    // missing bytes.
    ASSERT_EQ(port->SetWriteTimeOut(80), S_OK);
    ASSERT_TRUE(link->send(Bytes{0x01, 0x83, 0x02, 0xC0, 0xF1}));
    IIOAbstract3 *io = port.get();
    BYTE buf[7] = {};
    ULONG count = 7;
    EXPECT_EQ(io->Receive(&count, buf), hr_(0x8050030F));
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(buf[1], 0x83);
    // The engine waits for a data event, reads the 5 bytes that are there, and waits again. The
    // second wait ends in the time-out.
    std::vector<std::string> expected = {"Receive Response Called",
                                         "Receive response - #bytes to read:7",
                                         "Receive response - waiting for data event...",
                                         "Receive response - reading data...",
                                         "Receive response - #bytes received:5",
                                         "Receive response - waiting for data event...",
                                         "Receive response - timeout"};
    EXPECT_EQ(log.take(), expected);
}

// Each setter changes what both getters return, starting from the 1000 ms that Open set.
TEST_F(IrDAPortTest, OneTimeOutForReadAndWrite)
{
    DeviceInRange device;
    ASSERT_TRUE(openOn(device, 1000));
    ULONG read = 0, write = 0;
    EXPECT_EQ(port->GetWriteTimeOut(&write), S_OK);
    EXPECT_EQ(write, 1000u);
    EXPECT_EQ(port->SetWriteTimeOut(500), S_OK);
    EXPECT_EQ(port->GetReadTimeOut(&read), S_OK);
    EXPECT_EQ(read, 500u);
    EXPECT_EQ(port->SetReadTimeOut(40), S_OK);
    EXPECT_EQ(port->GetWriteTimeOut(&write), S_OK);
    EXPECT_EQ(write, 40u);
    EXPECT_TRUE(log.take().empty()); // the setters write no line
}

// Send logs a call line, the bytes in hex and a completion line. The device receives the bytes as
// one frame equal to the request.
TEST_F(IrDAPortTest, SendLogsTheBytesAndSendsThemAsOneFrame)
{
    DeviceInRange device;
    auto link = openOn(device);
    ASSERT_TRUE(link);
    const Bytes request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    IrDAPortErrorCode code = e_irPortEC_ReadBufferTooSmall;
    EXPECT_EQ(port->Send(static_cast<ULONG>(request.size()), request.data(), &code), S_OK);
    EXPECT_EQ(code, e_irPortEC_Success);
    std::vector<std::string> expected = {"Send Message Called", "Send message:\n01 03 00 00 00 0A",
                                         "Send message complete"};
    EXPECT_EQ(log.take(), expected);
    Bytes frame;
    ASSERT_EQ(link->receive(frame, 1000), ir::CIrDALink::Result::Frame);
    EXPECT_EQ(frame, request);

    // A length of 0 sends nothing.
    IIOAbstract3 *io = port.get();
    EXPECT_EQ(io->Send(0, request.data()), S_OK);
    // Within 30 ms the device gets no frame from the zero-length send.
    EXPECT_EQ(link->receive(frame, 30), ir::CIrDALink::Result::TimeOut);
}

// Sending after the device has closed its link must return an error, not end the process.
TEST_F(IrDAPortTest, SendToAVanishedDeviceFailsWithoutSigpipe)
{
    // With SIGPIPE at its default a raised one would end this process.
    auto previous = std::signal(SIGPIPE, SIG_DFL);
    DeviceInRange device;
    auto link = openOn(device);
    ASSERT_TRUE(link);
    // Only the device side closes, so the port is still open when it sends.
    link->close();
    IrDAPortErrorCode code = e_irPortEC_Success;
    // Fails with 0x8050030E and e_irPortEC_FailSend. The stored error is WSAECONNRESET, and the
    // log line shows the same error as 10054.
    EXPECT_EQ(port->Send(3, reinterpret_cast<const BYTE *>("abc"), &code), hr_(0x8050030E));
    EXPECT_EQ(code, e_irPortEC_FailSend);
    LONG lastError = 0;
    EXPECT_EQ(port->GetLastError(&lastError), S_OK);
    EXPECT_EQ(lastError, ir::WSAECONNRESET);
    EXPECT_TRUE(log.contains("Send message - error:10054"));
    // Restores the earlier handler so the later tests run as before.
    std::signal(SIGPIPE, previous);
}

// PurgeBuffers drops both queued frames, so a receive with a 30 ms time-out finds none of their
// five bytes.
TEST_F(IrDAPortTest, PurgeDrainsWhatIsPendingAndPacketSizeIsTheLinks)
{
    DeviceInRange device;
    auto link = openOn(device);
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->send(Bytes{1, 2, 3}));
    ASSERT_TRUE(link->send(Bytes{4, 5}));
    EXPECT_EQ(port->PurgeBuffers(), S_OK);
    ASSERT_EQ(port->SetReadTimeOut(30), S_OK);
    BYTE buf[2];
    ULONG count = 2;
    EXPECT_EQ(static_cast<IIOAbstract3 *>(port.get())->Receive(&count, buf), hr_(0x8050030F));
    EXPECT_EQ(count, 0u);

    ULONG rcv = 0, snd = 0;
    // Both directions report the link's PDU size.
    EXPECT_EQ(port->GetMaxPacketDataSize(&rcv, &snd), S_OK);
    EXPECT_EQ(rcv, ir::kLinkPduSize);
    EXPECT_EQ(snd, ir::kLinkPduSize);
}

// The texts come back as a BSTR through IIOAbstract3::GetHResult. Codes outside the table, the
// outcome codes among them, get the general text with the code in eight-wide lower-case hex.
TEST_F(IrDAPortTest, ResultTexts)
{
    struct Case {
        HRESULT hr;
        const char *text;
    } cases[] = {
        {E_UNEXPECTED, "Unexpected Programming Error"},
        {hr_(0x80500301), "Invalid Port Number"},
        {hr_(0x80500302), "Open Port Failed"},
        {hr_(0x80500303), "Write Failed"},
        {hr_(0x80500304), "Read TimeOut"},
        {hr_(0x80500305), "Read Error"},
        {hr_(0x80500306), "Irda Socket is closed"},
        {hr_(0x80500307), "Max Packet Size is Undefined"},
        {hr_(0x80500308), "Unexpected Error Code: 80500308"},
        {hr_(0x8050030F), "Unexpected Error Code: 8050030f"},
        {hr_(0x80500311), "Unexpected Error Code: 80500311"},
        {hr_(0x805006C9), "Unexpected Error Code: 805006c9"},
        {0x1F, "Unexpected Error Code:       1f"},
    };
    IIOAbstract3 *io = port.get();
    for (const Case &c : cases) {
        Bstr text;
        EXPECT_EQ(io->GetHResult(c.hr, text.put()), S_OK);
        EXPECT_EQ(text.utf8(), c.text);
    }
    // A null out-pointer is refused with E_POINTER.
    EXPECT_EQ(io->GetHResult(E_FAIL, nullptr), E_POINTER);
}

// Without an Open, every call that needs the engine returns 0x80500306, whose text is "Irda Socket
// is closed". Close and DisconnectFromDebugLog succeed, ReceiveUntil is not implemented,
// GetPortType answers 1, and Open with a null code pointer gives E_POINTER.
TEST_F(IrDAPortTest, AnswersWithoutAPort)
{
    IIOAbstract3 *io = port.get();
    IIrDAPort *irda = port.get();
    BYTE buf[4] = {};
    ULONG n = 4, a = 0, b = 0;
    LONG e = 0;
    IrDAPortErrorCode code;
    const HRESULT closed = hr_(0x80500306);
    EXPECT_EQ(io->Close(), S_OK);
    EXPECT_EQ(io->DisconnectFromDebugLog(), S_OK);
    EXPECT_EQ(io->Send(1, buf), closed);
    EXPECT_EQ(io->Receive(&n, buf), closed);
    EXPECT_EQ(io->PurgeOutput(), closed);
    EXPECT_EQ(io->PurgeInput(), closed);
    EXPECT_EQ(io->PurgeBuffers(), closed);
    EXPECT_EQ(io->GetReadTimeOut(&a), closed);
    EXPECT_EQ(io->SetReadTimeOut(5), closed);
    EXPECT_EQ(io->GetWriteTimeOut(&a), closed);
    EXPECT_EQ(io->SetWriteTimeOut(5), closed);
    EXPECT_EQ(io->Lock(), closed);
    EXPECT_EQ(io->Unlock(), closed);
    EXPECT_EQ(io->GetLastError(&e), closed);
    EXPECT_EQ(io->ConnectToDebugLog(1), closed);
    EXPECT_EQ(io->GetMaxPacketDataSize(&a, &b), closed);
    EXPECT_EQ(io->ReceiveUntil(&n, buf, 0x0A), E_NOTIMPL);
    EXPECT_EQ(io->GetPortType(&a), S_OK);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(irda->Send(1, buf, &code), closed);
    EXPECT_EQ(irda->Receive(&n, buf, &code), closed);
    EXPECT_EQ(irda->PurgePort(), closed);
    EXPECT_EQ(irda->GetLastError(&e), closed);
    EXPECT_EQ(irda->Open(1000, nullptr), E_POINTER);
}

// With a port open, each null pointer gets E_POINTER, while a zero-length Send with a real buffer
// succeeds.
TEST_F(IrDAPortTest, NullPointersWithAPort)
{
    DeviceInRange device;
    ASSERT_TRUE(openOn(device));
    IIOAbstract3 *io = port.get();
    IIrDAPort *irda = port.get();
    BYTE buf[4] = {};
    ULONG n = 4;
    IrDAPortErrorCode code;
    // A null count used to pass as a receive of nothing.
    EXPECT_EQ(irda->Receive(nullptr, buf, &code), E_POINTER);
    EXPECT_EQ(irda->Receive(&n, nullptr, &code), E_POINTER);
    EXPECT_EQ(irda->Receive(&n, buf, nullptr), E_POINTER);
    EXPECT_EQ(irda->Send(1, nullptr, &code), E_POINTER);
    EXPECT_EQ(irda->Send(0, buf, &code), S_OK);
    EXPECT_EQ(irda->GetLastError(nullptr), E_POINTER);
    EXPECT_EQ(io->Receive(nullptr, buf), E_POINTER);
    EXPECT_EQ(io->Receive(&n, nullptr), E_POINTER);
    EXPECT_EQ(io->Send(1, nullptr), E_POINTER);
    EXPECT_EQ(io->GetReadTimeOut(nullptr), E_POINTER);
    EXPECT_EQ(io->GetMaxPacketDataSize(nullptr, &n), E_POINTER);
    EXPECT_EQ(io->GetPortType(nullptr), E_POINTER);
    // ReceiveUntil stays unimplemented with a port open too.
    EXPECT_EQ(io->ReceiveUntil(&n, buf, 0), E_NOTIMPL);
}

// IIOAbstract, IIOAbstract2 and IIOAbstract3 all yield the same interface pointer.
TEST_F(IrDAPortTest, OneInterfaceForEveryTransportIdAndTheTransactionLockIsItsOwn)
{
    ComPtr<IUnknown> a, b, c;
    ASSERT_EQ(port->QueryInterface(IID_IIOAbstract, a.putVoid()), S_OK);
    ASSERT_EQ(port->QueryInterface(IID_IIOAbstract2, b.putVoid()), S_OK);
    ASSERT_EQ(port->QueryInterface(IID_IIOAbstract3, c.putVoid()), S_OK);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(b.get(), c.get());

    DeviceInRange device;
    auto link = openOn(device);
    ASSERT_TRUE(link);
    ASSERT_EQ(port->Lock(), S_OK);
    ASSERT_EQ(port->Lock(), S_OK); // re-entrant for its holder
    // Another thread's operations run while the lock is held; its Unlock is refused.
    HRESULT otherSend = E_FAIL, otherUnlock = S_OK;
    std::thread other([&] {
        otherSend = port->Send(1, reinterpret_cast<const BYTE *>("x"));
        otherUnlock = port->Unlock();
    });
    // Joined before the checks, so both results have been written.
    other.join();
    EXPECT_EQ(otherSend, S_OK);
    EXPECT_EQ(otherUnlock, E_FAIL);
    // Two Locks need two Unlocks, and a third finds nothing held and fails.
    EXPECT_EQ(port->Unlock(), S_OK);
    EXPECT_EQ(port->Unlock(), S_OK);
    EXPECT_EQ(port->Unlock(), E_FAIL);
}
