#pragma once
// Reads the version block of a file, of a loaded module or of a registered class.

#include <string>

#include "com/Guid.h"
#include "com/Types.h"
#include "version/Version.h"

class CVersionInfo {
public:
    CVersionInfo();
    virtual ~CVersionInfo();
    virtual void Reset();

    bool LoadFromFile(const std::string &path);
    // module: any address inside a loaded binary; null is the running program.
    bool LoadFromModule(const void *module = nullptr);
    bool LoadFromClsid(REFCLSID clsid);

    static std::string GetModulePath(const void *module = nullptr);
    // The module's folder with its trailing "/".
    static std::string GetModuleDirectory(const void *module = nullptr);

    std::string GetFileVersion() const { return m_strings[kFileVersion]; }
    std::string GetLegalCopyright() const { return m_strings[kLegalCopyright]; }
    std::string GetProductName() const { return m_strings[kProductName]; }
    std::string GetProductVersion() const { return m_strings[kProductVersion]; }
    std::string GetPrivateBuild() const { return m_strings[kPrivateBuild]; }
    // Any of the twelve strings by its name ("CompanyName", ...); "" for another name.
    std::string GetString(const std::string &name) const;
    const VS_FIXEDFILEINFO &GetFixedFileInfo() const { return m_fixed; }

    // The first entry of `table` with `language`, else (primary) the first whose
    // primary language matches; the whole entry goes to *found.
    static bool FindTranslation(const DWORD *table, UINT bytes, WORD language, DWORD *found,
                                bool primary);
    // Entries are language (low word) and code page (high word).
    static DWORD ChooseTranslation(const DWORD *table, UINT bytes, WORD userLanguage);

private:
    enum StringIndex {
        kCompanyName,
        kFileDescription,
        kFileVersion,
        kInternalName,
        kLegalCopyright,
        kOriginalFileName,
        kProductName,
        kProductVersion,
        kComments,
        kLegalTrademarks,
        kPrivateBuild,
        kSpecialBuild,
        kStringCount
    };

    VS_FIXEDFILEINFO m_fixed{};
    std::string m_strings[kStringCount];
};
