#pragma once
// Value types by name, and value data as text: what `add /d` takes and what `query` shows.

#include <optional>
#include <string>
#include <string_view>

#include "com/Guid.h"
#include "registry/Registry.h"

namespace telvane::reg {

// "REG_SZ", "REG_DWORD", ... (any case) for the types a value can be added with.
std::optional<DWORD> typeFromName(std::string_view name);
// The name query shows; a type without one shows as its number.
std::string typeName(DWORD type);

// The bytes stored for `text` given to add /d: strings with their NUL, numbers decimal or
// 0x-hex, binary as hex digits, multi-strings separated by the two characters "\0".
// On bad data returns nothing and says why in `error`.
std::optional<std::string> dataFromText(DWORD type, std::string_view text, std::string &error);

// The data as query shows it: text, 0x-hex numbers, upper-case hex bytes, "a\0b" lists.
std::string dataToText(DWORD type, const std::string &bytes);

using telvane::com::hexDigit;

// Upper-case hex pairs, no separators.
std::string hexBytes(std::string_view bytes);

} // namespace telvane::reg
