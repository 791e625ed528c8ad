/*
 * Loads a file's version resource into one fixed-info record and twelve named strings.
 * LoadFromFile does the work. It resets, reads the whole block, and copies the fixed part only
 * when the root query returns exactly one VS_FIXEDFILEINFO. It then picks one translation-table
 * entry through ChooseTranslation and the user's language, and queries each name under that
 * language and code-page folder. LoadFromModule and LoadFromClsid only turn their argument into a
 * path first, and GetString and the getters read the same m_strings that the load filled.
 */
#include "VersionInfo.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "com/Module.h"
#include "SysInfo.h"

namespace {

// The order must match StringIndex in the header, because GetString and LoadFromFile use one index
// into both this table and m_strings; for example, index 2 is "FileVersion" and also kFileVersion.
constexpr const char *kStringNames[] = {
    "CompanyName",    "FileDescription",  "FileVersion",  "InternalName",
    "LegalCopyright", "OriginalFileName", "ProductName",  "ProductVersion",
    "Comments",       "LegalTrademarks",  "PrivateBuild", "SpecialBuild",
};

// Fallback languages for ChooseTranslation. They are matched by primary language, the low byte
// only, so 9 matches any English entry such as 0x0409 or 0x0809.
constexpr WORD kLanguageNeutral = 0;
constexpr WORD kLanguageEnglish = 9;

} // namespace

CVersionInfo::CVersionInfo()
{
    // Reset is virtual, but called from the constructor it runs this class's version.
    Reset();
}

CVersionInfo::~CVersionInfo() = default;

// Clears both the fixed record and the strings, so a failed load keeps nothing from an earlier
// load.
void CVersionInfo::Reset()
{
    m_fixed = VS_FIXEDFILEINFO{};
    for (auto &s : m_strings)
        s.clear();
}

std::string CVersionInfo::GetString(const std::string &name) const
{
    // Linear search by exact, case-sensitive name, so "fileversion" gives "".
    for (int i = 0; i < kStringCount; ++i)
        if (name == kStringNames[i])
            return m_strings[i];
    return {};
}

bool CVersionInfo::FindTranslation(const DWORD *table, UINT bytes, WORD language, DWORD *found,
                                   bool primary)
{
    // bytes is a byte count: a trailing partial DWORD is ignored and a null table acts as empty.
    UINT n = table ? bytes / sizeof(DWORD) : 0;
    for (UINT i = 0; i < n; ++i) {
        if (LOWORD(table[i]) == language) {
            if (found)
                *found = table[i];
            return true;
        }
    }
    if (!primary)
        return false;
    // Second pass compares only the low byte, so a table entry of 0x0807 answers a request for
    // 0x0407.
    for (UINT i = 0; i < n; ++i) {
        if (LOBYTE(LOWORD(table[i])) == LOBYTE(language)) {
            if (found)
                *found = table[i];
            return true;
        }
    }
    return false;
}

// Tries the exact user language, then its primary language, then neutral and English by primary
// language. Example: a table {0x04B00409} with user 0x0407 fails the first three tries, and
// English 9 matches 0x0409, so 0x04B00409 is returned.
DWORD CVersionInfo::ChooseTranslation(const DWORD *table, UINT bytes, WORD userLanguage)
{
    DWORD found = 0;
    if (FindTranslation(table, bytes, userLanguage, &found, false) ||
        FindTranslation(table, bytes, userLanguage, &found, true) ||
        FindTranslation(table, bytes, kLanguageNeutral, &found, true) ||
        FindTranslation(table, bytes, kLanguageEnglish, &found, true))
        return found;
    // With no match the first entry is used, or 0 when the table holds no whole entry.
    return table && bytes >= sizeof(DWORD) ? table[0] : 0;
}

bool CVersionInfo::LoadFromFile(const std::string &path)
{
    Reset();
    DWORD handle = 0;
    // The size call fills handle, which GetFileVersionInfo takes back; a size of 0 means there is
    // nothing to read.
    DWORD size = GetFileVersionInfoSize(path.c_str(), &handle);
    if (size == 0)
        return false;
    std::vector<BYTE> block;
    // An allocation failure turns into a false result instead of an exception leaving the method.
    try {
        block.resize(size);
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (!GetFileVersionInfo(path.c_str(), handle, size, block.data()))
        return false;

    void *fixed = nullptr;
    UINT len = 0;
    // When the size differs, m_fixed stays as zeroed by Reset.
    if (VerQueryValue(block.data(), "\\", &fixed, &len) && fixed && len == sizeof(VS_FIXEDFILEINFO))
        m_fixed = *static_cast<const VS_FIXEDFILEINFO *>(fixed);

    void *table = nullptr;
    // Without a translation table the load still succeeds, with fixed info only and all strings
    // empty.
    if (!VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &table, &len) || !table ||
        len < sizeof(DWORD))
        return true;
    // The table points inside block, so it is copied into DWORD-aligned storage before use.
    std::vector<DWORD> translations(len / sizeof(DWORD));
    std::memcpy(translations.data(), table, translations.size() * sizeof(DWORD));
    DWORD chosen = ChooseTranslation(translations.data(), UINT(translations.size() * sizeof(DWORD)),
                                     GetUserLanguage());

    char prefix[40];
    // The folder is the language and then the code page, four uppercase hex digits each: chosen
    // 0x04B00409 gives "\StringFileInfo\040904B0\".
    std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04X%04X\\", unsigned(LOWORD(chosen)),
                  unsigned(HIWORD(chosen)));
    for (int i = 0; i < kStringCount; ++i) {
        void *text = nullptr;
        UINT chars = 0;
        std::string query = std::string(prefix) + kStringNames[i];
        // A missing name leaves its slot empty; the text is copied up to its first NUL, and chars
        // is not used.
        if (VerQueryValue(block.data(), query.c_str(), &text, &chars) && text)
            m_strings[i] = static_cast<const char *>(text);
    }
    return true;
}

bool CVersionInfo::LoadFromModule(const void *module)
{
    return LoadFromFile(GetModulePath(module));
}

// An unregistered class resets and fails without touching any file.
bool CVersionInfo::LoadFromClsid(REFCLSID clsid)
{
    std::string path = GetComServerPath(clsid);
    if (path.empty()) {
        Reset();
        return false;
    }
    return LoadFromFile(path);
}

std::string CVersionInfo::GetModulePath(const void *module)
{
    return telvane::com::modulePathOf(module);
}

std::string CVersionInfo::GetModuleDirectory(const void *module)
{
    std::string path = GetModulePath(module);
    // Only '/' counts as a separator; a path without one gives "".
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
