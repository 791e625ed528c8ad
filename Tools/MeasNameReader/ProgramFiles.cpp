#include "ProgramFiles.h"

#include <cstdlib>

#include "com/Module.h"
#include "registry/Registry.h"

#ifndef TELVANE_PROGRAM_FILES_FROM_LIBRARY
#define TELVANE_PROGRAM_FILES_FROM_LIBRARY "../../share"
#endif

namespace {

// Internal linkage: its address lies in the binary this code is linked into.
const char kHere = 0;

// The installation's share folder, seen from the folder of that binary.
std::string installedProgramFiles()
{
    std::string module = telvane::com::modulePathOf(&kHere);
    std::string::size_type slash = module.rfind('/');
    std::string folder = slash == std::string::npos ? "." : module.substr(0, slash);
    return folder + "/" TELVANE_PROGRAM_FILES_FROM_LIBRARY;
}

} // namespace

std::string ProgramFilesFolder()
{
    if (const char *env = std::getenv("TELVANE_PROGRAM_FILES"); env && *env)
        return env;
    CRegKey key;
    std::string folder;
    if (key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", KEY_READ) ==
            ERROR_SUCCESS &&
        key.QueryStringValue("ProgramFilesDir", folder) == ERROR_SUCCESS) {
        while (!folder.empty() && folder.back() == '\0')
            folder.pop_back();
        if (!folder.empty())
            return folder;
    }
    return installedProgramFiles();
}

std::string TextStdPath()
{
    return ProgramFilesFolder() + "/Varn/Common/TextStd.csv";
}
