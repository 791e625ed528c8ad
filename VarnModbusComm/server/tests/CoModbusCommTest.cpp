// The CoModbusComm class in process: what it decides before the core is asked.
#include <gtest/gtest.h>

#include <cstdio>

#include "IIOAbstract.h"
#include "CoModbusComm.h"

using telvane::com::Bstr;
using telvane::com::ComPtr;

namespace {

// A transport that answers every code with a text, as the IrDA port does.
class CAnswerEveryCodePort : public telvane::com::ComObject<CAnswerEveryCodePort, IIOAbstract3> {
public:
    // A fake port. Housekeeping calls succeed and data calls give E_NOTIMPL, because these tests
    // never run a transaction.
    HRESULT Close() override { return S_OK; }
    HRESULT Send(ULONG, const BYTE *) override { return E_NOTIMPL; }
    HRESULT Receive(ULONG *, BYTE *) override { return E_NOTIMPL; }
    HRESULT PurgeOutput() override { return S_OK; }
    HRESULT PurgeInput() override { return S_OK; }
    HRESULT PurgeBuffers() override { return S_OK; }
    HRESULT GetReadTimeOut(ULONG *) override { return E_NOTIMPL; }
    HRESULT SetReadTimeOut(ULONG) override { return S_OK; }
    HRESULT GetWriteTimeOut(ULONG *) override { return E_NOTIMPL; }
    HRESULT SetWriteTimeOut(ULONG) override { return S_OK; }
    HRESULT Lock() override { return S_OK; }
    HRESULT Unlock() override { return S_OK; }
    HRESULT GetLastError(LONG *) override { return E_NOTIMPL; }
    HRESULT ConnectToDebugLog(ULONG) override { return S_OK; }
    HRESULT DisconnectFromDebugLog() override { return S_OK; }
    HRESULT GetHResult(HRESULT hr, BSTR *pbstrText) override
    {
        char text[64];
        // Prints the code as eight hex digits, so a test can tell the port's text from the
        // server's Operation Failed fallback.
        std::snprintf(text, sizeof text, "Unexpected Error Code: %8x", static_cast<UINT>(hr));
        *pbstrText = telvane::com::bstrFromUtf8(text);
        return S_OK;
    }
    HRESULT GetPortType(ULONG *pulPortType) override
    {
        *pulPortType = IOPORT_TYPE_IRDA;
        return S_OK;
    }
    HRESULT ReceiveUntil(ULONG *, BYTE *, BYTE) override { return E_NOTIMPL; }
    HRESULT GetMaxPacketDataSize(ULONG *, ULONG *) override { return E_NOTIMPL; }
};

// Returns the object's text for a code, and records a test failure when the call does not give
// S_OK.
std::string textOf(IModbusComm *comm, UINT code)
{
    Bstr text;
    EXPECT_EQ(S_OK, comm->GetHResult(static_cast<HRESULT>(code), text.put()));
    return text.utf8();
}

TEST(CoModbusCommTest, OwnCodesAreAnsweredFromTheTableBeforeThePortIsAsked)
{
    auto object = CoModbusComm::make();
    auto port = CAnswerEveryCodePort::make();
    // Attaches the fake straight to the core. No serial port is touched, and GetHResult has a port
    // it could ask.
    ASSERT_EQ(S_OK, object->Core().OpenTransport(port.get(), e_mbMsg_RTU, 19200));
    EXPECT_EQ("Modbus Comm Error - No Connection", textOf(object.get(), 0x805006CF));
    EXPECT_EQ("Modbus API Error - Response invalid CRC", textOf(object.get(), 0x80500618));
    // This code is inside the block but has no table entry. It gets the server's generic text, not
    // the port's, because the port is asked only about codes outside the block.
    EXPECT_EQ("Operation Failed - Error Code = 805006e3", textOf(object.get(), 0x805006E3));
    // Codes outside the block are the port's to explain.
    EXPECT_EQ("Unexpected Error Code: 80500301", textOf(object.get(), 0x80500301));
    EXPECT_EQ("Unexpected Error Code: 80004005", textOf(object.get(), 0x80004005));
    EXPECT_EQ(E_POINTER, object->GetHResult(E_FAIL, nullptr));
    EXPECT_EQ(S_OK, object->Close());
    // After Close there is no port to ask, so a code the port answered before now gets the
    // server's fallback text.
    EXPECT_EQ("Operation Failed - Error Code = 80004005", textOf(object.get(), 0x80004005));
}

TEST(CoModbusCommTest, BaudZeroIsRefusedBeforeAnyConnectionIsMade)
{
    auto object = CoModbusComm::make();
    // The process-wide count of connections must not move, which shows that a rate of 0 is refused
    // before a connection object is made.
    const std::size_t before = CIOConnection::ConnectionCount();
    for (ModbusMsgFormat framing : {e_mbMsg_RTU, e_mbMsg_ASCII}) {
        EXPECT_EQ(E_FAIL, object->OpenSerial(3, 0, 8, 0, 1, framing));
        EXPECT_EQ(before, CIOConnection::ConnectionCount());
    }
    // The framing is judged first, as for any rate.
    EXPECT_EQ(MBCOMM_E_INVALID_MSG_FORMAT, object->OpenSerial(3, 0, 8, 0, 1, e_mbMsg_IP));
    // Nothing was kept: the object can still take a connection.
    auto port = CAnswerEveryCodePort::make();
    EXPECT_EQ(S_OK, object->Core().OpenTransport(port.get(), e_mbMsg_RTU, 19200));
    // Once connected, it is told so whatever the rate.
    EXPECT_EQ(MBCOMM_E_ALREADY_OPEN, object->OpenSerial(3, 0, 8, 0, 1, e_mbMsg_RTU));
}

TEST(CoModbusCommTest, AggregatesUnderAnOuterUnknownOnly)
{
    auto outer = CAnswerEveryCodePort::make();
    IUnknown *inner = nullptr;
    // With an outer unknown, IID_IUnknown must be requested. The pointer returned is the inner,
    // non-delegating unknown that the outer object keeps.
    ASSERT_EQ(S_OK, CoModbusComm::createInstance(outer.get(), IID_IUnknown,
                                                 reinterpret_cast<void **>(&inner)));
    ASSERT_TRUE(inner);
    ComPtr<IModbusComm> comm;
    EXPECT_EQ(S_OK, inner->QueryInterface(IID_IModbusComm, comm.putVoid()));
    comm = nullptr; // its references go to the outer object
    // Releasing the inner unknown ends the aggregated object.
    inner->Release();
    void *p = nullptr;
    // Any other interface requested together with an outer unknown is refused, as COM aggregation
    // requires.
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              CoModbusComm::createInstance(outer.get(), IID_IModbusComm, &p));
}

} // namespace
