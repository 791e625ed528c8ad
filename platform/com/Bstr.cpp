/*
 * Implements BSTR storage, UTF-8/UTF-16 conversion and the Bstr owner on top of it. Every Sys*
 * allocation goes through allocBytes, which writes a 4-byte byte length in front of the text and
 * returns a pointer just past it; SysFreeString and the length queries step back to that header.
 * The converters take a plain widening or narrowing path when all units are ASCII and otherwise
 * decode sequence by sequence. Bstr holds one such allocation and copies it by byte length, so
 * embedded NULs and odd byte counts survive.
 */
#include "com/Bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Layout: [DWORD byte length][bytes][two NUL bytes]; the BSTR points at the bytes.
BSTR allocBytes(const void *data, UINT cb)
{
    // The block is cb plus 7 bytes (4 header, 3 trailing zeros), so this margin keeps the total
    // from wrapping.
    if (cb > std::numeric_limits<UINT>::max() - 8)
        return nullptr;
    // Three zero bytes follow the data, so even an odd cb leaves a whole zero OLECHAR after it;
    // with cb 3, the unit at bytes 4 and 5 is zero.
    auto *raw = static_cast<char *>(std::malloc(sizeof(DWORD) + cb + sizeof(OLECHAR) + 1));
    if (!raw)
        return nullptr;
    DWORD len = cb;
    std::memcpy(raw, &len, sizeof len);
    char *body = raw + sizeof(DWORD);
    // Null data gives a zero-filled body of the requested length.
    if (data)
        std::memcpy(body, data, cb);
    else
        std::memset(body, 0, cb);
    std::memset(body + cb, 0, sizeof(OLECHAR) + 1);
    return reinterpret_cast<BSTR>(body);
}

char *header(BSTR b)
{
    return reinterpret_cast<char *>(b) - sizeof(DWORD);
}

std::size_t wcsLen(const OLECHAR *s)
{
    std::size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

} // namespace

BSTR SysAllocString(const OLECHAR *psz)
{
    if (!psz)
        return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(wcsLen(psz)));
}

BSTR SysAllocStringLen(const OLECHAR *pch, UINT cch)
{
    // This guard keeps cch times two, plus allocBytes' margin, within UINT.
    if (cch > std::numeric_limits<UINT>::max() / 2 - 8)
        return nullptr;
    return allocBytes(pch, cch * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char *psz, UINT cb)
{
    return allocBytes(psz, cb);
}

int SysReAllocString(BSTR *pbstr, const OLECHAR *psz)
{
    if (!pbstr)
        return FALSE;
    BSTR n = SysAllocString(psz);
    // A null source is allowed and leaves *pbstr null after freeing the old string; a real
    // allocation failure keeps the old string.
    if (psz && !n)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = n;
    return TRUE;
}

int SysReAllocStringLen(BSTR *pbstr, const OLECHAR *pch, UINT cch)
{
    if (!pbstr)
        return FALSE;
    BSTR n = SysAllocStringLen(pch, cch);
    // A null pch still allocates a zero-filled string, so a null result here means only that
    // allocation failed, and the old string stays.
    if (!n)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = n;
    return TRUE;
}

void SysFreeString(BSTR bstr)
{
    if (bstr)
        std::free(header(bstr));
}

UINT SysStringByteLen(BSTR bstr)
{
    if (!bstr)
        return 0;
    DWORD len;
    // The prefix is copied out byte by byte, so no aligned DWORD read is needed.
    std::memcpy(&len, header(bstr), sizeof len);
    return len;
}

UINT SysStringLen(BSTR bstr)
{
    // An odd byte length rounds down; for example, 3 bytes count as 1 character.
    return SysStringByteLen(bstr) / sizeof(OLECHAR);
}

namespace telvane::com {

namespace {

// Log entries and paths are mostly ASCII: those are widened or narrowed unit by unit. The
// test looks at every unit without stopping early, which the compiler turns into vector code.
bool isAscii(std::string_view s)
{
    // Any byte with its top bit set leaves that bit in the OR, so the result is below 0x80 only if
    // every byte is ASCII.
    unsigned char any = 0;
    for (char c : s)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

bool isAscii(std::u16string_view s)
{
    char16_t any = 0;
    for (char16_t c : s)
        any |= c;
    return any < 0x80;
}

} // namespace

std::u16string utf8ToUtf16(std::string_view s)
{
    if (isAscii(s))
        return std::u16string(s.begin(), s.end());
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    // A continuation byte has the form 10xxxxxx; a check past the end fails, which handles
    // truncated input.
    auto cont = [&](std::size_t k) {
        return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
    };
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        std::size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0 && cont(i + 1)) {
            cp = (char32_t(c & 0x1F) << 6) | (s[i + 1] & 0x3F);
            n = 2;
            // Overlong forms decode to U+FFFD but still consume their bytes; for example, C0 80
            // gives 0, which is below 0x80.
            if (cp < 0x80)
                cp = 0xFFFD;
        } else if ((c & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
            cp = (char32_t(c & 0x0F) << 12) | (char32_t(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            n = 3;
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
                cp = 0xFFFD;
        } else if ((c & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            cp = (char32_t(c & 0x07) << 18) | (char32_t(s[i + 1] & 0x3F) << 12) |
                 (char32_t(s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
            n = 4;
            if (cp < 0x10000 || cp > 0x10FFFF)
                cp = 0xFFFD;
        } else {
            // A bad lead byte or a short sequence consumes one byte, so decoding resumes at the
            // very next byte.
            cp = 0xFFFD;
            n = 1;
        }
        i += n;
        // Code points above the BMP become a surrogate pair; U+1F600 minus 0x10000 is 0xF600,
        // giving D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view s)
{
    if (isAscii(s)) {
        std::string out(s.size(), '\0');
        for (std::size_t i = 0; i < s.size(); ++i)
            out[i] = static_cast<char>(s[i]);
        return out;
    }
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // Only a high surrogate directly followed by a low one combines; either surrogate on its
        // own becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

BSTR bstrFromUtf8(std::string_view s)
{
    // The ASCII path fills the freshly zeroed BSTR unit by unit; it uses the same length cap as
    // SysAllocStringLen so the cast to UINT cannot truncate.
    if (isAscii(s) && s.size() <= std::numeric_limits<UINT>::max() / 2 - 8) {
        BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(s.size()));
        if (b)
            for (std::size_t i = 0; i < s.size(); ++i)
                b[i] = static_cast<OLECHAR>(static_cast<unsigned char>(s[i]));
        return b;
    }
    std::u16string w = utf8ToUtf16(s);
    return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

std::u16string_view bstrView(BSTR b)
{
    // The view's length comes from the prefix, not a NUL scan, so embedded NULs stay inside it.
    return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view();
}

std::string bstrToUtf8(BSTR b)
{
    return utf16ToUtf8(bstrView(b));
}

Bstr::Bstr(std::u16string_view s) : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}

Bstr::Bstr(std::string_view utf8) : b_(bstrFromUtf8(utf8)) {}

Bstr::Bstr(const Bstr &o) : b_(o.copy()) {}

Bstr &Bstr::operator=(const Bstr &o)
{
    if (this != &o) {
        // The copy is made before the old string is freed.
        BSTR n = o.copy();
        SysFreeString(b_);
        b_ = n;
    }
    return *this;
}

Bstr &Bstr::operator=(Bstr &&o) noexcept
{
    if (this != &o) {
        SysFreeString(b_);
        b_ = o.b_;
        o.b_ = nullptr;
    }
    return *this;
}

BSTR *Bstr::put()
{
    SysFreeString(b_);
    b_ = nullptr;
    return &b_;
}

BSTR Bstr::copy() const
{
    // Copying by byte length rather than characters keeps an odd final byte and any embedded NULs.
    return b_ ? SysAllocStringByteLen(reinterpret_cast<const char *>(b_), SysStringByteLen(b_))
              : nullptr;
}

} // namespace telvane::com
