// telvane-demo-settings COMN: Telvane's port setting for the demo line (see DemoSettings.h).
// Exit status: 0 written or kept, 1 when the store cannot be written, 2 for bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DemoSettings.h"
#include "version/ProgramInfo.h"

namespace {

const char kUsage[] = "usage: telvane-demo-settings COMN\n"
                      "Sets Telvane's port to COMN for the demo line; settings the user saved\n"
                      "before are kept.\n"
                      "  --help, --version  this text, the program's version\n";

} // namespace

int main(int argc, char **argv)
{
    if (telvane::version::answerInfoRequest(telvane::version::infoRequest(argc, argv),
                                            "telvane-demo-settings", kUsage))
        return 0;
    // Any argument count other than one leaves an empty string, which the check below rejects.
    const char *arg = argc == 2 ? argv[1] : "";
    // Accepts both "COM5" and "5".
    if (std::strncmp(arg, "COM", 3) == 0)
        arg += 3;
    char *end = nullptr;
    unsigned long port = std::strtoul(arg, &end, 10);
    // Rejects empty text, trailing characters, 0 and ports above 254. Example: "COM7x" stops
    // strtoul at 'x', so the exit status is 2.
    if (!*arg || *end || port == 0 || port > 254) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    switch (telvane::sim::presetTelvanePort(static_cast<DWORD>(port))) {
    case telvane::sim::DemoSettingsResult::Written:
        std::printf("Telvane set to COM%lu\n", port);
        return 0;
    case telvane::sim::DemoSettingsResult::Kept:
        std::printf("Telvane keeps its own settings\n");
        return 0;
    // Failed falls out of the switch to the shared error message and status 1.
    case telvane::sim::DemoSettingsResult::Failed:
        break;
    }
    std::fprintf(stderr, "cannot write Telvane's settings\n");
    return 1;
}
