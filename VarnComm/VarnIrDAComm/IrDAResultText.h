#pragma once
// The texts of the IrDA port's result codes.

#include <string>

#include "com/Types.h"

// The text of any code: the port's own, or the general text with the code.
std::string IrDAResultText(HRESULT hr);
