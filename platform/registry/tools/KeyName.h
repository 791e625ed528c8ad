#pragma once
// Key names as typed: HKLM, HKCU, HKCR or their long forms, then the path below.

#include <optional>
#include <string>
#include <string_view>

#include "registry/Registry.h"

namespace telvane::reg {

struct KeyName {
    HKEY root = nullptr;
    std::string subKey; // levels joined by one "\", no empty ones; "" is the root itself
    std::string full;   // long root name and subKey, as output and exports show it
};

std::optional<KeyName> parseKeyName(std::string_view text);

// The name of a subkey of `parent`.
KeyName childKey(const KeyName &parent, const std::string &name);

} // namespace telvane::reg
