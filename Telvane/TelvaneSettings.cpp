/*
 * Moves CTelvaneSettings to and from the registry key kTelvaneKey through CRegKey. Load leaves a
 * member at its default unless its value exists with the expected type. Save opens the key, or
 * creates it if needed, and writes the values under the same names.
 */
#include "TelvaneSettings.h"

#include "registry/Registry.h"

void CTelvaneSettings::Load()
{
    CRegKey key;
    // With no key at all, every member keeps its default.
    if (key.Open(HKEY_LOCAL_MACHINE, kTelvaneKey, KEY_READ) != ERROR_SUCCESS)
        return;
    // Paths are not limited in length here; a value that is no string stays unread.
    std::string path;
    if (key.QueryStringValue("Down Load Path File", path) == ERROR_SUCCESS)
        m_strDownloadPath = path;

    // Takes a value only when it is a REG_DWORD of exactly four bytes. The result tells the caller
    // whether the setting was changed, so the derived settings below act only on a value that was
    // really read.
    auto read = [&](const char *name, DWORD &setting) {
        DWORD type = REG_NONE;
        DWORD value = 0;
        ULONG size = sizeof value;
        if (key.QueryValue(name, &type, &value, &size) == ERROR_SUCCESS && type == REG_DWORD &&
            size == sizeof value) {
            setting = value;
            return true;
        }
        return false;
    };
    read("Network Discovery", m_dwNetworkDiscovery);
    read("PortNum", m_dwPortNum);
    read("Read TimeOut ms", m_dwReadTimeOut);
    read("Write TimeOut ms", m_dwWriteTimeOut);
    read("Retry", m_dwRetries);
    read("Download Mode", m_dwDownloadMode);
    DWORD baud = 0;
    // The stored index must lie inside kBaudTable: 3 gives index 3 and 9600 baud, while 12 keeps
    // the defaults, index 9 and 115200.
    if (read("Baud", baud) && baud < kBaudCount) {
        m_dwBaudIndex = baud;
        m_dwBaud = kBaudTable[baud];
    }
    read("Stop Bits", m_dwStopBits);
    read("Parity", m_dwParity);
    read("Data Bits", m_dwDataBits);
    read("Msg Format", m_dwMsgFormat);
    read("MinMBAddr", m_dwMinAddr);
    read("MaxMBAddr", m_dwMaxAddr);
    read("Enable Flashing", m_dwFlashMode);
    read("Enable NetWork", m_dwNetworkDiscovery);
    DWORD unique = 0;
    // Any nonzero value means unique names.
    if (read("Unique Data Path File Name", unique))
        m_bUniqueNames = unique != 0;
}

void CTelvaneSettings::Save() const
{
    CRegKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, kTelvaneKey, KEY_READ | KEY_WRITE) != ERROR_SUCCESS)
        return;
    key.SetDWORDValue("Network Discovery", m_dwNetworkDiscovery);
    key.SetDWORDValue("PortNum", m_dwPortNum);
    key.SetDWORDValue("Read TimeOut ms", m_dwReadTimeOut);
    key.SetDWORDValue("Write TimeOut ms", m_dwWriteTimeOut);
    key.SetDWORDValue("Retry", m_dwRetries);
    key.SetDWORDValue("Download Mode", m_dwDownloadMode);
    // The index is stored rather than the rate, so Load can rebuild m_dwBaud from the table.
    key.SetDWORDValue("Baud", m_dwBaudIndex);
    key.SetDWORDValue("Stop Bits", m_dwStopBits);
    key.SetDWORDValue("Data Bits", m_dwDataBits);
    key.SetDWORDValue("Msg Format", m_dwMsgFormat);
    key.SetDWORDValue("Parity", m_dwParity);
    key.SetDWORDValue("MinMBAddr", m_dwMinAddr);
    key.SetDWORDValue("MaxMBAddr", m_dwMaxAddr);
    key.SetDWORDValue("Unique Data Path File Name", m_bUniqueNames ? 1 : 0);
    key.SetDWORDValue("Excel Graph", 0);
    key.SetStringValue("Down Load Path File", m_strDownloadPath.c_str());
    key.Flush();
}
