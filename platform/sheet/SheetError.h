#pragma once
// A failure inside the object model; Invoke hands it to the caller as
// DISP_E_EXCEPTION with the code and description in EXCEPINFO.

#include <string>

#include "com/HResult.h"

namespace telvane::sheet {

struct SheetError {
    HRESULT hr;
    std::string description;
};

} // namespace telvane::sheet
