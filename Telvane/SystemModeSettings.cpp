#include "SystemModeSettings.h"

#include "TelvaneSettings.h"
#include "registry/Registry.h"

std::string LoadSystemPassword()
{
    CRegKey key;
    std::string password;
    if (key.Open(HKEY_LOCAL_MACHINE, kTelvaneKey, KEY_READ) != ERROR_SUCCESS ||
        key.QueryStringValue(kSystemPasswordValue, password) != ERROR_SUCCESS)
        return kDefaultSystemPassword;
    return password;
}

USHORT LoadSerialGuard()
{
    CRegKey key;
    DWORD type = REG_NONE;
    DWORD value = 0;
    ULONG size = sizeof value;
    if (key.Open(HKEY_LOCAL_MACHINE, kTelvaneKey, KEY_READ) != ERROR_SUCCESS ||
        key.QueryValue(kSerialGuardValue, &type, &value, &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value || value > 0xFFFF)
        return kDefaultSerialGuard;
    return USHORT(value);
}
