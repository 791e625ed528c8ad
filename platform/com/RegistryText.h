#pragma once
// Reading and writing text values of the registry store for the COM runtime.

#include <string>

#include "registry/Registry.h"

namespace telvane::com::detail {

// The text (REG_SZ or REG_EXPAND_SZ) value `name` (null: the default value) of
// root\subKey, without its terminating NULs. False when the key or value is
// missing or not text.
bool queryText(HKEY root, const std::string &subKey, const char *name, std::string &out);

// Whether root\subKey exists.
bool keyExists(HKEY root, const std::string &subKey);

} // namespace telvane::com::detail
