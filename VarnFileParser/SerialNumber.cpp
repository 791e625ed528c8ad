/*
 * Converts the serial between its text and three words. Digits past the text's end count as 0.
 * "0A0B…" packs its first four digits as 0x0A0B, stored byte-swapped as 0x0B0A; unpacking swaps
 * back to "0A0B".
 */
#include "SerialNumber.h"

#include <cstdio>

#include "com/Guid.h"

std::array<USHORT, 3> PackSerialNumber(const std::string &text)
{
    std::array<USHORT, 3> words{};
    for (std::size_t i = 0; i < 3; ++i) {
        unsigned value = 0;
        for (std::size_t d = 4 * i; d < 4 * i + 4; ++d) {
            int h = d < text.size() ? telvane::com::hexDigit(text[d]) : -1;
            value = (value << 4) | unsigned(h < 0 ? 0 : h);
        }
        // The swap puts the first digit pair in the low byte.
        words[i] = static_cast<USHORT>(((value & 0xFF) << 8) | (value >> 8));
    }
    return words;
}

std::string UnpackSerialNumber(const std::array<USHORT, 3> &words)
{
    std::string text;
    for (USHORT w : words) {
        char digits[5];
        std::snprintf(digits, sizeof digits, "%04X", unsigned(((w & 0xFF) << 8) | (w >> 8)));
        text += digits;
    }
    return text;
}
