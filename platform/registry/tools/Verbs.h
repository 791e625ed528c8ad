#pragma once
// The operations of telvane-reg over the registry calls: output on stdout, one-line
// errors on stderr, the exit status as the result (0 success, 1 failure).

#include <string>
#include <vector>

namespace telvane::reg {

struct Arguments;

int runCommand(const std::vector<std::string> &args);

// The verbs, as the table of verbs (Arguments.cpp) names them.
int runQuery(const Arguments &a);
int runAdd(const Arguments &a);
int runDelete(const Arguments &a);
int runExport(const Arguments &a);
int runImport(const Arguments &a);
int runPassword(const Arguments &a);

} // namespace telvane::reg
