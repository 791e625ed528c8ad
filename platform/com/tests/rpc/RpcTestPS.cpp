// The proxy/stub library of the test server.
#include "com/tests/rpc/RpcTestInterfaces.h"
#include "com/rpc/ProxyStub.h"

using namespace telvane::com::rpc;

namespace {

// Each entry gives one method and the wire kind of each of its parameters, in order. The block and
// array kinds take their length from another parameter: Checksum and Fill carry 2 x usCnt bytes
// from parameter 0, SetData and GetData carry ulSize bytes, and GetRecords sends as many records
// as its out count.
const PSInterface kIRpcTest = psInterface<IRpcTest>(
    "IRpcTest",
    {
        method<&IRpcTest::Ping>(),
        method<&IRpcTest::Widths, In<BYTE>, In<SHORT>, In<USHORT>, In<LONG>, In<ULONG>,
               In<LONGLONG>, In<ULONGLONG>, In<FLOAT>, In<DOUBLE>, In<TestColor>, In<HRESULT>,
               Out<BYTE>, Out<SHORT>, Out<USHORT>, Out<LONG>, Out<ULONG>, Out<LONGLONG>,
               Out<ULONGLONG>, Out<FLOAT>, Out<DOUBLE>, Out<TestColor>, Out<HRESULT>>(),
        method<&IRpcTest::Reverse, In<BSTR>, Out<BSTR>>(),
        method<&IRpcTest::Append, In<BSTR>, InOut<BSTR>>(),
        method<&IRpcTest::Checksum, In<USHORT>, InBlock<BYTE, 0, 2>, Out<ULONG>>(),
        method<&IRpcTest::Fill, In<USHORT>, In<BYTE>, OutBlock<BYTE, 0, 2>>(),
        method<&IRpcTest::SetData, In<ULONG>, InBlock<BYTE, 0>>(),
        method<&IRpcTest::GetData, Out<ULONG>, OutBlock<BYTE, 0>>(),
        method<&IRpcTest::GetRecords, In<ULONG>, Out<ULONG>, OutArray<TestRecord, 1>>(),
        method<&IRpcTest::GetRecord, In<USHORT>, Out<TestRecord>>(),
        method<&IRpcTest::SetValue, In<LONG>>(),
        method<&IRpcTest::GetValue, Out<LONG>>(),
        method<&IRpcTest::SetShared, In<LONG>>(),
        method<&IRpcTest::GetShared, Out<LONG>>(),
        method<&IRpcTest::Sleep, In<ULONG>>(),
        method<&IRpcTest::GetServerInfo, Out<ULONG>, Out<LONG>>(),
        method<&IRpcTest::Throw>(),
        method<&IRpcTest::FailUntouched, Out<ULONG>>(),
    });

// Built on kIRpcTest, so the inherited methods come first and Twice follows them.
const PSInterface kIRpcTest2 =
    psInterface<IRpcTest2>("IRpcTest2", kIRpcTest,
                           {
                               method<&IRpcTest2::Twice, In<LONG>, Out<LONG>>(),
                           });

// Its only method hands back a string that the server allocates.
const PSInterface kIRpcOther =
    psInterface<IRpcOther>("IRpcOther", {
                                            method<&IRpcOther::Name, Out<BSTR>>(),
                                        });

// First is left out of this table on purpose, so only Second can be reached from outside.
const PSInterface kIRpcIncomplete =
    psInterface<IRpcIncomplete>("IRpcIncomplete", {method<&IRpcIncomplete::Second>()});

} // namespace

// Registers four tables under CLSID_RpcTestPS. IRpcUnmarshalled is not among them, so no proxy or
// stub exists for it.
TELVANE_PS_LIBRARY(CLSID_RpcTestPS, "RpcTestPS", &kIRpcTest, &kIRpcTest2, &kIRpcOther,
                   &kIRpcIncomplete)
