#include "ResultText.h"

#include <cstdio>

std::string FileParserResultText(HRESULT hr)
{
    switch (static_cast<DWORD>(hr)) {
    case 0x00000000:
        return "No Errors Detected";
    case 0x00500B20:
        return "Suspicious Parsing operation, Check for bad ATS blocks.";
    case 0x80500B01:
        return "Cannot proceed, the system is uninitialized";
    case 0x80500B02:
        return "The selected Path File Name failed to open";
    case 0x80500B03:
        return "The parsing opertion failed";
    case 0x80500B04:
        return "The Header data is undefined on the selected file";
    case 0x80500B05:
        return "The Timer Tick for the selected log file is undefined.";
    case 0x80500B06:
        return "The Timer Tick is implicit and cannot be redefined";
    case 0x80500B07:
        return "Method is currently UnImplemented";
    case 0x80500B08:
        return "Error detected while writing to file";
    case 0x80500B09:
        return "Directory Path does not exist or write permission is denied";
    case 0x80500B0A:
        return "Cannot proceed.  The data is not parsed";
    case 0x80500B0B:
        return "Cannot proceed. File is either empty of valid data or the data is badly formatted";
    case 0x80500B0C:
        return "Cannot proceed. The File type is unsupported";
    case 0x80500B0D:
        return "Cannot proceed. Path File Name is blank";
    case 0x80500B0E:
        return "Cannot proceed. Path name contains illegal characters";
    case 0x80500B0F:
        return "Cannot proceed. File name contains illegal characters";
    case 0x80500B10:
        return "Cannot proceed. File name is blank";
    case 0x80500B11:
        return "Cannot proceed. The specified path is invalid";
    case 0x80500B12:
        return "An unspecified error occurred.";
    case 0x80500B13:
        return "The file could not be located. ";
    case 0x80500B14:
        return "The permitted number of open files was exceeded. ";
    case 0x80500B15:
        return "The file could not be accessed. ";
    case 0x80500B16:
        return "There was an attempt to use an invalid file handle. ";
    case 0x80500B17:
        return "All or part of the path is invalid. ";
    case 0x80500B18:
        return "The current working directory cannot be removed.";
    case 0x80500B19:
        return "There are no more directory entries. ";
    case 0x80500B1A:
        return "There was an error trying to set the file pointer. ";
    case 0x80500B1B:
        return "There was a hardware error. ";
    case 0x80500B1C:
        return "SHARE.EXE was not loaded, or a shared region was locked. ";
    case 0x80500B1D:
        return "There was an attempt to lock a region that was already locked. ";
    case 0x80500B1E:
        return "The disk is full. ";
    case 0x80500B1F:
        return "The end of file was reached.";
    default:
        break;
    }
    char text[40];
    std::snprintf(text, sizeof text, "Unanticipated  error: %08x", static_cast<unsigned>(hr));
    return text;
}
