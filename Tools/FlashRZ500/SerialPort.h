#pragma once
// The flash component's own small serial classes: a device, a port with a read
// time-out, and a record of line settings. Synchronous; nothing is thrown or logged.

#include <string>

#include "comm/Comm.h"

class CDeviceSettings {
public:
    virtual ~CDeviceSettings() = default;
    void Reset() {}
};

class CCommSettings : public CDeviceSettings {
public:
    CCommSettings() { Reset(); }
    ~CCommSettings() override = default;
    void Reset()
    {
        CDeviceSettings::Reset();
        m_baudRate = 0;
        m_byteSize = 0;
        m_parity = 0;
        m_stopBits = 0;
    }

    DWORD m_baudRate;
    BYTE m_byteSize;
    BYTE m_parity;   // NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY
    BYTE m_stopBits; // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
};

class CSerialDevice {
public:
    CSerialDevice() = default;
    CSerialDevice(const CSerialDevice &) = delete;
    CSerialDevice &operator=(const CSerialDevice &) = delete;
    virtual ~CSerialDevice();

    // Opens the device by its name, unchanged; an open device is closed first.
    virtual bool Open(const std::string &name);
    virtual bool Close();
    virtual bool IsOpen() const { return m_handle.valid(); }
    virtual DWORD Write(const void *buffer, DWORD count) = 0;
    virtual DWORD Read(void *buffer, DWORD count) = 0;
    virtual bool SetTimeout(DWORD milliseconds) = 0;
    virtual bool SetSettings(const CCommSettings &settings) = 0;
    virtual bool GetSettings(CCommSettings &settings) = 0;
    virtual DWORD Purge(DWORD flags) = 0;

    const std::string &Name() const { return m_name; }

protected:
    CCommHandle m_handle;
    std::string m_name;
};

class CSerialPort : public CSerialDevice {
public:
    CSerialPort() = default;
    ~CSerialPort() override;

    bool Open(const std::string &name) override;
    // One synchronous write of the whole count; 0 when it fails.
    DWORD Write(const void *buffer, DWORD count) override;
    // Waits until count bytes are queued and reads exactly those; 0 on time-out or
    // line error (the two look alike to the caller). A time-out of 0 waits for ever.
    DWORD Read(void *buffer, DWORD count) override;
    bool SetTimeout(DWORD milliseconds) override;
    bool SetSettings(const CCommSettings &settings) override;
    bool GetSettings(CCommSettings &settings) override;
    // Clears the line's error state and discards received bytes; always 0.
    DWORD Purge(DWORD flags) override;

private:
    DWORD m_readTimeout = 0;
};
