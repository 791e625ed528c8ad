// telvane-bootloader-sim: serves a simulated target boot loader on a new COM port
// until SIGINT, SIGTERM or SIGHUP.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BootLoaderSim.h"
#include "SimProgram.h"
#include "version/ProgramInfo.h"

namespace {

// Shared by usage() and answerInfoRequest, so the help text and the message for bad arguments
// never differ.
const char kUsage[] =
    "usage: telvane-bootloader-sim [--com N] [--id 14-HEX-DIGITS] [--image-out FILE]\n"
    "         [--version TEXT] [--wrong-id] [--erase-error] [--program-error PAGE]\n"
    "         [--no-echo CODE] [--delay MS]\n"
    "       telvane-bootloader-sim --help | --version\n"
    "  --version TEXT is the target's version; --version alone the program's\n";

void usage()
{
    std::fputs(kUsage, stderr);
}

// --help anywhere; --version as the last argument, where it takes no text.
telvane::version::InfoRequest infoRequest(int argc, char **argv)
{
    using telvane::version::InfoRequest;
    // This loop runs before the --version check, so "--version --help" prints help.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0)
            return InfoRequest::Help;
    // "--version VER.2.00" ends in text, not the flag, so it gives None and main sets the target's
    // version instead.
    if (argc > 1 && std::strcmp(argv[argc - 1], "--version") == 0)
        return InfoRequest::Version;
    return InfoRequest::None;
}

// Each pair of characters becomes one byte: "0011223344AABB" gives {0x00, 0x11, ..., 0xBB}. A
// string that is not 14 characters long, or a pair with a non-hex character, gives false.
bool parseId(const char *text, std::array<std::uint8_t, 7> &id)
{
    if (std::strlen(text) != 14)
        return false;
    for (int i = 0; i < 7; ++i) {
        char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        char *end;
        long v = std::strtol(pair, &end, 16);
        if (*end)
            return false;
        id[i] = static_cast<std::uint8_t>(v);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (telvane::version::answerInfoRequest(infoRequest(argc, argv), "telvane-bootloader-sim",
                                            kUsage))
        return 0;
    telvane::sim::BootLoaderConfig cfg;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the option's value; a trailing option with no value ends the program with
        // status 2, like other bad arguments.
        auto next = [&]() -> const char * {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        // atoi turns a non-number into 0, which the config takes as the first free port.
        if (a == "--com")
            cfg.comNumber = static_cast<unsigned>(std::atoi(next()));
        else if (a == "--id") {
            if (!parseId(next(), cfg.idCode)) {
                usage();
                return 2;
            }
        } else if (a == "--image-out")
            cfg.imageOut = next();
        else if (a == "--version")
            cfg.version = next();
        else if (a == "--wrong-id")
            cfg.faults.wrongId = true;
        else if (a == "--erase-error")
            cfg.faults.eraseError = true;
        else if (a == "--program-error")
            cfg.faults.programErrorPage = std::atoi(next());
        else if (a == "--no-echo")
            cfg.faults.noEcho.insert(static_cast<std::uint8_t>(std::strtol(next(), nullptr, 16)));
        else if (a == "--delay")
            cfg.faults.replyDelayMs = std::atoi(next());
        else {
            // An unknown argument stops parsing before anything starts.
            usage();
            return 2;
        }
    }
    // Before the serving thread starts, so that it never takes a stop signal.
    telvane::sim::StopSignals stopSignals;
    telvane::sim::BootLoaderSim sim(cfg);
    // start() fails when the pseudo-terminal cannot be opened or entered as a COM port; nothing is
    // then served and the exit status is 1.
    if (!sim.start()) {
        std::fprintf(
            stderr,
            "telvane-bootloader-sim: cannot open a pseudo-terminal or enter it as a COM port\n");
        return 1;
    }
    // Prints one line, e.g. "COM7 /dev/pts/3". The flush is needed because stdout on a pipe is
    // block-buffered, and a reader waits for this line.
    std::printf("%s %s\n", sim.comName().c_str(), sim.devicePath().c_str());
    std::fflush(stdout);
    // Blocks until SIGINT, SIGTERM or SIGHUP; stop() then ends the serving thread and writes the
    // image file when one is set.
    stopSignals.wait();
    sim.stop();
    return 0;
}
