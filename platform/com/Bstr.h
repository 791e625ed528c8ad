#pragma once
// BSTR: UTF-16 text with a 4-byte byte-length prefix and a terminating NUL;
// embedded NULs are allowed. The "ANSI" code page here is UTF-8.

#include <string>
#include <string_view>

#include "com/Types.h"

BSTR SysAllocString(const OLECHAR *psz);
BSTR SysAllocStringLen(const OLECHAR *pch, UINT cch);
// Copies cb bytes (psz may be null: uninitialised, zero-filled here) into a BSTR of byte length cb.
BSTR SysAllocStringByteLen(const char *psz, UINT cb);
int SysReAllocString(BSTR *pbstr, const OLECHAR *psz);
int SysReAllocStringLen(BSTR *pbstr, const OLECHAR *pch, UINT cch);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

namespace telvane::com {

// Lossless for valid text; invalid sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view s);
std::string utf16ToUtf8(std::u16string_view s);

// A new BSTR holding the UTF-8 text converted (embedded NULs kept).
BSTR bstrFromUtf8(std::string_view s);
// The whole BSTR (SysStringLen characters) as UTF-8; a null BSTR is "".
std::string bstrToUtf8(BSTR b);
std::u16string_view bstrView(BSTR b);

// Owns one BSTR.
class Bstr {
public:
    Bstr() = default;
    Bstr(std::nullptr_t) {}
    explicit Bstr(std::u16string_view s);
    explicit Bstr(const char *utf8) : Bstr(std::string_view(utf8)) {}
    explicit Bstr(std::string_view utf8);
    explicit Bstr(const std::string &utf8) : Bstr(std::string_view(utf8)) {}
    Bstr(const Bstr &o);
    Bstr(Bstr &&o) noexcept : b_(o.b_) { o.b_ = nullptr; }
    Bstr &operator=(const Bstr &o);
    Bstr &operator=(Bstr &&o) noexcept;
    ~Bstr() { SysFreeString(b_); }

    // Takes ownership of an allocated BSTR.
    static Bstr adopt(BSTR b)
    {
        Bstr r;
        r.b_ = b;
        return r;
    }

    BSTR get() const { return b_; }
    operator BSTR() const { return b_; }
    // For [out] BSTR* parameters: frees what is held, returns the slot.
    BSTR *put();
    BSTR detach()
    {
        BSTR b = b_;
        b_ = nullptr;
        return b;
    }
    // A copy for an [out] parameter.
    BSTR copy() const;
    UINT length() const { return SysStringLen(b_); }
    bool empty() const { return length() == 0; }
    std::u16string_view view() const { return bstrView(b_); }
    std::string utf8() const { return bstrToUtf8(b_); }

private:
    BSTR b_ = nullptr;
};

} // namespace telvane::com
