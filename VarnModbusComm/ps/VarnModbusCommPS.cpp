// Marshalling of the Modbus server's interfaces between processes.
#include "IModbusComm.h"
#include "com/rpc/ProxyStub.h"

using namespace telvane::com::rpc;

namespace {

// As the interface compiler does it, the proxy/stub class takes the first interface's id.
constexpr CLSID CLSID_VarnModbusCommPS = IID_IModbusComm;

using M = IModbusComm;
using U16 = In<USHORT>;
using Time6 = Out<USHORT>;

// Describes IModbusComm for marshalling, with one entry per member and one tag per parameter in
// parameter order. U16 is an input USHORT, and Time6 an output USHORT used six times for date and
// time fields. In each block or array tag, the second argument matches the zero-based position of
// that method's count parameter: usCnt at 2 in ReadBlock and at 3 in ReadFileBlock, the size at 2
// in ReadFile and WriteFile, and puiCnt at 0 in DiscoverDevices. A third argument of 2 appears
// where the count is in two-byte registers.
const PSInterface kIModbusComm = psInterface<IModbusComm>(
    "IModbusComm",
    {
        method<&M::OpenSerial, U16, In<UINT>, U16, U16, U16, In<ModbusMsgFormat>>(),
        method<&M::OpenIrDA, In<ModbusMsgFormat>>(),
        method<&M::OpenTCPIP, In<BSTR>>(),
        method<&M::OpenUDPIP, In<BSTR>>(),
        method<&M::OpenTAPI, In<BSTR>>(),
        method<&M::Close>(),
        method<&M::WaitForDSR, In<UINT>>(),
        method<&M::ConnectToDebugLog, In<ULONG>>(),
        method<&M::DisconnectFromDebugLog>(),
        method<&M::OpenMsgLog, In<BSTR>, In<UINT>>(),
        method<&M::CloseMsgLog>(),
        method<&M::ClearMsgLog>(),
        method<&M::GetMsgLogEntryCount, Out<UINT>>(),
        method<&M::GetMsgLogEntry, In<UINT>, Out<BSTR>>(),
        method<&M::SetReadTimeOut, In<UINT>>(),
        method<&M::GetReadTimeOut, Out<UINT>>(),
        method<&M::SetWriteTimeOut, In<UINT>>(),
        method<&M::GetWriteTimeOut, Out<UINT>>(),
        method<&M::SetRetry, U16>(),
        method<&M::GetRetry, Out<USHORT>>(),
        method<&M::SetWordSwap, In<BYTE>>(),
        method<&M::GetWordSwap, Out<BYTE>>(),
        method<&M::GetCurMsgTime, Out<UINT>>(),
        method<&M::GetCurMsgNumRetries, Out<USHORT>>(),
        method<&M::GetFileXferStatus, Out<UINT>, Out<UINT>, Out<FLOAT>>(),
        method<&M::GetAvgReadTime, Out<FLOAT>>(),
        method<&M::GetAvgWriteTime, Out<FLOAT>>(),
        method<&M::GetAvgNumRetries, Out<FLOAT>>(),
        method<&M::GetTotalMsgCnt, Out<ULONG>>(),
        method<&M::GetReadMsgCnt, Out<ULONG>>(),
        method<&M::GetWriteMsgCnt, Out<ULONG>>(),
        method<&M::ResetStats>(),
        method<&M::ReadBit, U16, U16, Out<BYTE>>(),
        method<&M::ReadShort, U16, U16, Out<SHORT>>(),
        method<&M::ReadUShort, U16, U16, Out<USHORT>>(),
        method<&M::ReadInt, U16, U16, Out<INT>>(),
        method<&M::ReadUInt, U16, U16, Out<UINT>>(),
        method<&M::ReadFloat, U16, U16, Out<FLOAT>>(),
        method<&M::ReadString, U16, U16, U16, Out<BSTR>>(),
        // Blocks of registers: two bytes a register.
        method<&M::ReadBlock, U16, U16, U16, OutBlock<BYTE, 2, 2>>(),
        method<&M::ReadLocation, U16, Out<BSTR>>(),
        method<&M::ReadSerialNumber, U16, Out<BSTR>>(),
        method<&M::ReadTimeBCD, U16, U16, Time6, Time6, Time6, Time6, Time6, Time6>(),
        method<&M::ReadTime, U16, U16, Time6, Time6, Time6, Time6, Time6, Time6>(),
        // The interface carries one byte of the identification block.
        method<&M::ReadGenericSlaveId, U16, Out<USHORT>, Out<BYTE>>(),
        method<&M::ReadVarnStdSlaveId, U16, Out<SlaveIdInfo>>(),
        method<&M::ReadFileToDisk, U16, U16, In<BSTR>>(),
        method<&M::ReadFile, U16, U16, Out<UINT>, OutBlock<BYTE, 2>>(),
        method<&M::ReadFileBlock, U16, U16, U16, U16, OutBlock<BYTE, 3, 2>>(),
        method<&M::WriteBit, U16, U16, In<BYTE>>(),
        method<&M::WriteShort, U16, U16, In<SHORT>>(),
        method<&M::WriteUShort, U16, U16, U16>(),
        method<&M::WriteInt, U16, U16, In<INT>>(),
        method<&M::WriteUInt, U16, U16, In<UINT>>(),
        method<&M::WriteFloat, U16, U16, In<FLOAT>>(),
        method<&M::WriteString, U16, U16, U16, In<BSTR>>(),
        method<&M::WriteBlock, U16, U16, U16, InBlock<BYTE, 2, 2>>(),
        method<&M::WriteTimeBCD, U16, U16, U16, U16, U16, U16, U16, U16>(),
        method<&M::WriteTime, U16, U16, U16, U16, U16, U16, U16, U16>(),
        method<&M::WriteFileFromDisk, U16, U16, In<BSTR>>(),
        method<&M::WriteFile, U16, U16, In<UINT>, InBlock<BYTE, 2>>(),
        method<&M::WriteFileBlock, U16, U16, U16, U16, InBlock<BYTE, 3, 2>>(),
        method<&M::DiscoverDevices, Out<UINT>, OutArray<SlaveIdInfo, 0>>(),
        method<&M::GetRespBit, U16, Out<BYTE>>(),
        method<&M::GetRespShort, U16, Out<SHORT>>(),
        method<&M::GetRespUShort, U16, Out<USHORT>>(),
        method<&M::GetRespInt, U16, Out<INT>>(),
        method<&M::GetRespUInt, U16, Out<UINT>>(),
        method<&M::GetRespFloat, U16, Out<FLOAT>>(),
        method<&M::GetRespString, U16, In<SHORT>, Out<BSTR>>(),
        method<&M::GetHResult, In<HRESULT>, Out<BSTR>>(),
        method<&M::GetLastExceptionCode, Out<BYTE>, Out<BSTR>>(),
    });

// The large-block entries follow the same pattern, with the count at position 3, but have no
// multiplier of 2, because here usCnt counts bytes rather than registers. The offset is also a
// UINT, where the small file-block methods take a USHORT address.
const PSInterface kILargeModbusComm = psInterface<ILargeModbusComm>(
    "ILargeModbusComm",
    {
        method<&ILargeModbusComm::ReadLargeFileBlock, U16, U16, In<UINT>, U16, OutBlock<BYTE, 3>>(),
        method<&ILargeModbusComm::WriteLargeFileBlock, U16, U16, In<UINT>, U16, InBlock<BYTE, 3>>(),
    });

} // namespace

// Exposes both interface tables as one proxy/stub library whose class id is IModbusComm's IID, the
// same constant defined above.
TELVANE_PS_LIBRARY(CLSID_VarnModbusCommPS, "VarnModbusCommPS", &kIModbusComm, &kILargeModbusComm)
