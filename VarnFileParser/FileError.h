#pragma once
// Failed file operations as the platform's error numbers, and those as result codes.

#include <string>

#include "com/HResult.h"

// errno after a failed operation on `path`: ENOENT gives 2 when the folder exists and 3 when
// it does not; EACCES, EPERM, EISDIR 5; EMFILE 4; ENOSPC 112; anything else 1.
DWORD FileErrorFromErrno(int err, const std::string &path);

// The result code of a platform error number (0 gives S_OK).
HRESULT Win32ErrorToHResult(DWORD error);
// The same for a failure path, where no error number (0) must still read as a failure.
HRESULT FileFailureToHResult(DWORD error);
