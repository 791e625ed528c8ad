/*
 * Maps the parser's result codes to the texts shown to users. kTexts pairs each code with its
 * text, S_OK and the suspicious-parse code included, so a success also has a text.
 * FileParserResultText passes the table to the shared resultText helper together with a fallback
 * for codes the table lacks.
 */
#include "ResultText.h"

#include "IVarnFileParser.h"
#include "com/ResultText.h"

namespace {

// One entry per code. A code added to IVarnFileParser.h without an entry here gets only the
// fallback text. The texts are shown as they stand, trailing spaces included.
constexpr telvane::com::ResultText kTexts[] = {
    {S_OK, "No Errors Detected"},
    {VFP_S_SUSPICIOUS, "Suspicious Parsing operation, Check for bad ATS blocks."},
    {VFP_E_UNINITIALIZED, "Cannot proceed, the system is uninitialized"},
    {VFP_E_OPEN, "The selected Path File Name failed to open"},
    {VFP_E_PARSE, "The parsing opertion failed"},
    {VFP_E_NO_HEADER, "The Header data is undefined on the selected file"},
    {VFP_E_NO_TICK_TIME, "The Timer Tick for the selected log file is undefined."},
    {VFP_E_TICK_TIME_IMPLICIT, "The Timer Tick is implicit and cannot be redefined"},
    {VFP_E_NOT_IMPLEMENTED, "Method is currently UnImplemented"},
    {VFP_E_WRITE, "Error detected while writing to file"},
    {VFP_E_DIRECTORY, "Directory Path does not exist or write permission is denied"},
    {VFP_E_NOT_PARSED, "Cannot proceed.  The data is not parsed"},
    {VFP_E_BAD_DATA,
     "Cannot proceed. File is either empty of valid data or the data is badly formatted"},
    {VFP_E_UNSUPPORTED, "Cannot proceed. The File type is unsupported"},
    {VFP_E_PATH_BLANK, "Cannot proceed. Path File Name is blank"},
    {VFP_E_PATH_CHARS, "Cannot proceed. Path name contains illegal characters"},
    {VFP_E_NAME_CHARS, "Cannot proceed. File name contains illegal characters"},
    {VFP_E_NAME_BLANK, "Cannot proceed. File name is blank"},
    {VFP_E_PATH_INVALID, "Cannot proceed. The specified path is invalid"},
    {VFP_E_FILE_GENERIC, "An unspecified error occurred."},
    {VFP_E_FILE_NOT_FOUND, "The file could not be located. "},
    {VFP_E_TOO_MANY_OPEN_FILES, "The permitted number of open files was exceeded. "},
    {VFP_E_ACCESS_DENIED, "The file could not be accessed. "},
    {VFP_E_INVALID_NAME, "There was an attempt to use an invalid file handle. "},
    {VFP_E_BAD_PATH, "All or part of the path is invalid. "},
    {VFP_E_CURRENT_DIRECTORY, "The current working directory cannot be removed."},
    {VFP_E_CANNOT_MAKE, "There are no more directory entries. "},
    {VFP_E_SEEK, "There was an error trying to set the file pointer. "},
    {VFP_E_HARDWARE, "There was a hardware error. "},
    {VFP_E_SHARING, "SHARE.EXE was not loaded, or a shared region was locked. "},
    {VFP_E_LOCK, "There was an attempt to lock a region that was already locked. "},
    {VFP_E_DISK_FULL, "The disk is full. "},
    {VFP_E_END_OF_FILE, "The end of file was reached."},
};

} // namespace

std::string FileParserResultText(HRESULT hr)
{
    // The third argument is the fallback text for codes not in kTexts. Its %08x is a printf
    // conversion that writes eight lower-case hex digits.
    return telvane::com::resultText(kTexts, hr, "Unanticipated  error: %08x");
}
