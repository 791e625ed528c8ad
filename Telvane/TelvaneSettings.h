#pragma once
// The main program's settings, kept under HKLM Software\Varn\Telvane: read once at
// start, written when the main dialog ends.

#include <string>

#include "com/Types.h"

inline constexpr const char *kTelvaneKey = "Software\\Varn\\Telvane";

// The baud table; the "Baud" setting is an index into it.
inline constexpr DWORD kBaudTable[] = {1200,  2400,  4800,  9600,   14400,  19200,
                                       38400, 56000, 57600, 115200, 128000, 256000};
inline constexpr DWORD kBaudCount = 12;

// Port number of the IrDA port.
inline constexpr DWORD kIrDAPortNum = 255;
// Flash and network discovery modes: on is 8.
inline constexpr DWORD kModeOn = 8;
inline constexpr DWORD kMaxTimeOutMs = 60000;
inline constexpr DWORD kMaxRetries = 10;

struct CTelvaneSettings {
    DWORD m_dwPortNum = 1;
    DWORD m_dwBaudIndex = 9;
    DWORD m_dwBaud = 115200;
    DWORD m_dwReadTimeOut = 1000;
    DWORD m_dwWriteTimeOut = 10000;
    DWORD m_dwRetries = 10;
    DWORD m_dwStopBits = 1;
    DWORD m_dwParity = 0;
    DWORD m_dwDataBits = 8;
    DWORD m_dwMsgFormat = 0;
    DWORD m_dwDownloadMode = 0;
    DWORD m_dwMinAddr = 1;
    DWORD m_dwMaxAddr = 247;
    DWORD m_dwFlashMode = 0;
    DWORD m_dwNetworkDiscovery = 0;
    bool m_bUniqueNames = true;
    bool m_bExcelGraph = false;
    std::string m_strDownloadPath;

    // Values of another type, a missing key and a "Baud" outside the table keep the
    // defaults one by one.
    void Load();
    // Silent when the key cannot be written.
    void Save() const;
};
