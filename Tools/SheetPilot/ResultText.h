#pragma once
// The user texts of the spreadsheet component's result codes.

#include <string>

#include "com/HResult.h"

std::string SheetPilotResultText(HRESULT hr);
