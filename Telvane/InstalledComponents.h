#pragma once
// An installed program registers its components into the user's registry store at start,
// with the steps the build runs: Components.txt beside the executable lists them, one a
// line, "library <file>" (registered with `regsvr <file>`) or "server <file>" (registered
// with `<file> -RegServer`), files named from the executable's folder. Only those that no
// entry of the store names at their installed path are registered, so a second start
// changes nothing; a build folder has no list and keeps the build's registration.

#include <string>
#include <vector>

struct InstalledComponent {
    enum class Kind { Library, Server };
    Kind kind = Kind::Library;
    std::string path; // the installed file
};

// The entries of `programDir`/Components.txt; none when the list is missing. Lines that are
// empty or start with '#' are skipped, and so is a line of another kind.
std::vector<InstalledComponent> ReadComponentList(const std::string &programDir);

// The files that the store's HKCR\CLSID entries name as InprocServer32 or LocalServer32.
std::vector<std::string> RegisteredServerFiles();

// Registers every listed component that no entry names, and the help stand-in when it is
// missing. False when a registration failed; each failure is also told on stderr.
bool RegisterInstalledComponents(const std::string &programDir);
