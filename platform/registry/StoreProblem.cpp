// The texts that tell the user why the registry store cannot be used.
#include <array>
#include <string>

#include "registry/Store.h"

namespace telvane::registry::detail {
namespace {

// %w: what (a folder), %d: the detail; in StoreFault's order.
constexpr std::array<const char *, 12> kFaultTexts = {
    "no place for it is known (neither TELVANE_REGISTRY nor HOME is set)",
    "its folder %w cannot be made (%d)",
    "it cannot be reached (%d)",
    "it cannot be created (%d)",
    "it is not a regular file",
    "it belongs to another user (uid %d)",
    "other users may open it (mode %d; it must be 0600)",
    "it is not a registry store, or it is damaged",
    "the disk is full",
    "its folder %w is read-only",
    "the file is read-only",
    "it cannot be opened (%d)",
};

} // namespace

std::string storeFaultText(StoreFault fault, const std::string &what, const std::string &detail)
{
    const auto index = static_cast<std::size_t>(fault);
    std::string text = index < kFaultTexts.size() ? kFaultTexts[index] : "";
    for (std::size_t at = text.find('%'); at != std::string::npos && at + 1 < text.size();
         at = text.find('%', at)) {
        const char key = text[at + 1];
        const std::string &with = key == 'w' ? what : key == 'd' ? detail : std::string("%");
        text.replace(at, 2, with);
        at += with.size();
    }
    return text;
}

std::string storeProblemText(const std::string &path, const std::string &why)
{
    if (path.empty())
        return "The registry store cannot be used: " + why + ".";
    return "The registry store " + path + " cannot be used: " + why + ".";
}

} // namespace telvane::registry::detail
