/*
 * Reads the server's REG_DWORD settings from HKLM into a fresh time-out pair and into the
 * process-wide transfer-ready value. A value that is absent, of another type or of another size
 * keeps its default, because queryDword writes only on success.
 */
#include "ModbusSettings.h"

#include "registry/Registry.h"

namespace {

bool queryDword(HKEY key, const char *name, ULONG *value)
{
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&data), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(DWORD))
        return false;
    *value = data;
    return true;
}

} // namespace

std::atomic<ULONG> &ModbusXferReadyTimeoutMs()
{
    // A function-local static, built once and shared by every object; it holds 6000 ms until a
    // settings read stores another value.
    static std::atomic<ULONG> value{6000};
    return value;
}

ModbusTimeOuts ReadModbusSettings()
{
    ModbusTimeOuts result;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Varn\\ModbusProtocolServer", 0, KEY_READ,
                     &key) != ERROR_SUCCESS)
        return result;
    queryDword(key, "Write Timeout ms", &result.writeMs);
    queryDword(key, "Read Timeout ms", &result.readMs);
    ULONG ready = 0;
    // Stored only when present, so a later object whose key lacks the value leaves the earlier one
    // in place.
    if (queryDword(key, "Xfer Ready Timeout ms", &ready))
        ModbusXferReadyTimeoutMs().store(ready);
    RegCloseKey(key);
    return result;
}
