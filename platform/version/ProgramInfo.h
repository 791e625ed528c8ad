#pragma once
// What a command answers to the GNU switches people type on Linux: --help and --version,
// before it starts anything else.

#include <string>
#include <string_view>

namespace telvane::version {

enum class InfoRequest { None, Help, Version };

// --help or --version anywhere among the arguments; the first one found wins.
InfoRequest infoRequest(int argc, char **argv);

// "<name> <version>" from the running program's version block (its product version),
// or the name alone when the program has none.
std::string versionLine(std::string_view name);

// Prints usage or the version line on standard output for a request; false for None.
bool answerInfoRequest(InfoRequest request, std::string_view name, std::string_view usage);

} // namespace telvane::version
