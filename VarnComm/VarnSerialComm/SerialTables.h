/*
 * Maps each serial setting's enumeration value, used as an index, to its line value or display
 * text. The index is bounds-checked, so an out-of-range value yields the empty text or the default
 * baud rate.
 */
#pragma once
// The value tables of the serial settings, indexed by enumeration value.

#include <string>

#include "ISerialPort.h"

namespace serial_tables {

// Fourteen rates in enumeration order; kBaudTexts lists the same rates as strings at the same
// indices.
constexpr ULONG kBaudRates[] = {110,   300,   600,   1200,  2400,  4800,   9600,
                                14400, 19200, 38400, 56000, 57600, 115200, 256000};
constexpr int kBaudCount = sizeof(kBaudRates) / sizeof(kBaudRates[0]);
constexpr ULONG kDefaultBaudRate = 19200;

inline const char *const kBaudTexts[] = {"110",   "300",   "600",    "1200",  "2400",
                                         "4800",  "9600",  "14400",  "19200", "38400",
                                         "56000", "57600", "115200", "256000"};
inline const char *const kDataBitsTexts[] = {"7", "8"};
inline const char *const kStopBitsTexts[] = {"1", "2"};
inline const char *const kParityTexts[] = {"None", "Odd", "Even", "Mark", "Space"};
inline const char *const kFlowTexts[] = {"No Flow", "Hardware", "Xon/Xof"};
inline const char *const kRtsTexts[] = {"RTS Disabled", "RTS Enable", "RTS Handshake",
                                        "RTS Toggle"};
inline const char *const kDtrTexts[] = {"DTR Disabled", "DTR Enable", "DTR Handshake"};

constexpr BYTE kByteSizes[] = {7, 8};
constexpr BYTE kStopBits[] = {0 /* ONESTOPBIT */, 2 /* TWOSTOPBITS */};

// N is deduced from the array, so the check follows the table's length; negative indices are
// rejected too.
template <class T, int N> constexpr bool inRange(int i, const T (&)[N])
{
    return i >= 0 && i < N;
}

// The table's entry, or the empty text outside it.
template <int N> const char *textOf(const char *const (&table)[N], int i)
{
    return inRange(i, table) ? table[i] : "";
}

inline ULONG baudRateOf(int e)
{
    // For example, index 8 gives 19200, while 14 or -1 fall outside the 14 entries and also give
    // 19200.
    return inRange(e, kBaudRates) ? kBaudRates[e] : kDefaultBaudRate;
}

} // namespace serial_tables
