/*
 * Maps an HRESULT to text by a linear search of the caller's table, where the first match wins;
 * codes not in the table are formatted with otherFormat, given the code as unsigned and cut to 127
 * characters.
 */
#include "com/ResultText.h"

#include <cstdio>

namespace telvane::com {

const char *findResultText(std::span<const ResultText> table, HRESULT hr)
{
    for (const ResultText &row : table)
        if (row.code == hr)
            return row.text;
    return nullptr;
}

std::string resultText(std::span<const ResultText> table, HRESULT hr, const char *otherFormat)
{
    if (const char *text = findResultText(table, hr))
        return text;
    char text[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, otherFormat, static_cast<unsigned>(hr));
#pragma GCC diagnostic pop
    return text;
}

} // namespace telvane::com
