// The process's table of shared port connections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "ScriptedPort.h"
#include "IModbusComm.h"
#include "IOConnection.h"
#include "ModbusCore.h"

using namespace modbus_test;
using telvane::com::ComPtr;

// Two users of serial port 7 get one connection object. The port is closed, and the table emptied,
// only at the second Release, not the first.
TEST(ModbusConnections, UsersOfOnePortShareOneConnection)
{
    ComPtr<CScriptedPort> port = CScriptedPort::make();
    CIOConnection *first = CIOConnection::CreateConnection();
    ASSERT_EQ(S_OK, first->AttachPort(port.get(), 7));
    EXPECT_EQ(1u, CIOConnection::ConnectionCount());

    CIOConnection *second = CIOConnection::FindSerialConnection(7);
    EXPECT_EQ(first, second);
    // A lookup of a different port number, or of the IrDA kind, finds nothing.
    EXPECT_EQ(nullptr, CIOConnection::FindSerialConnection(8));
    EXPECT_EQ(nullptr, CIOConnection::FindIrDAConnection());

    EXPECT_EQ(2u, first->Release());
    EXPECT_EQ(0, port->closes);
    EXPECT_EQ(1u, CIOConnection::ConnectionCount());
    EXPECT_EQ(1u, second->Release());
    EXPECT_EQ(1, port->closes);
    EXPECT_EQ(1, port->logDisconnects);
    EXPECT_EQ(0u, CIOConnection::ConnectionCount());
}

// The IrDA lookup picks by the attached port's type, passing over a connection with no port and
// one with a serial port.
TEST(ModbusConnections, IrDAConnectionIsFoundByKind)
{
    ComPtr<CScriptedPort> serial = CScriptedPort::make();
    ComPtr<CScriptedPort> irda = CScriptedPort::make();
    irda->portType = IOPORT_TYPE_IRDA;
    CIOConnection *empty = CIOConnection::CreateConnection(); // no port: skipped
    CIOConnection *a = CIOConnection::CreateConnection();
    CIOConnection *b = CIOConnection::CreateConnection();
    ASSERT_EQ(S_OK, a->AttachPort(serial.get(), 0));
    ASSERT_EQ(S_OK, b->AttachPort(irda.get()));
    CIOConnection *found = CIOConnection::FindIrDAConnection();
    EXPECT_EQ(b, found);
    // Drops the reference taken by FindIrDAConnection, so b's three Release calls balance at the
    // end.
    found->Release();
    // A connection that already has a port refuses a second AttachPort.
    EXPECT_EQ(MBCOMM_E_ALREADY_OPEN, b->AttachPort(irda.get()));
    empty->Release();
    a->Release();
    b->Release();
    EXPECT_EQ(0u, CIOConnection::ConnectionCount());
}

namespace {

// Waits until pred holds; false after seconds of waiting.
template <class Pred> bool eventually(Pred pred)
{
    // Gives up after 10 seconds. It yields rather than sleeps, so a condition that comes true soon
    // is seen quickly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

// The first open of a port blocks until a second asker has come for the same port; the
// second waits for it and shares its connection, or opens its own when it failed.
TEST(ModbusConnections, AskersOfAPortBeingOpenedWaitForThatOpen)
{
    // Runs once with a first open that succeeds and once with one that fails with E_ACCESSDENIED.
    for (const HRESULT firstOpen : {S_OK, E_ACCESSDENIED}) {
        ComPtr<CScriptedPort> port = CScriptedPort::make();
        std::promise<void> started;
        auto firstOpener = std::async(std::launch::async, [&] {
            HRESULT hr = E_FAIL;
            CIOConnection *c = CIOConnection::Acquire(
                IOPORT_TYPE_SERIAL, 7,
                [&](CIOConnection &conn) {
                    started.set_value();
                    // Holds the first open until the second Acquire for port 7 is registered as a
                    // waiter, so the second is certain to arrive while this open is in flight.
                    if (!eventually([] { return CIOConnection::OpenWaiters() == 1; }))
                        return E_UNEXPECTED;
                    // On the failing pass, returns the code without attaching the port.
                    return FAILED(firstOpen) ? firstOpen : conn.AttachPort(port.get(), 7);
                },
                hr);
            EXPECT_EQ(firstOpen, hr);
            return c;
        });
        started.get_future().wait();
        int secondOpens = 0;
        HRESULT hr = E_FAIL;
        CIOConnection *second = CIOConnection::Acquire(
            IOPORT_TYPE_SERIAL, 7,
            [&](CIOConnection &conn) {
                ++secondOpens;
                return conn.AttachPort(port.get(), 7);
            },
            hr);
        CIOConnection *first = firstOpener.get();
        EXPECT_EQ(S_OK, hr);
        ASSERT_NE(nullptr, second);
        EXPECT_EQ(0u, CIOConnection::OpenWaiters());
        EXPECT_EQ(1u, CIOConnection::ConnectionCount());
        // If the first open succeeded, both share one connection and the second open callback
        // never ran. If it failed, the first gets null and the second ran its own open.
        if (SUCCEEDED(firstOpen)) {
            EXPECT_EQ(first, second);
            EXPECT_EQ(0, secondOpens);
            EXPECT_EQ(2u, first->Release());
        } else {
            EXPECT_EQ(nullptr, first);
            EXPECT_EQ(1, secondOpens);
        }
        EXPECT_EQ(1u, second->Release());
        EXPECT_EQ(1, port->closes);
        EXPECT_EQ(0u, CIOConnection::ConnectionCount());
    }
}

// An open that hangs holds up no other port, nor a look at the table.
TEST(ModbusConnections, AHungOpenStallsNoOtherPort)
{
    // Port 7's open blocks on the release promise until the end of the test.
    ComPtr<CScriptedPort> hungPort = CScriptedPort::make();
    ComPtr<CScriptedPort> otherPort = CScriptedPort::make();
    std::promise<void> started, release;
    auto hung = std::async(std::launch::async, [&] {
        HRESULT hr = E_FAIL;
        return CIOConnection::Acquire(
            IOPORT_TYPE_SERIAL, 7,
            [&](CIOConnection &conn) {
                started.set_value();
                release.get_future().wait();
                return conn.AttachPort(hungPort.get(), 7);
            },
            hr);
    });
    started.get_future().wait();
    HRESULT hr = E_FAIL;
    CIOConnection *other = CIOConnection::Acquire(
        IOPORT_TYPE_SERIAL, 8,
        [&](CIOConnection &conn) { return conn.AttachPort(otherPort.get(), 8); }, hr);
    EXPECT_EQ(S_OK, hr);
    ASSERT_NE(nullptr, other);
    // A port still being opened is not in the lookup table.
    EXPECT_EQ(nullptr, CIOConnection::FindSerialConnection(7));
    CIOConnection *found = CIOConnection::FindSerialConnection(8);
    EXPECT_EQ(other, found);
    // Port 8's connection forwards a send normally while port 7's open hangs.
    EXPECT_EQ(S_OK, other->Send(1, reinterpret_cast<const BYTE *>("x")));
    EXPECT_EQ(1u, otherPort->sent.size());
    found->Release();
    other->Release();
    EXPECT_EQ(1, otherPort->closes);

    // Only now can the hung Acquire attach its port and return, leaving one connection in the
    // table.
    release.set_value();
    CIOConnection *late = hung.get();
    ASSERT_NE(nullptr, late);
    EXPECT_EQ(1u, CIOConnection::ConnectionCount());
    late->Release();
    EXPECT_EQ(0u, CIOConnection::ConnectionCount());
}

// With no port attached, each forwarding call returns MBCOMM_E_NO_CONNECTION.
TEST(ModbusConnections, ForwardersNeedAPort)
{
    CIOConnection *c = CIOConnection::CreateConnection();
    BYTE buf[4] = {};
    ULONG len = 4;
    ULONG rcv = 0, snd = 0;
    EXPECT_EQ(MBCOMM_E_NO_CONNECTION, c->Send(4, buf));
    EXPECT_EQ(MBCOMM_E_NO_CONNECTION, c->Receive(&len, buf));
    EXPECT_EQ(MBCOMM_E_NO_CONNECTION, c->SetWriteTimeOut(10));
    EXPECT_EQ(MBCOMM_E_NO_CONNECTION, c->GetMaxPacketDataSize(&rcv, &snd));
    EXPECT_EQ(MBCOMM_E_NO_CONNECTION, c->WaitForDSR(10));
    c->Release();
}

// Rates round up to the next table entry, so 9000 gets 9600's index, 6. Any rate above 256000
// gives -1.
TEST(ModbusConnections, BaudRatesRoundUpToTheTable)
{
    EXPECT_EQ(0, ModbusBaudIndex(0));
    EXPECT_EQ(0, ModbusBaudIndex(110));
    EXPECT_EQ(6, ModbusBaudIndex(9000));
    EXPECT_EQ(6, ModbusBaudIndex(9600));
    EXPECT_EQ(12, ModbusBaudIndex(115200));
    EXPECT_EQ(13, ModbusBaudIndex(256000));
    EXPECT_EQ(-1, ModbusBaudIndex(256001));
}

// No serial component is registered in this test's store: a valid request would fail to
// create the port object, so an invalid one must fail before trying.
TEST(ModbusConnections, BadLineSettingsFailBeforeAnyPortObject)
{
    // Each bad case has a setting that the parameter check rejects, so no connection enters the
    // table.
    struct Case {
        UINT baud;
        USHORT dataBits, parity, stopBits;
    } bad[] = {
        {300000, 8, 0, 1}, {9600, 6, 0, 1}, {9600, 8, 5, 1}, {9600, 8, 0, 3}, {9600, 9, 0, 0}};
    for (const Case &c : bad) {
        CModbusCore core;
        EXPECT_EQ(MBCOMM_E_DCB_PARAMETERS,
                  core.OpenSerial(3, c.baud, c.dataBits, c.parity, c.stopBits, e_mbMsg_RTU));
        EXPECT_EQ(0u, CIOConnection::ConnectionCount());
    }
    CModbusCore core;
    // These settings pass the parameter check. The call then fails at creating the port object,
    // with a different error, and still leaves the table empty.
    HRESULT hr = core.OpenSerial(3, 9000, 7, 4, 2, e_mbMsg_RTU);
    EXPECT_NE(MBCOMM_E_DCB_PARAMETERS, hr);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(0u, CIOConnection::ConnectionCount());
    // OpenSerial refuses the IP message format.
    EXPECT_EQ(MBCOMM_E_INVALID_MSG_FORMAT, core.OpenSerial(3, 9600, 8, 0, 1, e_mbMsg_IP));
}
