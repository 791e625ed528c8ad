#pragma once
// Modbus frame helpers: checksums, request layouts, framing conversion, reply
// sizes and value extraction. Frames are held in RTU form (address, PDU, CRC)
// in buffers of kModbusBufSize bytes; nothing here reads or writes past the
// lengths and capacities it is given.

#include <cstddef>

#include "IModbusComm.h"

constexpr std::size_t kModbusBufSize = 521;

constexpr BYTE MB_FC_READ_COILS = 1;
constexpr BYTE MB_FC_READ_DISCRETE_INPUTS = 2;
constexpr BYTE MB_FC_READ_HOLDING_REGS = 3;
constexpr BYTE MB_FC_READ_INPUT_REGS = 4;
constexpr BYTE MB_FC_WRITE_COIL = 5;
constexpr BYTE MB_FC_WRITE_REG = 6;
constexpr BYTE MB_FC_WRITE_COILS = 15;
constexpr BYTE MB_FC_WRITE_REGS = 16;
constexpr BYTE MB_FC_REPORT_SLAVE_ID = 17;
constexpr BYTE MB_FC_READ_FILE_RECORD = 20;
constexpr BYTE MB_FC_WRITE_FILE_RECORD = 21;
constexpr BYTE MB_FC_READ_LARGE_BLOCK = 65;
constexpr BYTE MB_FC_WRITE_LARGE_BLOCK = 66;

// The file-record reference type of functions 20 and 21.
constexpr BYTE MB_FILE_REFERENCE_TYPE = 6;

bool ModbusIsReadFunction(BYTE fc);

// CRC-16/MODBUS; the low byte of the result goes first on the line.
USHORT ModbusCrc16(const BYTE *data, std::size_t len);
// Writes the CRC of buf[0, len) to buf[len] and buf[len + 1].
void ModbusAppendCrc(BYTE *buf, std::size_t len);
// Two upper-case hex digits.
void ModbusHexByte(BYTE value, char out[2]);
// LRC over the hex pairs of ascii[0, len) (after a leading ':'), as two hex digits.
void ModbusLrc(const char *ascii, std::size_t len, char out[2]);

// RTU byte counts of a frame without its variable data, grown for the framing.
int ModbusRequestOverhead(BYTE fc, ModbusMsgFormat framing);
int ModbusResponseOverhead(BYTE fc, ModbusMsgFormat framing);
// Bytes (RTU, IP) or characters (ASCII) of the reply to fc with `count`.
int ModbusExpectedResponseLength(ModbusMsgFormat framing, BYTE fc, USHORT count);
// Coils (1, 2, 5, 15) or registers (others) that one packet of maxPacketBytes carries.
USHORT ModbusMaxDataCount(ULONG maxPacketBytes, BYTE fc, ModbusMsgFormat framing);

// Request builders; each writes an RTU frame with its CRC into buf (kModbusBufSize
// bytes) and its length into *len.
HRESULT ModbusBuildRead(BYTE fc, USHORT dev, USHORT dataAddr, USHORT count, BYTE *buf, USHORT *len);
HRESULT ModbusBuildWriteCoils(USHORT dev, USHORT dataAddr, USHORT count, const BYTE *coils,
                              BYTE *buf, USHORT *len);
HRESULT ModbusBuildWriteRegs(USHORT dev, USHORT dataAddr, USHORT count, const USHORT *values,
                             BYTE *buf, USHORT *len);
HRESULT ModbusBuildWriteRegBlock(USHORT dev, USHORT dataAddr, std::size_t byteLen,
                                 const BYTE *bytes, BYTE *buf, USHORT *len);
HRESULT ModbusBuildReportSlaveId(USHORT dev, BYTE *buf, USHORT *len);
HRESULT ModbusBuildReadFileRecord(USHORT dev, USHORT file, USHORT record, USHORT count, BYTE *buf,
                                  USHORT *len);
HRESULT ModbusBuildWriteFileRecord(USHORT dev, USHORT file, USHORT record, USHORT count,
                                   const BYTE *data, BYTE *buf, USHORT *len);
HRESULT ModbusBuildReadLargeBlock(USHORT dev, USHORT file, ULONG offset, USHORT count, BYTE *buf,
                                  USHORT *len);
HRESULT ModbusBuildWriteLargeBlock(USHORT dev, USHORT file, ULONG offset, USHORT count,
                                   const BYTE *data, BYTE *buf, USHORT *len);

// Framing conversions; out has `cap` bytes, *outLen receives the length.
HRESULT ModbusRtuToAscii(const BYTE *rtu, std::size_t len, char *out, std::size_t cap,
                         std::size_t *outLen);
HRESULT ModbusAsciiToRtu(const char *ascii, std::size_t len, BYTE *out, std::size_t cap,
                         std::size_t *outLen);
HRESULT ModbusRtuToMbap(const BYTE *rtu, std::size_t len, BYTE *out, std::size_t cap,
                        std::size_t *outLen);
HRESULT ModbusMbapToRtu(const BYTE *mbap, std::size_t len, BYTE *out, std::size_t cap,
                        std::size_t *outLen);

// Checks a normalised reply's length fields against its frame and against the request it
// answers (function, count): S_OK or MBAPI_E_RESPONSE_FORMATTING.
HRESULT ModbusCheckReplyLengths(const BYTE *reply, std::size_t len, BYTE fc, USHORT count);

const char *ModbusExceptionName(BYTE code);
