/*
 * Wraps one key handle in CRegKey so it is closed on destruction or replacement, and layers typed
 * reads and writes over the Reg* calls. Open and Create swap in the new handle only after the call
 * has produced it, so a failure leaves the old key held. Every query and set passes m_hKey
 * straight through, so an empty CRegKey gets ERROR_INVALID_HANDLE from keyOf. The typed queries
 * first ask for type and size, check them, then read, and check again because the value can change
 * between the two calls.
 */
#include <cstring>
#include <vector>

#include "registry/Registry.h"

CRegKey &CRegKey::operator=(CRegKey &&o) noexcept
{
    // Self-move must be skipped, or Close would release the very handle about to be kept.
    if (this != &o) {
        Close();
        m_hKey = o.m_hKey;
        o.m_hKey = nullptr;
    }
    return *this;
}

// parent may itself be a CRegKey through its conversion to HKEY; the handle held here is untouched
// unless the open succeeds.
LSTATUS CRegKey::Open(HKEY parent, const char *subKey, REGSAM sam)
{
    HKEY key = nullptr;
    LSTATUS r = RegOpenKeyEx(parent, subKey, 0, sam, &key);
    if (r == ERROR_SUCCESS) {
        Close();
        m_hKey = key;
    }
    return r;
}

// Opens the key when it already exists and creates any missing levels otherwise, with the same
// keep-on-failure rule as Open.
LSTATUS CRegKey::Create(HKEY parent, const char *subKey, REGSAM sam)
{
    HKEY key = nullptr;
    LSTATUS r = RegCreateKeyEx(parent, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr,
                               &key, nullptr);
    if (r == ERROR_SUCCESS) {
        Close();
        m_hKey = key;
    }
    return r;
}

// Clearing m_hKey makes a second Close, or the destructor after an explicit Close, a no-op
// returning ERROR_SUCCESS.
LSTATUS CRegKey::Close()
{
    LSTATUS r = ERROR_SUCCESS;
    if (m_hKey) {
        r = RegCloseKey(m_hKey);
        m_hKey = nullptr;
    }
    return r;
}

LSTATUS CRegKey::QueryValue(const char *name, DWORD *type, void *data, ULONG *cb) const
{
    return RegQueryValueEx(m_hKey, name, nullptr, type, static_cast<BYTE *>(data), cb);
}

// The size-only first query keeps a value of another type or length from ever being copied into
// the four-byte buffer.
LSTATUS CRegKey::QueryDWORDValue(const char *name, DWORD &value) const
{
    DWORD type = 0;
    DWORD size = 0;
    if (LSTATUS r = RegQueryValueEx(m_hKey, name, nullptr, &type, nullptr, &size))
        return r;
    if (type != REG_DWORD || size != sizeof(DWORD))
        return ERROR_INVALID_DATA;
    DWORD v = 0;
    size = sizeof v;
    if (LSTATUS r =
            RegQueryValueEx(m_hKey, name, nullptr, &type, reinterpret_cast<BYTE *>(&v), &size))
        return r;
    // Checked again because another process may have rewritten the value between the two queries.
    if (type != REG_DWORD || size != sizeof(DWORD))
        return ERROR_INVALID_DATA;
    value = v;
    return ERROR_SUCCESS;
}

// Same two-step read as QueryDWORDValue, for the eight-byte REG_QWORD type.
LSTATUS CRegKey::QueryQWORDValue(const char *name, ULONGLONG &value) const
{
    DWORD type = 0;
    DWORD size = 0;
    if (LSTATUS r = RegQueryValueEx(m_hKey, name, nullptr, &type, nullptr, &size))
        return r;
    if (type != REG_QWORD || size != sizeof(ULONGLONG))
        return ERROR_INVALID_DATA;
    ULONGLONG v = 0;
    size = sizeof v;
    if (LSTATUS r =
            RegQueryValueEx(m_hKey, name, nullptr, &type, reinterpret_cast<BYTE *>(&v), &size))
        return r;
    if (type != REG_QWORD || size != sizeof(ULONGLONG))
        return ERROR_INVALID_DATA;
    value = v;
    return ERROR_SUCCESS;
}

// Passing *chars as a byte count works because each char is one byte; with value null this only
// reports the stored size.
LSTATUS CRegKey::QueryStringValue(const char *name, char *value, ULONG *chars) const
{
    if (!chars)
        return ERROR_INVALID_PARAMETER;
    DWORD type = 0;
    DWORD bytes = *chars;
    LSTATUS r =
        RegQueryValueEx(m_hKey, name, nullptr, &type, reinterpret_cast<BYTE *>(value), &bytes);
    // *chars now holds the bytes needed, terminator included, so the caller can size a buffer and
    // call again.
    if (r == ERROR_MORE_DATA) {
        *chars = bytes;
        return r;
    }
    *chars = 0;
    if (r != ERROR_SUCCESS)
        return r;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_DATA;
    if (value) {
        // A text stored without its NUL is refused rather than handed out unterminated.
        if (bytes != 0 && value[bytes - 1] != '\0')
            return ERROR_INVALID_DATA;
        if (bytes == 0)
            value[0] = '\0';
    }
    *chars = bytes;
    return ERROR_SUCCESS;
}

// Reads a string of any length: the first query sizes the buffer, the loop below grows it until
// one read fits.
LSTATUS CRegKey::QueryStringValue(const char *name, std::string &value) const
{
    DWORD type = 0;
    DWORD size = 0;
    if (LSTATUS r = RegQueryValueEx(m_hKey, name, nullptr, &type, nullptr, &size))
        return r;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_DATA;
    // The extra byte stays zero, leaving room for a terminator even when the stored bytes lack
    // one.
    std::vector<char> buffer(size + 1);
    for (;;) {
        DWORD cb = DWORD(buffer.size());
        LSTATUS r = RegQueryValueEx(m_hKey, name, nullptr, &type,
                                    reinterpret_cast<BYTE *>(buffer.data()), &cb);
        if (r == ERROR_MORE_DATA) { // rewritten meanwhile by someone else
            // cb holds the size now needed; growing and retrying repeats until a read succeeds or
            // fails differently.
            buffer.resize(cb + 1);
            continue;
        }
        if (r != ERROR_SUCCESS)
            return r;
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return ERROR_INVALID_DATA;
        // strnlen stops at the first NUL within the cb bytes read, so the stored terminator is not
        // copied into the string.
        value.assign(buffer.data(), strnlen(buffer.data(), cb));
        return ERROR_SUCCESS;
    }
}

// A short buffer gives ERROR_MORE_DATA before the type is checked, so that status can come back
// for a non-binary value too.
LSTATUS CRegKey::QueryBinaryValue(const char *name, void *value, ULONG *bytes) const
{
    DWORD type = 0;
    LSTATUS r = RegQueryValueEx(m_hKey, name, nullptr, &type, static_cast<BYTE *>(value), bytes);
    if (r != ERROR_SUCCESS)
        return r;
    return type == REG_BINARY ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

LSTATUS CRegKey::SetValue(const char *name, DWORD type, const void *data, ULONG cb)
{
    return RegSetValueEx(m_hKey, name, 0, type, static_cast<const BYTE *>(data), cb);
}

LSTATUS CRegKey::SetDWORDValue(const char *name, DWORD value)
{
    return SetValue(name, REG_DWORD, &value, sizeof value);
}

LSTATUS CRegKey::SetQWORDValue(const char *name, ULONGLONG value)
{
    return SetValue(name, REG_QWORD, &value, sizeof value);
}

// type lets REG_EXPAND_SZ be written through the same path.
LSTATUS CRegKey::SetStringValue(const char *name, const char *value, DWORD type)
{
    if (!value)
        return ERROR_INVALID_PARAMETER;
    // The length counts the terminator: "abc" is stored as 4 bytes.
    return SetValue(name, type, value, ULONG(std::strlen(value) + 1));
}

LSTATUS CRegKey::SetBinaryValue(const char *name, const void *value, ULONG bytes)
{
    return SetValue(name, REG_BINARY, value, bytes);
}

// name null selects the default value of subKey; the temporary key is closed by its destructor
// when this returns.
LSTATUS CRegKey::SetKeyValue(const char *subKey, const char *value, const char *name)
{
    if (!value)
        return ERROR_INVALID_PARAMETER;
    CRegKey key;
    if (LSTATUS r = key.Create(m_hKey, subKey))
        return r;
    return key.SetStringValue(name, value);
}

LSTATUS CRegKey::DeleteValue(const char *name)
{
    return RegDeleteValue(m_hKey, name);
}

LSTATUS CRegKey::DeleteSubKey(const char *subKey)
{
    return RegDeleteKey(m_hKey, subKey);
}

// An empty subKey is refused so this never reaches RegDeleteTree's case of clearing the key's own
// contents.
LSTATUS CRegKey::RecurseDeleteKey(const char *subKey)
{
    if (!subKey || !*subKey)
        return ERROR_INVALID_PARAMETER;
    return RegDeleteTree(m_hKey, subKey);
}

// *chars follows copyName: room including the NUL in, length without it out.
LSTATUS CRegKey::EnumKey(DWORD index, char *name, DWORD *chars) const
{
    return RegEnumKeyEx(m_hKey, index, name, chars, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS CRegKey::Flush()
{
    return RegFlushKey(m_hKey);
}
