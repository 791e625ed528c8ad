#pragma once
// The installation's data folder, which stands in for the platform's program-files folder:
// $TELVANE_PROGRAM_FILES, else the registry value ProgramFilesDir under
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion, else the installation's share folder, found
// from the library's own folder (<prefix>/lib/telvane -> <prefix>/share).

#include <string>

std::string ProgramFilesFolder();

// <program files>/Varn/Common/TextStd.csv
std::string TextStdPath();
