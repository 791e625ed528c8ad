#pragma once
// UTF-8 to and from the office's UTF-16 strings.

#include <rtl/ustring.hxx>

#include <string>

namespace telvane::sheet {

inline std::string utf8(const rtl::OUString &text)
{
    return std::string(rtl::OUStringToOString(text, RTL_TEXTENCODING_UTF8).getStr());
}

inline rtl::OUString ustr(const std::string &text)
{
    return rtl::OStringToOUString(rtl::OString(text.c_str(), static_cast<sal_Int32>(text.size())),
                                  RTL_TEXTENCODING_UTF8);
}

} // namespace telvane::sheet
