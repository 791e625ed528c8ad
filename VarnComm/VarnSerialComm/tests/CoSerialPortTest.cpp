// The component's guards: answers without a port, open rules, error texts,
// settings through ISerialPort2 and close racing a running call.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CoSerialPort.h"
#include "comm/Pty.h"

using namespace std::chrono_literals;
using telvane::com::ComPtr;

namespace {

// Each call yields a fresh, unopened component.
ComPtr<CoSerialPort> makePort()
{
    return CoSerialPort::make();
}

// Opens a component on a pseudo-terminal entered as a COM port; members are destroyed in reverse
// order, so the port is released before the pseudo-terminal goes away.
struct OpenPort {
    OpenPort()
    {
        number = static_cast<USHORT>(pty.enterAsComPort());
        port = makePort();
        EXPECT_EQ(port->Open(number), S_OK);
    }
    telvane::comm::CPty pty;
    USHORT number = 0;
    ComPtr<CoSerialPort> port;
};

} // namespace

// On a never-opened component most calls return E_FAIL, but Send and the modem-line waits return
// SERIAL_E_PORT_CLOSED, and GetLastError, DisconnectFromDebugLog, Close and GetPortType succeed
// without a port.
TEST(CoSerialPortClosed, AnswersWithoutAPort)
{
    auto port = makePort();
    BYTE b = 0;
    ULONG count = 1, value = 0;
    LONG last = 1234;
    CSerialBaudRate baud;
    CSerialStats stats;
    telvane::com::Bstr name;
    EXPECT_EQ(port->Send(1, &b), SERIAL_E_PORT_CLOSED);
    EXPECT_EQ(port->Receive(&count, &b), E_FAIL);
    EXPECT_EQ(port->ReceiveUntil(&count, &b, '\n'), E_FAIL);
    EXPECT_EQ(port->PurgeBuffers(), E_FAIL);
    EXPECT_EQ(port->GetReadTimeOut(&value), E_FAIL);
    EXPECT_EQ(port->SetWriteTimeOut(10), E_FAIL);
    EXPECT_EQ(port->Lock(), E_FAIL);
    // GetLastError succeeds but does not write its output, so the sentinel 1234 survives.
    EXPECT_EQ(port->GetLastError(&last), S_OK);
    EXPECT_EQ(last, 1234);
    EXPECT_EQ(port->ConnectToDebugLog(1), E_FAIL);
    EXPECT_EQ(port->DisconnectFromDebugLog(), S_OK);
    EXPECT_EQ(port->Close(), S_OK);
    EXPECT_EQ(port->GetPortType(&value), S_OK);
    EXPECT_EQ(value, IOPORT_TYPE_SERIAL);
    EXPECT_EQ(port->GetBaud(&baud), E_FAIL);
    EXPECT_EQ(port->SetBaudRate(9600), E_FAIL);
    EXPECT_EQ(port->GetPortName(name.put()), E_FAIL);
    EXPECT_EQ(port->IsPortOpen(&value), E_FAIL);
    EXPECT_EQ(port->GetPortStats(&stats), E_FAIL);
    EXPECT_EQ(port->ConfigureSerialPort(), E_FAIL);
    EXPECT_EQ(port->ShowStats(), E_FAIL);
    ULONG a, c;
    EXPECT_EQ(port->GetMaxPacketDataSize(&a, &c), E_FAIL);
    // A wait on no port is not a success.
    EXPECT_EQ(port->WaitForDSR(10), SERIAL_E_PORT_CLOSED);
    EXPECT_EQ(port->WaitForDCD(10), SERIAL_E_PORT_CLOSED);
}

// Reopening with the same number is accepted, while a different number is refused; the name is COM
// plus the number, so number 5 gives COM5.
TEST(CoSerialPortOpen, SameNumberAgainIsFineAnotherIsRefused)
{
    OpenPort p;
    EXPECT_EQ(p.port->Open(p.number), S_OK);
    EXPECT_EQ(p.port->Open(static_cast<USHORT>(p.number + 1)), SERIAL_E_INVALID_PORT_NUMBER);
    ULONG open = 0;
    EXPECT_EQ(p.port->IsPortOpen(&open), S_OK);
    EXPECT_EQ(open, 1u);
    telvane::com::Bstr name;
    ASSERT_EQ(p.port->GetPortName(name.put()), S_OK);
    EXPECT_EQ(telvane::com::bstrToUtf8(name), "COM" + std::to_string(p.number));
    USHORT n = 0;
    EXPECT_EQ(p.port->GetPortNumber(&n), S_OK);
    EXPECT_EQ(n, p.number);
}

// Two objects cannot hold one line at once; the second succeeds only after the first closes.
TEST(CoSerialPortOpen, SecondObjectIsRefusedWhileTheFirstHoldsThePort)
{
    OpenPort p;
    auto second = makePort();
    EXPECT_EQ(second->Open(p.number), SERIAL_E_OPEN_FAILED);
    LONG last = 0;
    EXPECT_EQ(second->GetLastError(&last), S_OK); // no engine: value unchanged
    EXPECT_EQ(last, 0);
    ULONG open = 0;
    EXPECT_EQ(second->IsPortOpen(&open), E_FAIL);

    EXPECT_EQ(p.port->Close(), S_OK);
    EXPECT_EQ(second->Open(p.number), S_OK);
    EXPECT_EQ(second->Close(), S_OK);
}

// Number 96 is expected to have no port behind it; the failed open leaves the object closed, so a
// later Send reports SERIAL_E_PORT_CLOSED.
TEST(CoSerialPortOpen, MissingPortFailsWithItsCodeAndText)
{
    auto port = makePort();
    HRESULT hr = port->Open(96);
    EXPECT_EQ(hr, SERIAL_E_OPEN_FAILED);
    telvane::com::Bstr text;
    ASSERT_EQ(port->GetHResult(hr, text.put()), S_OK);
    EXPECT_EQ(telvane::com::bstrToUtf8(text), "Open Port Failed");
    BYTE b = 0;
    EXPECT_EQ(port->Send(1, &b), SERIAL_E_PORT_CLOSED);
}

TEST(CoSerialPortText, ResultCodeTexts)
{
    auto port = makePort();
    struct Case {
        DWORD code;
        const char *text;
    };
    // The codes are given as raw values, so the test pins their numbers as well as their texts.
    const Case cases[] = {
        {0x80500201, "Invalid Port Number"},
        {0x80500202, "Open Port Failed"},
        {0x80500203, "Write Failed"},
        {0x80500204, "Read TimeOut"},
        {0x80500205, "Read Error"},
        {0x80500206, "Port is closed"},
        {0x80500207, "Failure to initialize port"},
        {0x80500208, "Timeout during initialization"},
        {0x80500209, "Empty message"},
        {0x8050020A, "Failed to set comm event"},
        {0x8050020B, "Failed to wait for comm event"},
        {0x8050020C, "DSR event failed"},
        {0x8050020E, "DCD event failed"},
        {0x8050020F, "No maximum size"},
    };
    for (const Case &c : cases) {
        telvane::com::Bstr text;
        ASSERT_EQ(port->GetHResult(hr_(c.code), text.put()), S_OK) << std::hex << c.code;
        EXPECT_EQ(telvane::com::bstrToUtf8(text), c.text);
    }
    // Codes the table lacks give E_FAIL; the 0x1 sentinel is never dereferenced and only shows
    // that the output was left unwritten.
    for (DWORD code : {0x8050020Du, 0x80500210u, 0x80500200u, 0x80004005u, 0u}) {
        BSTR untouched = reinterpret_cast<BSTR>(0x1);
        EXPECT_EQ(port->GetHResult(hr_(code), &untouched), E_FAIL) << std::hex << code;
        EXPECT_EQ(untouched, reinterpret_cast<BSTR>(0x1));
    }
    EXPECT_EQ(port->GetHResult(SERIAL_E_READ_ERROR, nullptr), E_POINTER);
}

TEST(CoSerialPortSettings, BaudRateInBitsPerSecond)
{
    OpenPort p;
    ULONG rate = 0;
    // 19201 is not one of the table's rates, so it is refused and the rate keeps its default of
    // 19200.
    EXPECT_EQ(p.port->SetBaudRate(19201), E_INVALIDARG);
    EXPECT_EQ(p.port->GetBaudRate(&rate), S_OK);
    EXPECT_EQ(rate, 19200u);
    EXPECT_EQ(p.port->SetBaudRate(115200), S_OK);
    CSerialBaudRate baud;
    EXPECT_EQ(p.port->GetBaud(&baud), S_OK);
    EXPECT_EQ(baud, e_csBaud_115200);
    EXPECT_EQ(p.port->GetBaud(nullptr), E_POINTER);

    // The settings reach the line at the next send.
    EXPECT_EQ(p.port->SetParity(e_cspOddParity), S_OK);
    EXPECT_EQ(p.port->SetStopBits(e_css2StopBits), S_OK);
    EXPECT_EQ(p.port->SetDataBits(e_csDataBits_7), S_OK);
    ASSERT_EQ(p.port->Send(2, reinterpret_cast<const BYTE *>("ok")), S_OK);
    // The pseudo-terminal reports what the line was last set to; parity comes as a letter, 'O' for
    // odd.
    telvane::comm::LineSettings line;
    ASSERT_TRUE(p.pty.lineSettings(&line));
    EXPECT_EQ(line.baudRate, 115200u);
    EXPECT_EQ(line.parity, 'O');
    EXPECT_EQ(line.stopBits, 2);
    EXPECT_EQ(line.dataBits, 7);

    // The timeouts start at the engine's defaults: 20000 ms for the DSR and DCD waits, 250 ms for
    // reads and writes.
    ULONG to = 0;
    EXPECT_EQ(p.port->GetDSRTimeOut(&to), S_OK);
    EXPECT_EQ(to, 20000u);
    EXPECT_EQ(p.port->SetDCDTimeOut(7), S_OK);
    EXPECT_EQ(p.port->GetDCDTimeOut(&to), S_OK);
    EXPECT_EQ(to, 7u);
    EXPECT_EQ(p.port->GetReadTimeOut(&to), S_OK);
    EXPECT_EQ(to, 250u);
}

TEST(CoSerialPortTransport, ArgumentGuards)
{
    OpenPort p;
    ULONG count = 0;
    BYTE b = 0;
    // A zero-length send needs no buffer and succeeds, as does a receive asking for zero bytes; a
    // null pointer is refused only where it would be used.
    EXPECT_EQ(p.port->Send(0, nullptr), S_OK);
    EXPECT_EQ(p.port->Send(1, nullptr), E_POINTER);
    EXPECT_EQ(p.port->Receive(&count, nullptr), S_OK); // count 0
    EXPECT_EQ(p.port->Receive(nullptr, &b), E_POINTER);
    count = 1;
    EXPECT_EQ(p.port->Receive(&count, nullptr), E_POINTER);
    EXPECT_EQ(p.port->ReceiveUntil(nullptr, &b, 0), E_POINTER);
    EXPECT_EQ(p.port->GetMaxPacketDataSize(nullptr, &count), E_POINTER);
    EXPECT_EQ(p.port->GetLastError(nullptr), E_POINTER);
    EXPECT_EQ(p.port->GetPortName(nullptr), E_POINTER);
    EXPECT_EQ(p.port->Unlock(), E_FAIL); // not held by this thread
}

TEST(CoSerialPortTransport, OneTableForEveryTransportId)
{
    auto port = makePort();
    void *a = nullptr;
    void *b = nullptr;
    void *c = nullptr;
    ASSERT_EQ(port->QueryInterface(IID_IIOAbstract, &a), S_OK);
    ASSERT_EQ(port->QueryInterface(IID_IIOAbstract2, &b), S_OK);
    ASSERT_EQ(port->QueryInterface(IID_IIOAbstract3, &c), S_OK);
    // All three transport ids answer with one interface pointer; each query adds a reference,
    // hence one Release per query.
    EXPECT_EQ(a, b);
    EXPECT_EQ(b, c);
    static_cast<IUnknown *>(a)->Release();
    static_cast<IUnknown *>(b)->Release();
    static_cast<IUnknown *>(c)->Release();
    for (const IID &iid : {IID_ISerialPort, IID_ISerialPort2, IID_IProvideClassInfo}) {
        void *p = nullptr;
        ASSERT_EQ(port->QueryInterface(iid, &p), S_OK);
        static_cast<IUnknown *>(p)->Release();
    }
}

// The reader blocks in a 300 ms Receive on a silent line; Close is issued about 50 ms in and must
// wait for that Receive to time out rather than cut it off.
TEST(CoSerialPortConcurrency, CloseWaitsForARunningReceive)
{
    OpenPort p;
    ASSERT_EQ(p.port->SetReadTimeOut(300), S_OK);
    std::atomic<HRESULT> result{S_OK};
    std::atomic<bool> started{false};
    std::thread reader([&] {
        BYTE buf[4];
        ULONG count = 4;
        started = true;
        result = p.port->Receive(&count, buf);
    });
    // started is set just before the call, so the extra sleep gives the reader time to get inside
    // Receive.
    while (!started)
        std::this_thread::yield();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(p.port->Close(), S_OK);
    reader.join();
    EXPECT_EQ(result.load(), SERIAL_E_READ_TIMEOUT);
    ULONG open = 0;
    EXPECT_EQ(p.port->IsPortOpen(&open), E_FAIL);
}

// Close from another thread blocks while this thread holds the port lock taken by Lock; the holder
// can still send, and Close finishes only once it unlocks.
TEST(CoSerialPortConcurrency, CloseOnAnotherThreadLetsTheLockHolderUnlock)
{
    OpenPort p;
    ASSERT_EQ(p.port->Lock(), S_OK);
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        EXPECT_EQ(p.port->Close(), S_OK);
        closed = true;
    });
    std::this_thread::sleep_for(100ms);
    // After 100 ms Close must still be waiting on the lock.
    EXPECT_FALSE(closed);
    ASSERT_EQ(p.port->Send(1, reinterpret_cast<const BYTE *>("x")), S_OK);
    EXPECT_EQ(p.port->Unlock(), S_OK);
    closer.join();
    EXPECT_TRUE(closed);
}
