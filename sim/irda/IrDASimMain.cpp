// telvane-irda-sim: a simulated IrDA device in range until SIGINT or SIGTERM, with a
// line of simulated Modbus devices behind its IrCOMM service.
// Prints "READY IrDA <device id>" on stdout once it is published.

#include <charconv>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "IrDASimulator.h"
#include "SimProgram.h"
#include "version/ProgramInfo.h"

namespace {

// Passed to answerInfoRequest as well as printed by usage.
const char kUsage[] =
    "usage: telvane-irda-sim --config FILE [options]\n"
    "  --config FILE        the devices behind the link (the Modbus simulator's INI)\n"
    "  --device-id HEX      the IrDA device id, 8 hex digits (default 4B1D0001)\n"
    "  --nickname TEXT      the name discovery shows\n"
    "  --parameters HEX..   the IrCOMM \"Parameters\" bytes, e.g. \"00 01 04\"\n"
    "  --ias-type T         publish \"Parameters\" as octets (default), int or string\n"
    "  --silent             take requests, never answer\n"
    "  --close-link         close the link when a request arrives\n"
    "  --pieces N           send each reply in frames of N bytes\n"
    "  --link-log FILE      one line per link: 9-wire mode and the client's IAS attributes\n"
    "  --log FILE           request log, one line per frame\n"
    "  --save-dir DIR       keep files written by the master here\n"
    "                       (default $XDG_DATA_HOME/telvane/demo, ~/.local/share/telvane/demo)\n"
    "  --framing rtu|ascii  framing of the Modbus frames\n"
    "  --fault TEXT         a fault, as in the [faults] section (repeatable)\n"
    "  --no-register        leave the serial-port map alone (no \"IrDA\" in the port list)\n"
    "  --ready-file FILE    write the READY line into FILE as well\n"
    "  --help, --version    this text, the program's version\n";

// Reports the problem, if any, and the usage on stderr; 2 is the exit code for bad arguments, set
// apart from the 1 of a failed load or start.
int usage(const std::string &problem)
{
    if (!problem.empty())
        std::fprintf(stderr, "telvane-irda-sim: %s\n", problem.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

// Parses blank-separated hex bytes of one or two digits; text with no words gives an empty out and
// true, and a word like "100" or "0x1" fails.
bool parseHexBytes(const std::string &text, std::vector<std::uint8_t> &out)
{
    std::istringstream words(text);
    out.clear();
    for (std::string w; words >> w;) {
        unsigned v = 0;
        auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v, 16);
        if (ec != std::errc() || end != w.data() + w.size() || w.size() > 2)
            return false;
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace telvane::sim;
    // --help and --version are answered before any other argument is looked at.
    if (telvane::version::answerInfoRequest(telvane::version::infoRequest(argc, argv),
                                            "telvane-irda-sim", kUsage))
        return 0;
    std::vector<std::string> args(argv + 1, argv + argc);
    IrDASimConfig config;
    std::string configPath, readyFile, iasType = "octets", error;
    // Kept as option/value pairs so they can be applied once the INI is loaded.
    std::vector<std::string> lineOptions; // applied after the file
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // An option that needs a value but comes last falls through to the unknown-argument error.
        bool hasValue = i + 1 < args.size();
        if (a == "--config" && hasValue) {
            configPath = args[++i];
        } else if (a == "--device-id" && hasValue) {
            std::vector<std::uint8_t> id;
            std::string hex = args[++i];
            // Split into four two-digit words, so 4B1D0001 yields the bytes 4B 1D 00 01.
            if (hex.size() != 8 || !parseHexBytes(hex.substr(0, 2) + " " + hex.substr(2, 2) + " " +
                                                      hex.substr(4, 2) + " " + hex.substr(6, 2),
                                                  id))
                return usage("--device-id takes 8 hex digits");
            // Copies the four bytes into the front of deviceId.
            std::copy(id.begin(), id.end(), config.deviceId.begin());
        } else if (a == "--nickname" && hasValue) {
            config.nickname = args[++i];
        } else if (a == "--parameters" && hasValue) {
            if (!parseHexBytes(args[++i], config.parameters.bytes))
                return usage("--parameters takes hex bytes separated by blanks");
        } else if (a == "--ias-type" && hasValue) {
            iasType = args[++i];
            if (iasType != "octets" && iasType != "int" && iasType != "string")
                return usage("--ias-type is octets, int or string");
        } else if (a == "--silent") {
            config.silent = true;
        } else if (a == "--close-link") {
            config.closeLink = true;
        } else if (a == "--pieces" && hasValue) {
            std::uint32_t n = 0;
            const std::string &v = args[++i];
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            // Rejects trailing characters and 0, though a pieceSize of 0 is what sends replies
            // whole.
            if (ec != std::errc() || end != v.data() + v.size() || n == 0)
                return usage("--pieces takes a count of bytes above 0");
            config.pieceSize = n;
        } else if (a == "--link-log" && hasValue) {
            config.linkLogPath = args[++i];
        } else if ((a == "--log" || a == "--save-dir" || a == "--framing" || a == "--fault") &&
                   hasValue) {
            lineOptions.push_back(a);
            lineOptions.push_back(args[++i]);
        } else if (a == "--no-register") {
            lineOptions.push_back(a);
            // An empty value keeps the list in pairs.
            lineOptions.push_back("");
        } else if (a == "--ready-file" && hasValue) {
            readyFile = args[++i];
        } else {
            return usage("unknown argument '" + a + "'");
        }
    }
    // Checked after the loop so the options may come in any order.
    if (configPath.empty())
        return usage("--config is required");
    if (!loadSimConfig(configPath, config.line, error)) {
        std::fprintf(stderr, "telvane-irda-sim: %s\n", error.c_str());
        return 1;
    }
    // Line options after the file, so they override it.
    for (std::size_t i = 0; i < lineOptions.size(); i += 2) {
        // Every entry is an option followed by its value, so i + 1 is in range.
        const std::string &v = lineOptions[i + 1];
        if (lineOptions[i] == "--no-register") {
            config.line.line.registerPort = false;
        } else if (lineOptions[i] == "--log") {
            config.line.line.requestLogPath = v;
        } else if (lineOptions[i] == "--save-dir") {
            config.line.line.saveDir = v;
        } else if (lineOptions[i] == "--framing") {
            // Framing is checked here, not in the loop, so a bad value is reported only after the
            // INI loads.
            if (v != "rtu" && v != "ascii")
                return usage("--framing is rtu or ascii");
            config.line.line.framing = v == "rtu" ? Framing::Rtu : Framing::Ascii;
        } else {
            Fault f;
            // The fault text is parsed only to validate it; the text itself goes on the faults
            // list, after any faults from the INI.
            if (!parseFault(v, f, error))
                return usage(error);
            config.line.faults.push_back(v);
        }
    }
    // Octets keeps the --parameters bytes; int drops them for an integer value, and string
    // replaces them.
    if (iasType == "int") {
        config.parameters.type = telvane::irda::IAS_ATTRIB_INT;
        config.parameters.intValue = 4;
        config.parameters.bytes.clear();
    } else if (iasType == "string") {
        config.parameters.type = telvane::irda::IAS_ATTRIB_STR;
        config.parameters.bytes = {'9', 'W'};
    }

    // Filled in only when neither the INI nor --save-dir gave a directory.
    if (config.line.line.saveDir.empty())
        config.line.line.saveDir = defaultSaveDir();

    // wait below blocks until SIGINT or SIGTERM.
    StopSignals stopSignals;

    IrDASimulator sim(config);
    if (!sim.start(&error)) {
        std::fprintf(stderr, "telvane-irda-sim: %s\n", error.c_str());
        return 1;
    }
    // Only the first four bytes of the id are printed, as eight upper-case hex digits.
    char id[16];
    std::snprintf(id, sizeof id, "%02X%02X%02X%02X", config.deviceId[0], config.deviceId[1],
                  config.deviceId[2], config.deviceId[3]);
    // Announced only after start succeeds, so the line appears once the device is published.
    announceReady(std::string("READY IrDA ") + id + "\n", readyFile);
    stopSignals.wait();
    // stop unpublishes the device and removes the serial-port map entry that start added.
    sim.stop();
    return 0;
}
