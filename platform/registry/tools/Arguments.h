#pragma once
// The command line of telvane-reg: a verb, its positional arguments and its switches, in
// the syntax of the platform's reg command (switches after "/" or "-", any case).

#include <optional>
#include <string>
#include <vector>

namespace telvane::reg {

struct Arguments;
// What a verb does (Verbs.cpp): the exit status.
using VerbHandler = int (*)(const Arguments &);

struct Arguments {
    std::string verb;              // lower case: query, add, delete, export, import, password
    VerbHandler handler = nullptr; // the verb's, from the table of verbs
    std::vector<std::string> positional;
    std::optional<std::string> valueName; // /v NAME, or "" for /ve
    bool allValues = false;               // /va
    bool recurse = false;                 // /s
    std::optional<std::string> type;      // /t
    std::optional<std::string> data;      // /d
    bool force = false;                   // /f
    bool overwriteFile = false;           // /y
    bool help = false;                    // /? or --help
    bool version = false;                 // --version
};

// A help or version request anywhere wins over everything else.
// False with the reason in `error` for an unknown verb or switch, a switch the verb does
// not take, a switch given twice, a missing switch argument or a wrong number of arguments.
bool parseArguments(const std::vector<std::string> &args, Arguments &out, std::string &error);

extern const char *const kUsage;

} // namespace telvane::reg
