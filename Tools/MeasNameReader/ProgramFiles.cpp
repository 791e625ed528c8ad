#include "ProgramFiles.h"

#include <cstdlib>

#include "registry/Registry.h"

#ifndef TELVANE_DEFAULT_PROGRAM_FILES
#define TELVANE_DEFAULT_PROGRAM_FILES "/usr/local/share"
#endif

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
    return TELVANE_DEFAULT_PROGRAM_FILES;
}

std::string TextStdPath()
{
    return ProgramFilesFolder() + "/Varn/Common/TextStd.csv";
}
