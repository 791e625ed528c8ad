/*
 * Turns a telvane-reg command line into an `Arguments` record and picks the handler for its
 * operation. `--help`, `/?`, `-?` and `--version` are looked for among all the words first and end
 * parsing at once. Otherwise the first word names a verb from `kVerbs`, which fixes the switches
 * it accepts, how many plain arguments it needs and which handler runs it. Every later word is
 * either a known switch (`/x` or `-x`, any case) or a plain argument, so the two may come in any
 * order. A switch may appear once, and at most one of `/v`, `/ve` and `/va` may be given.
 */
#include "registry/tools/Arguments.h"

#include <cstring>

#include "registry/tools/Verbs.h"

namespace telvane::reg {

// The help text. Its per-operation switch lists match the `switches` masks in `kVerbs`.
const char *const kUsage = R"(Usage:
  telvane-reg --help | /?
  telvane-reg --version
  telvane-reg query KEY [/v NAME | /ve] [/s]
  telvane-reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
  telvane-reg delete KEY [/v NAME | /ve | /va] [/f]
  telvane-reg export KEY FILE [/y]
  telvane-reg import FILE
  telvane-reg password KEY NAME

  KEY     HKLM, HKCU or HKCR (or HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT),
          then the path below it with "\" between levels: "HKLM\Software\Varn\Telvane"
  /v      the value NAME          /ve  the default value          /va  every value of KEY
  /s      query KEY and every key below it
  /t      REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY
  /d      the data: text; a number (decimal, or 0x and hex digits); hex digit pairs
          for REG_BINARY; strings separated by \0 for REG_MULTI_SZ
  /f      overwrite or delete without asking
  /y      overwrite FILE without asking
  FILE    a "Windows Registry Editor Version 5.00" file, UTF-8

  Without /f (or /y) the command asks on a terminal and refuses when input is not one.
  password asks twice for the password without echo (or reads one line when input is
  not a terminal) and stores a salted Argon2id hash of it as REG_SZ NAME of KEY.

  The store is $TELVANE_REGISTRY, else $XDG_CONFIG_HOME/telvane/registry.db, else
  ~/.config/telvane/registry.db. Exit status 0 on success, 1 on any failure.
)";

namespace {

// Each switch is a distinct power of two, so one `unsigned` holds both a verb's allowed set and
// the set already seen.
enum Switch : unsigned {
    kV = 1,
    kVe = 2,
    kVa = 4,
    kS = 8,
    kT = 16,
    kD = 32,
    kF = 64,
    kY = 128,
};

struct Verb {
    const char *name;
    unsigned switches;
    // The bounds count the plain arguments after the verb, such as KEY and FILE.
    size_t minArgs;
    size_t maxArgs;
    VerbHandler handler;
};

// For example, `export` needs exactly two plain arguments and accepts only `/y`, while `import`
// and `password` accept no switches at all.
const Verb kVerbs[] = {
    {"query", kV | kVe | kS, 1, 1, runQuery},
    {"add", kV | kVe | kT | kD | kF, 1, 1, runAdd},
    {"delete", kV | kVe | kVa | kF, 1, 1, runDelete},
    {"export", kY, 2, 2, runExport},
    {"import", 0, 1, 1, runImport},
    {"password", 0, 2, 2, runPassword},
};

struct SwitchName {
    const char *name;
    Switch bit;
    bool takesArgument;
};

// Only `/v`, `/t` and `/d` consume the next word as their value.
const SwitchName kSwitches[] = {
    {"v", kV, true}, {"ve", kVe, false}, {"va", kVa, false}, {"s", kS, false},
    {"t", kT, true}, {"d", kD, true},    {"f", kF, false},   {"y", kY, false},
};

// Lowers ASCII letters only, whatever the locale, so that verbs and switch names match regardless
// of case.
std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// "/x" or "-x" naming a known switch; anything else (a path like /tmp/x.reg) is an argument.
const SwitchName *switchOf(const std::string &arg)
{
    // A lone "/" or "-" stays a plain argument. "/tmp/x.reg" gives the name "tmp/x.reg", which
    // matches no switch, so it stays a plain argument too.
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-'))
        return nullptr;
    std::string name = lower(arg.substr(1));
    for (const SwitchName &s : kSwitches)
        if (name == s.name)
            return &s;
    return nullptr;
}

bool isHelp(const std::string &arg)
{
    // Only these exact spellings count, so "/HELP" is not recognised as help.
    return arg == "/?" || arg == "-?" || arg == "--help";
}

} // namespace

bool parseArguments(const std::vector<std::string> &args, Arguments &out, std::string &error)
{
    // The record is reset first, so nothing from an earlier parse survives into this one.
    out = Arguments{};
    // Help is looked for among all the words before anything else, so it wins over `--version` and
    // over errors such as an unknown verb. The version is looked for next and likewise skips all
    // checks.
    for (const std::string &a : args)
        if (isHelp(a)) {
            out.help = true;
            return true;
        }
    for (const std::string &a : args)
        if (a == "--version") {
            out.version = true;
            return true;
        }
    if (args.empty()) {
        error = "no operation given";
        return false;
    }
    // The verb matches in any case ("QUERY" works), but error messages quote it as the user typed
    // it.
    out.verb = lower(args[0]);
    const Verb *verb = nullptr;
    for (const Verb &v : kVerbs)
        if (out.verb == v.name)
            verb = &v;
    if (!verb) {
        error = "unknown operation " + args[0];
        return false;
    }
    out.handler = verb->handler;
    unsigned seen = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        const SwitchName *s = switchOf(args[i]);
        if (!s) {
            out.positional.push_back(args[i]);
            continue;
        }
        // A known switch that this verb does not take is refused, for example `import x /f`.
        if (!(verb->switches & s->bit)) {
            error = out.verb + " does not take " + args[i];
            return false;
        }
        // Repeats are found by bit, so "/v" and "-V" count as the same switch.
        if (seen & s->bit) {
            error = args[i] + " is given twice";
            return false;
        }
        seen |= s->bit;
        std::string value;
        if (s->takesArgument) {
            if (i + 1 >= args.size()) {
                error = args[i] + " needs an argument";
                return false;
            }
            // The next word is taken as the value even when it looks like a switch: in "/d /f",
            // "/f" becomes the data.
            value = args[++i];
        }
        switch (s->bit) {
        case kV:
            out.valueName = value;
            break;
        case kVe:
            out.valueName = "";
            break;
        case kVa:
            out.allValues = true;
            break;
        case kS:
            out.recurse = true;
            break;
        case kT:
            out.type = value;
            break;
        case kD:
            out.data = value;
            break;
        case kF:
            out.force = true;
            break;
        case kY:
            out.overwriteFile = true;
            break;
        }
    }
    unsigned selectors = seen & (kV | kVe | kVa);
    // `x & (x-1)` is nonzero only when more than one bit is set. `/v` with `/ve` gives 3 & 2 = 2,
    // which is refused, while `/va` alone gives 4 & 3 = 0, which is accepted.
    if (selectors & (selectors - 1)) {
        error = "/v, /ve and /va exclude each other";
        return false;
    }
    // The count is checked only after all words are read, so switches and plain arguments may be
    // mixed. Every verb needs exactly 1 or 2 plain arguments, so the message wording follows
    // `minArgs`.
    if (out.positional.size() < verb->minArgs || out.positional.size() > verb->maxArgs) {
        error = out.verb + " takes " +
                (verb->minArgs == 1 ? std::string("one argument") : std::string("two arguments"));
        return false;
    }
    return true;
}

} // namespace telvane::reg
