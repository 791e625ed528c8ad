#pragma once
// What a registry root holds, for tests that check which keys a program writes.

#include <set>
#include <string>

#include "registry/Registry.h"

namespace telvane::test {

// Every key under root as "path" and every value as "path|name=data" (a REG_SZ without
// its NUL).
std::set<std::string> registrySnapshot(HKEY root);

// The string value `name` (null: the default value) of HKEY_CLASSES_ROOT\key, or
// "<no key>" or "<no value>".
std::string classesValue(const std::string &key, const char *name = nullptr);
bool classesKeyExists(const std::string &key);

} // namespace telvane::test
