#pragma once
// A server executable's processes as a test sees them: the ones started under this
// test's runtime folder, and the wait for the last of them to end.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace telvane::test {

// The canonical path of a server executable in binDir().
std::string serverPath(const std::string &exeName);
// That executable's processes whose TELVANE_RUNTIME_DIR is this test's.
std::vector<pid_t> serverPids(const std::string &exeName);
// Whether none of them is left within limit.
bool waitForNoServer(const std::string &exeName, std::chrono::milliseconds limit);

} // namespace telvane::test
