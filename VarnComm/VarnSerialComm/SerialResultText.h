#pragma once
// The texts of the serial port's result codes.

#include "com/Types.h"

// The text of one of the serial port's codes, or null for any other code.
const char *SerialResultText(HRESULT hr);
