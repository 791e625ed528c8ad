#pragma once
// What a registry root holds, for tests that check exactly which keys a program writes.

#include <set>
#include <string>

#include "registry/Registry.h"

namespace telvane::test {

// Every key under root as "path" and every value as "path|name=data" (a REG_SZ without
// its NUL).
std::set<std::string> registrySnapshot(HKEY root);

} // namespace telvane::test
