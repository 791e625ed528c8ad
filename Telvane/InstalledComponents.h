#pragma once
// An installed program registers its components into the user's registry store at start,
// with the steps the build runs: Components.txt beside the executable lists them, one a
// line, "library <file>" (registered with `regsvr <file>`) or "server <file>" (registered
// with `<file> -RegServer`), files named from the executable's folder. Only those whose
// registration the store does not hold for their installed path are registered, so a second
// start changes nothing; a build folder has no list and keeps the build's registration.

#include <string>
#include <vector>

struct InstalledComponent {
    enum class Kind { Library, Server };
    Kind kind = Kind::Library;
    std::string path; // the installed file
};

// The entries of `programDir`/Components.txt; none when the list is missing. Lines that are
// empty or start with '#' are skipped, and so is a line of another kind. An entry that names
// a file outside `programDir` is left out, and its line added to `refused`.
std::vector<InstalledComponent> ReadComponentList(const std::string &programDir,
                                                  std::vector<std::string> *refused = nullptr);

// The files that the store's HKCR\CLSID entries name as InprocServer32 or LocalServer32.
std::vector<std::string> RegisteredServerFiles();

// Whether the store holds the registration of `file` whole: a class names it, and so does
// every key tied to its classes: their type library, their AppID keys (the AppID and the
// file's name), the interfaces of a proxy/stub class, and each class of the same type
// library or AppID that a file of the same name serves.
bool IsRegistered(const std::string &file);

// Registers every listed component that is not registered, and the help stand-in when it is
// missing. What failed or was refused, one line each, for the person starting the program;
// empty when all went well.
std::vector<std::string> RegisterInstalledComponents(const std::string &programDir);
