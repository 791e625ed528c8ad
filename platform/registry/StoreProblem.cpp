// The texts that tell the user why the registry store cannot be used.
#include <string>

#include "registry/Store.h"

namespace telvane::registry::detail {
namespace {

// %w: what (a folder), %d: the detail.
const char *faultTemplate(StoreFault fault)
{
    // A fault that matches none of these cases leaves the switch and gets the empty template
    // below.
    switch (fault) {
    case StoreFault::NoPlace:
        return "no place for it is known (neither TELVANE_REGISTRY nor HOME is set)";
    case StoreFault::FolderNotMade:
        return "its folder %w cannot be made (%d)";
    case StoreFault::NotReached:
        return "it cannot be reached (%d)";
    case StoreFault::NotCreated:
        return "it cannot be created (%d)";
    case StoreFault::NotAFile:
        return "it is not a regular file";
    case StoreFault::Foreign:
        return "it belongs to another user (uid %d)";
    case StoreFault::Shared:
        return "other users may open it (mode %d; it must be 0600)";
    case StoreFault::NotAStore:
        return "it is not a registry store, or it is damaged";
    case StoreFault::DiskFull:
        return "the disk is full";
    case StoreFault::FolderReadOnly:
        return "its folder %w is read-only";
    case StoreFault::FileReadOnly:
        return "the file is read-only";
    case StoreFault::NotOpened:
        return "it cannot be opened (%d)";
    case StoreFault::Busy:
        return "another program kept it busy (locked for writing) too long";
    case StoreFault::NotWritten:
        return "it cannot be written";
    case StoreFault::NotRead:
        return "it cannot be read";
    case StoreFault::OutOfMemory:
        return "there is not enough memory";
    }
    return "";
}

} // namespace

// Copies the template and scans it left to right, replacing each %w with what and each %d with
// detail. Any other character after a % is replaced, together with that %, by a single %. A % that
// is the last character is kept. Example: "its folder %w cannot be made (%d)" with what "X" and
// detail "Y" gives "its folder X cannot be made (Y)".
std::string storeFaultText(StoreFault fault, const std::string &what, const std::string &detail)
{
    std::string text = faultTemplate(fault);
    for (std::size_t at = text.find('%'); at != std::string::npos && at + 1 < text.size();
         at = text.find('%', at)) {
        const char key = text[at + 1];
        const std::string &with = key == 'w' ? what : key == 'd' ? detail : std::string("%");
        text.replace(at, 2, with);
        // Moving past the inserted text means a % inside what or detail is copied as it is, not
        // read as another placeholder.
        at += with.size();
    }
    return text;
}

// With an empty path the sentence leaves out the location. With path "P" and why "W" it reads "The
// registry store P cannot be used: W."
std::string storeProblemText(const std::string &path, const std::string &why)
{
    if (path.empty())
        return "The registry store cannot be used: " + why + ".";
    return "The registry store " + path + " cannot be used: " + why + ".";
}

} // namespace telvane::registry::detail

// A problem already recorded by lastStoreProblem is returned first. Otherwise the status picks a
// fault. Any status not listed returns an empty string, so the caller gets no store-related
// explanation for it.
std::string telvane::registry::storeFailureText(LSTATUS status)
{
    using namespace detail;
    std::string problem = lastStoreProblem();
    if (!problem.empty())
        return problem;
    // Each case that does not return sets this before the call at the end.
    StoreFault fault{};
    switch (status) {
    case ERROR_DISK_FULL:
        fault = StoreFault::DiskFull;
        break;
    case ERROR_SHARING_VIOLATION:
        fault = StoreFault::Busy;
        break;
    case ERROR_REGISTRY_CORRUPT:
        fault = StoreFault::NotAStore;
        break;
    case ERROR_CANTWRITE:
        fault = StoreFault::NotWritten;
        break;
    case ERROR_CANTREAD:
        fault = StoreFault::NotRead;
        break;
    case ERROR_OUTOFMEMORY:
    case ERROR_NOT_ENOUGH_MEMORY:
        fault = StoreFault::OutOfMemory;
        break;
    default:
        return "";
    }
    // None of the faults chosen above has a %w or %d in its template, so no what or detail is
    // passed.
    return storeProblemText(storePathFromEnvironment(), storeFaultText(fault));
}
