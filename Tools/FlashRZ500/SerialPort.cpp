/*
 * A serial port over a comm handle: CSerialDevice owns the handle and the name it was opened with,
 * and CSerialPort adds DTR on open, exact-count reads under a stored time-out, and line settings
 * without software flow control. SetTimeout may be called before Open, because the value is kept
 * even when no handle exists and Read applies it again on every call.
 */
#include "SerialPort.h"

CSerialDevice::~CSerialDevice()
{
    Close();
}

bool CSerialDevice::Open(const std::string &name)
{
    // Reopening would leak the handle held so far.
    Close();
    // CreateCommFile gives a null handle on failure; the device then stays closed.
    HCOMM h = CreateCommFile(name.c_str());
    if (!h)
        return false;
    m_handle.reset(h);
    m_name = name;
    return true;
}

bool CSerialDevice::Close()
{
    if (!m_handle)
        return true;
    // release() hands the handle to the close call, so the member is empty whatever the result;
    // the name is cleared only when the close succeeds.
    if (!CloseCommHandle(m_handle.release()))
        return false;
    m_name.clear();
    return true;
}

CSerialPort::~CSerialPort()
{
    Close();
}

bool CSerialPort::Open(const std::string &name)
{
    if (!CSerialDevice::Open(name))
        return false;
    // DTR is raised after every successful open.
    EscapeCommFunction(m_handle.get(), SETDTR);
    return true;
}

DWORD CSerialPort::Write(const void *buffer, DWORD count)
{
    DWORD written = 0;
    if (!m_handle || !WriteFile(m_handle.get(), buffer, count, &written))
        return 0;
    return written;
}

DWORD CSerialPort::Read(void *buffer, DWORD count)
{
    if (!m_handle)
        return 0;
    DWORD errors = 0;
    COMSTAT stat{};
    // ClearCommError also clears the reported error, so this read fails but the next call starts
    // clean.
    if (!ClearCommError(m_handle.get(), &errors, &stat) || errors != 0)
        return 0;
    // Let the layer wait (poll) for the whole count within the read time-out; a
    // time-out of 0 waits for ever. Bytes beyond the count stay queued.
    COMMTIMEOUTS t{};
    if (stat.cbInQue >= count)
        t.ReadIntervalTimeout = MAXDWORD; // all there: return at once
    else
        t.ReadTotalTimeoutConstant = m_readTimeout;
    DWORD read = 0;
    if (!SetCommTimeouts(m_handle.get(), &t) || !ReadFile(m_handle.get(), buffer, count, &read))
        return 0;
    // A short read counts as a failure. For example, count 4 with only 3 bytes arriving before the
    // time-out gives 0, and those 3 bytes are already consumed.
    return read == count ? read : 0;
}

bool CSerialPort::SetTimeout(DWORD milliseconds)
{
    // Stored before the handle check, so a time-out set while closed still applies to later reads.
    m_readTimeout = milliseconds;
    if (!m_handle)
        return false;
    // Reads return at once with what is buffered; Read calls them only when enough is.
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    return SetCommTimeouts(m_handle.get(), &t) != FALSE;
}

bool CSerialPort::SetSettings(const CCommSettings &settings)
{
    DCB dcb{};
    if (!m_handle || !GetCommState(m_handle.get(), &dcb))
        return false;
    dcb.BaudRate = settings.m_baudRate;
    dcb.ByteSize = settings.m_byteSize;
    dcb.Parity = settings.m_parity;
    dcb.StopBits = settings.m_stopBits;
    // Software flow control is switched off in both directions, whatever the settings record
    // holds.
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fTXContinueOnXoff = 0;
    return SetCommState(m_handle.get(), &dcb) != FALSE;
}

bool CSerialPort::GetSettings(CCommSettings &settings)
{
    DCB dcb{};
    if (!m_handle || !GetCommState(m_handle.get(), &dcb)) {
        // On failure the record is zeroed, so the caller never sees stale values.
        settings.Reset();
        return false;
    }
    settings.m_baudRate = dcb.BaudRate;
    settings.m_byteSize = dcb.ByteSize;
    settings.m_parity = dcb.Parity;
    settings.m_stopBits = dcb.StopBits;
    return true;
}

DWORD CSerialPort::Purge(DWORD)
{
    if (!m_handle)
        return 0;
    DWORD errors = 0;
    COMSTAT stat{};
    // The flags are ignored. Only the receive queue is purged, after the error state is cleared.
    ClearCommError(m_handle.get(), &errors, &stat);
    PurgeComm(m_handle.get(), PURGE_RXCLEAR);
    return 0;
}
