#pragma once
// The installation's data folder, which stands in for the platform's program-files folder:
// $TELVANE_PROGRAM_FILES, else the registry value ProgramFilesDir under
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion, else the install prefix's share folder.

#include <string>

std::string ProgramFilesFolder();

// <program files>/Varn/Common/TextStd.csv
std::string TextStdPath();
