#pragma once
// The user texts of the reader's result codes.

#include <string>

#include "com/HResult.h"

std::string MeasNameResultText(HRESULT hr);
