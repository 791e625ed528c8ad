/*
 * Declares the serial port component's class, library and application identifiers, the
 * enumerations its settings travel in, a statistics block, two interfaces and the component's
 * result codes. ISerialPort covers opening, line settings as enumeration values, port identity,
 * statistics and two modal dialogs. ISerialPort2 derives from it and adds the baud rate as a plain
 * number, a DCD wait and stored DSR and DCD timeouts. Both derive from IUnknown rather than a
 * dispatch interface, and each names its base through Base and its identifier through iid.
 */
#pragma once
// The serial port component's public interfaces, enumerations, statistics and
// result codes. Not dual.

#include "IIOAbstract.h"

constexpr CLSID CLSID_CoSerialPort =
    telvane::com::makeGuid("{54C3407C-DE3C-40B5-AC23-DDB1EB23B040}");
constexpr GUID LIBID_VarnSerial = telvane::com::makeGuid("{8B74FDF6-3E92-43E2-AA0F-0B6869A0A9E1}");
// The application identifier reuses the type library identifier, so both registrations share one
// GUID.
constexpr GUID APPID_VarnSerial = LIBID_VarnSerial;

// Index into the rate list 110 ... 256000.
enum CSerialBaudRate : INT {
    // The values are list positions, not rates: e_csBaud_9600 is 6, while
    // ISerialPort2::SetBaudRate takes 9600 for the same setting.
    e_csBaud_110 = 0,
    e_csBaud_300 = 1,
    e_csBaud_600 = 2,
    e_csBaud_1200 = 3,
    e_csBaud_2400 = 4,
    e_csBaud_4800 = 5,
    e_csBaud_9600 = 6,
    e_csBaud_14400 = 7,
    e_csBaud_19200 = 8,
    e_csBaud_38400 = 9,
    e_csBaud_56000 = 10,
    e_csBaud_57600 = 11,
    e_csBaud_115200 = 12,
    e_csBaud_256000 = 13,
};

enum CSerialDataBits : INT {
    // Zero selects seven data bits and one selects eight, so a value here is never the bit count
    // itself.
    e_csDataBits_7 = 0,
    e_csDataBits_8 = 1,
};

enum CSerialFlow : INT {
    e_csfNoFlow = 0,
    e_csfHardware = 1,
    e_csfXonXoff = 2,
};

enum CSerialStopBits : INT {
    // Only one and two stop bits are offered, and zero means one stop bit.
    e_css1StopBit = 0,
    e_css2StopBits = 1,
};

// Equal to the DCB Parity codes.
enum CSerialParityBits : INT {
    // Because the values match the DCB codes, a value can go into a DCB Parity field without
    // translation.
    e_cspNoParity = 0,
    e_cspOddParity = 1,
    e_cspEvenParity = 2,
    e_cspMarkParity = 3,
    e_cspSpaceParity = 4,
};

// Equal to the DCB fRtsControl codes.
enum CSerialRTSControl : INT {
    e_csrtsDisable = 0,
    e_csrtsEnable = 1,
    e_csrtsHandShake = 2,
    e_csrtsToggle = 3,
};

// Equal to the DCB fDtrControl codes.
enum CSerialDTRControl : INT {
    e_csdtrDisable = 0,
    e_csdtrEnable = 1,
    e_csdtrHandShake = 2,
};

// Counters of one open port; all zero after open and after a reset.
struct CSerialStats {
    ULONG m_ulSentCnt = 0;
    ULONG m_ulRcvdCnt = 0;
    ULONG m_ulTimeOutCnt = 0;
    ULONG m_ulReadBufFullCnt = 0;
    ULONG m_ulReadErrorCnt = 0;
    ULONG m_ulWriteFailCnt = 0;
    ULONG m_ulWriteIncompleteCnt = 0;
};

struct ISerialPort : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{B404A238-42AB-43E9-9D20-F116B402E64B}");
    using Base = IUnknown;
    // Opens COMn.
    virtual HRESULT Open(USHORT usPortNum) = 0;
    virtual HRESULT WaitForDSR(UINT uiTOms) = 0;
    virtual HRESULT GetBaud(CSerialBaudRate *peVal) = 0;
    virtual HRESULT SetBaud(CSerialBaudRate eVal) = 0;
    virtual HRESULT GetDataBits(CSerialDataBits *peVal) = 0;
    virtual HRESULT SetDataBits(CSerialDataBits eVal) = 0;
    virtual HRESULT GetFlow(CSerialFlow *peVal) = 0;
    virtual HRESULT SetFlow(CSerialFlow eVal) = 0;
    virtual HRESULT GetStopBits(CSerialStopBits *peVal) = 0;
    virtual HRESULT SetStopBits(CSerialStopBits eVal) = 0;
    virtual HRESULT GetParity(CSerialParityBits *peVal) = 0;
    virtual HRESULT SetParity(CSerialParityBits eVal) = 0;
    virtual HRESULT GetRTS(CSerialRTSControl *peVal) = 0;
    virtual HRESULT SetRTS(CSerialRTSControl eVal) = 0;
    virtual HRESULT GetDTR(CSerialDTRControl *peVal) = 0;
    virtual HRESULT SetDTR(CSerialDTRControl eVal) = 0;
    // "COM" and the number in decimal.
    virtual HRESULT GetPortName(BSTR *pVal) = 0;
    virtual HRESULT GetPortNumber(USHORT *pusVal) = 0;
    // 1 when open.
    virtual HRESULT IsPortOpen(ULONG *pulVal) = 0;
    // Fills the caller's CSerialStats with the counters of the open port.
    virtual HRESULT GetPortStats(CSerialStats *pPortStats) = 0;
    virtual HRESULT ResetPortStats() = 0;
    // Modal settings dialog.
    virtual HRESULT ConfigureSerialPort() = 0;
    // Modal statistics dialog.
    virtual HRESULT ShowStats() = 0;

protected:
    // The protected destructor keeps callers from deleting through an interface pointer, so
    // lifetime goes through IUnknown reference counting.
    ~ISerialPort() = default;
};

struct ISerialPort2 : ISerialPort {
    static constexpr IID iid = telvane::com::makeGuid("{D5C83C69-63A0-4781-9CBC-9291D8EF8B26}");
    using Base = ISerialPort;
    // Bits per second.
    virtual HRESULT GetBaudRate(ULONG *pulVal) = 0;
    // One of the listed rates; any other is E_INVALIDARG.
    virtual HRESULT SetBaudRate(ULONG ulVal) = 0;
    virtual HRESULT GetDSRTimeOut(ULONG *pulVal) = 0;
    virtual HRESULT SetDSRTimeOut(ULONG ulVal) = 0;
    virtual HRESULT WaitForDCD(UINT uiTOms) = 0;
    virtual HRESULT GetDCDTimeOut(ULONG *pulVal) = 0;
    virtual HRESULT SetDCDTimeOut(ULONG ulVal) = 0;

protected:
    ~ISerialPort2() = default;
};

// Plain constants for code that names an interface identifier with the IID_ prefix instead of
// through the type's iid member.
constexpr IID IID_ISerialPort = ISerialPort::iid;
constexpr IID IID_ISerialPort2 = ISerialPort2::iid;

// Result codes of the serial port (texts through IIOAbstract3::GetHResult).
constexpr HRESULT SERIAL_E_INVALID_PORT_NUMBER = hr_(0x80500201);
constexpr HRESULT SERIAL_E_OPEN_FAILED = hr_(0x80500202);
constexpr HRESULT SERIAL_E_WRITE_FAILED = hr_(0x80500203);
constexpr HRESULT SERIAL_E_READ_TIMEOUT = hr_(0x80500204);
constexpr HRESULT SERIAL_E_READ_ERROR = hr_(0x80500205);
constexpr HRESULT SERIAL_E_PORT_CLOSED = hr_(0x80500206);
constexpr HRESULT SERIAL_E_INIT_FAILED = hr_(0x80500207);
constexpr HRESULT SERIAL_E_INIT_TIMEOUT = hr_(0x80500208);
constexpr HRESULT SERIAL_E_EMPTY_MESSAGE = hr_(0x80500209);
constexpr HRESULT SERIAL_E_SET_COMM_EVENT = hr_(0x8050020A);
constexpr HRESULT SERIAL_E_WAIT_COMM_EVENT = hr_(0x8050020B);
constexpr HRESULT SERIAL_E_DSR_EVENT = hr_(0x8050020C);
constexpr HRESULT SERIAL_E_READ_BUFFER_FULL = hr_(0x8050020D);
constexpr HRESULT SERIAL_E_DCD_EVENT = hr_(0x8050020E);
constexpr HRESULT SERIAL_E_NO_MAX_SIZE = hr_(0x8050020F);
