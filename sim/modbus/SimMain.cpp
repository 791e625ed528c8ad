// telvane-modbus-sim: serves a line of simulated Modbus devices until SIGINT or SIGTERM.
// Prints "READY <COMn or -> <device path>" on stdout once the line is up.

#include "ModbusSimulator.h"
#include "SimProgram.h"
#include "version/ProgramInfo.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// This text is printed on a bad argument and also passed to the handler that answers --help.
const char kUsage[] =
    "usage: telvane-modbus-sim --config FILE [options]\n"
    "  --config FILE      line and devices (INI, see README)\n"
    "  --com N            enter the line as COMN (default: the configuration's, else first free)\n"
    "  --tty PATH         serve this tty instead of a new pseudo-terminal\n"
    "  --peer PATH        with --tty: the path the master opens, entered into the map\n"
    "  --no-register      leave the serial-port map alone\n"
    "  --framing rtu|ascii, --baud N, --pace\n"
    "  --log FILE         request log, one line per frame\n"
    "  --save-dir DIR     keep files written by the master here\n"
    "                     (default $XDG_DATA_HOME/telvane/demo, ~/.local/share/telvane/demo)\n"
    "  --fault TEXT       a fault, as in the [faults] section (repeatable)\n"
    "  --ready-file FILE  write the READY line into FILE as well\n"
    "  --help, --version  this text, the program's version\n";

// Accepts only a non-empty string that is entirely decimal digits and fits in 32 bits. For
// example, "12x" fails because parsing stops at 'x', and signs and overflow fail too.
bool toUint(const std::string &text, std::uint32_t &out)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Returns 2, which main passes on as the exit status for bad arguments. An empty problem prints
// only the usage text.
int usage(const std::string &problem)
{
    if (!problem.empty())
        std::fprintf(stderr, "telvane-modbus-sim: %s\n", problem.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace telvane::sim;
    // --help and --version are answered before anything else and exit with 0.
    if (telvane::version::answerInfoRequest(telvane::version::infoRequest(argc, argv),
                                            "telvane-modbus-sim", kUsage))
        return 0;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string configPath, readyFile;
    // The first pass looks only for --config, because the file must load before the other options
    // override its values. If --config is given twice, the last one wins.
    for (std::size_t i = 0; i < args.size(); ++i)
        if (args[i] == "--config" && i + 1 < args.size())
            configPath = args[i + 1];
    if (configPath.empty())
        return usage(args.empty() ? "" : "--config is required");

    SimConfig config;
    std::string error;
    if (!loadSimConfig(configPath, config, error)) {
        std::fprintf(stderr, "telvane-modbus-sim: %s\n", error.c_str());
        return 1;
    }
    // Each option that takes a value consumes it through ++i. An option left without its value at
    // the end falls through to the last branch, e.g. a trailing "--baud" is reported as an unknown
    // argument.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        bool hasValue = i + 1 < args.size();
        std::uint32_t n = 0;
        if (a == "--config" && hasValue) {
            ++i;
        } else if (a == "--com" && hasValue) {
            // COM numbers may be 0 to 255.
            if (!toUint(args[++i], n) || n > 255)
                return usage("bad --com");
            config.line.comNumber = n;
        } else if (a == "--tty" && hasValue) {
            config.line.tty = args[++i];
        } else if (a == "--peer" && hasValue) {
            config.line.peer = args[++i];
        } else if (a == "--no-register") {
            config.line.registerPort = false;
        } else if (a == "--framing" && hasValue) {
            std::string f = args[++i];
            if (f != "rtu" && f != "ascii")
                return usage("--framing is rtu or ascii");
            config.line.framing = f == "rtu" ? Framing::Rtu : Framing::Ascii;
        } else if (a == "--baud" && hasValue) {
            // Baud rates below 50 are rejected.
            if (!toUint(args[++i], n) || n < 50)
                return usage("bad --baud");
            config.line.baud = n;
        } else if (a == "--pace") {
            config.line.pace = true;
        } else if (a == "--log" && hasValue) {
            config.line.requestLogPath = args[++i];
        } else if (a == "--save-dir" && hasValue) {
            config.line.saveDir = args[++i];
        } else if (a == "--fault" && hasValue) {
            Fault f;
            // The fault is parsed only to reject bad text early; config.faults keeps the text
            // itself.
            if (!parseFault(args[++i], f, error))
                return usage(error);
            config.faults.push_back(args[i]);
        } else if (a == "--ready-file" && hasValue) {
            readyFile = args[++i];
        } else {
            return usage("unknown argument '" + a + "'");
        }
    }

    // The default applies only when neither the configuration nor --save-dir named a folder, and
    // it may still come back empty.
    if (config.line.saveDir.empty())
        config.line.saveDir = defaultSaveDir();

    // StopSignals is built before the simulator starts, so threads started afterwards inherit the
    // blocked signals. SIGPIPE is ignored so that writing to a peer that is gone does not end the
    // process.
    StopSignals stopSignals;
    std::signal(SIGPIPE, SIG_IGN);

    ModbusSimulator sim(config);
    if (!sim.start(&error)) {
        std::fprintf(stderr, "telvane-modbus-sim: %s\n", error.c_str());
        return 1;
    }
    // "-" stands for a line with no COM name, which SimProcess turns back into an empty name.
    std::string com = sim.comName().empty() ? "-" : sim.comName();
    announceReady("READY " + com + " " + sim.devicePath() + "\n", readyFile);
    // Blocks until SIGINT, SIGTERM or SIGHUP arrives.
    stopSignals.wait();
    sim.stop();
    return 0;
}
