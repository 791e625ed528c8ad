// Outside text through the COM runtime's parsers: GUID texts, UTF-8 and number
// texts in VARIANTs. Valid UTF-8 must survive the round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "com/Com.h"

// Fuzzer entry point: any input reaches a trap only when a round-trip rule is broken, otherwise it
// returns 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::u16string wide = telvane::com::utf8ToUtf16(text);
    std::string back = telvane::com::utf16ToUtf8(wide);
    // A second conversion of the result must give the same UTF-16, so the conversions agree with
    // each other.
    if (telvane::com::utf8ToUtf16(back) != wide)
        __builtin_trap();
    // Without a U+FFFD replacement character in the output, the input counts as valid UTF-8 and
    // must come back byte for byte.
    if (back.find("\xEF\xBF\xBD") == std::string::npos && back != text)
        __builtin_trap();

    CLSID clsid{};
    if (SUCCEEDED(CLSIDFromString(wide.c_str(), &clsid))) {
        // 39 holds a braced GUID text of 38 characters plus its terminator; StringFromGUID2
        // returns the count including the terminator.
        OLECHAR buf[39];
        if (StringFromGUID2(clsid, buf, 39) != 39)
            __builtin_trap();
        CLSID again{};
        if (CLSIDFromString(buf, &again) != S_OK || again != clsid)
            __builtin_trap();
    }

    // Every numeric type the text converts to must then convert back to text without failing.
    telvane::com::Variant v{std::string_view(text)};
    for (VARTYPE vt :
         {VT_I2, VT_I4, VT_UI1, VT_UI2, VT_UI4, VT_R4, VT_R8, VT_BOOL, VT_I8, VT_UI8}) {
        telvane::com::Variant out;
        if (SUCCEEDED(VariantChangeType(out.get(), v.get(), 0, vt))) {
            telvane::com::Variant asText;
            if (FAILED(VariantChangeType(asText.get(), out.get(), 0, VT_BSTR)))
                __builtin_trap();
        }
    }
    return 0;
}
