#pragma once
// A component's texts for its result codes: one row per named code, looked up by
// GetHResult.
//
//   constexpr telvane::com::ResultText kTexts[] = {{FOO_E_OPEN, "Open failed"}, ...};
//   return telvane::com::resultText(kTexts, hr, "Undefined Failure: 0x%08x");

#include <span>
#include <string>

#include "com/Types.h"

namespace telvane::com {

struct ResultText {
    HRESULT code;
    const char *text;
};

// The row's text for hr, or null when the table has no row for it.
const char *findResultText(std::span<const ResultText> table, HRESULT hr);

// The row's text for hr, else otherFormat filled in with the code as one unsigned value.
std::string resultText(std::span<const ResultText> table, HRESULT hr, const char *otherFormat);

} // namespace telvane::com
