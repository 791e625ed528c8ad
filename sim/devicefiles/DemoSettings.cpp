/*
 * Writes the demo port number into Telvane's registry key only when that key is absent, so it
 * never overwrites existing settings.
 */
#include "DemoSettings.h"

#include "registry/Registry.h"

namespace telvane::sim {

namespace {
constexpr const char *kTelvaneKey = "Software\\Varn\\Telvane";
}

DemoSettingsResult presetTelvanePort(DWORD comNumber)
{
    CRegKey existing;
    // The key's existence alone counts, even if it holds no PortNum.
    if (existing.Open(HKEY_LOCAL_MACHINE, kTelvaneKey, KEY_READ) == ERROR_SUCCESS)
        return DemoSettingsResult::Kept;
    CRegKey key;
    // Flush makes the value reach the store before Written is reported.
    if (key.Create(HKEY_LOCAL_MACHINE, kTelvaneKey) != ERROR_SUCCESS ||
        key.SetDWORDValue("PortNum", comNumber) != ERROR_SUCCESS || key.Flush() != ERROR_SUCCESS)
        return DemoSettingsResult::Failed;
    return DemoSettingsResult::Written;
}

} // namespace telvane::sim
