/*
 * Reads two administrator-set values from the program's HKLM key and checks a typed system
 * password. LoadSystemPassword chooses between the default and a stored hash string, and
 * SystemPasswordMatches takes that result: the default is compared as plain text, and a stored
 * value goes to the password library's verify. LoadSerialGuard falls back to its default whenever
 * the read, the type, the size or the range check fails.
 */
#include "SystemModeSettings.h"

#include <atomic>
#include <cstdio>

#include "password/PasswordHash.h"
#include "TelvaneSettings.h"
#include "registry/Registry.h"

SystemPassword LoadSystemPassword()
{
    CRegKey key;
    LSTATUS opened = key.Open(HKEY_LOCAL_MACHINE, kTelvaneKey, KEY_READ);
    // Only a missing key means nothing is stored. Any other open failure gives the Stored kind, so
    // a key that exists but cannot be opened never falls back to the default.
    if (opened == ERROR_FILE_NOT_FOUND)
        return {};
    SystemPassword stored{SystemPassword::Kind::Stored, ""};
    if (opened != ERROR_SUCCESS)
        return stored; // an unreadable store unlocks nothing
    std::string text;
    LSTATUS r = key.QueryStringValue(kSystemPasswordValue, text);
    if (r == ERROR_FILE_NOT_FOUND)
        return {};
    if (r == ERROR_SUCCESS)
        stored.hash = std::move(text);
    return stored;
}

bool SystemPasswordMatches(const SystemPassword &expected, const std::string &typed)
{
    if (expected.kind == SystemPassword::Kind::Default)
        return typed == kDefaultSystemPassword;
    switch (telvane::password::verify(expected.hash, typed)) {
    case telvane::password::Check::Match:
        return true;
    case telvane::password::Check::Mismatch:
        return false;
    case telvane::password::Check::NotAHash:
        break;
    }
    static std::atomic<bool> said{false};
    // exchange returns the old flag, so only the first refusal in the process, on any thread,
    // prints the notice.
    if (!said.exchange(true))
        std::fprintf(stderr,
                     "Telvane: the value \"%s\" of HKLM\\%s is not a password hash and opens "
                     "nothing; set it with telvane-reg password\n",
                     kSystemPasswordValue, kTelvaneKey);
    return false;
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
