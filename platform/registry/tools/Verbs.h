#pragma once
// The operations of telvane-reg over the registry calls: output on stdout, one-line
// errors on stderr, the exit status as the result (0 success, 1 failure).

#include <string>
#include <vector>

namespace telvane::reg {

int runCommand(const std::vector<std::string> &args);

} // namespace telvane::reg
