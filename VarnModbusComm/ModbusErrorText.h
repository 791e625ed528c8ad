#pragma once
// The texts of the server's result codes.

#include <string>

#include "com/Types.h"

// The server's own text, or "Operation Failed - Error Code = %08x" for any other code.
std::string ModbusErrorText(HRESULT hr);
