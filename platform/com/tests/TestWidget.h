/*
 * Declares the CLSID, type library and AppID GUIDs of the test widget library and its two
 * interfaces, ITestWidget2 extending ITestWidget with LiveCount. Each interface carries a static
 * iid and a Base alias naming the interface it derives from.
 */
#pragma once
// Interfaces of the test component library (libcomtest_widget.so).

#include "com/Com.h"

inline constexpr CLSID CLSID_CoTestWidget =
    telvane::com::makeGuid("{3F6E2A10-7C4B-4D8E-9A21-5B0C7D9E1F01}");
inline constexpr GUID LIBID_TestWidget =
    telvane::com::makeGuid("{3F6E2A10-7C4B-4D8E-9A21-5B0C7D9E1F02}");
inline constexpr GUID APPID_TestWidget =
    telvane::com::makeGuid("{3F6E2A10-7C4B-4D8E-9A21-5B0C7D9E1F03}");

struct ITestWidget : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{3F6E2A10-7C4B-4D8E-9A21-5B0C7D9E1F10}");
    using Base = IUnknown;
    virtual HRESULT Add(LONG a, LONG b, LONG *sum) = 0;

protected:
    // Protected so that no caller can delete an object through an interface pointer; lifetime goes
    // through Release.
    ~ITestWidget() = default;
};

struct ITestWidget2 : ITestWidget {
    static constexpr IID iid = telvane::com::makeGuid("{3F6E2A10-7C4B-4D8E-9A21-5B0C7D9E1F11}");
    using Base = ITestWidget;
    // How many widgets of the library are alive.
    virtual HRESULT LiveCount(LONG *count) = 0;

protected:
    ~ITestWidget2() = default;
};
