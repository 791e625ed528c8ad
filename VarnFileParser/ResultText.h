#pragma once
// The user texts of the parser's result codes.

#include <string>

#include "com/HResult.h"

std::string FileParserResultText(HRESULT hr);
