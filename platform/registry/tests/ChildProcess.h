#pragma once
// Starts the registry helper as a second process with a changed environment.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace telvane::test {

// Variables mapped to nullopt are removed from the child's environment.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

pid_t startHelper(const std::vector<std::string> &args, const EnvChanges &env = {});
// The exit code, or -1 when the child did not exit normally.
int waitExit(pid_t pid);
int runHelper(const std::vector<std::string> &args, const EnvChanges &env = {});

} // namespace telvane::test
