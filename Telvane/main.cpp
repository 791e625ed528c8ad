/*
 * Starts the program. A help or version request on the command line gets the usage text and ends
 * with status 0; any other arguments go to CTelvaneApp::Run, whose result is the exit status.
 */
#include "TelvaneApp.h"

#include "version/ProgramInfo.h"

namespace {

const char kUsage[] =
    "usage: Telvane [--help | --version]\n"
    "Opens the device utility's main dialog: finds the devices of a Modbus line on a\n"
    "serial or IrDA port, moves their files, views and exports their data logs.\n"
    "  --help                      this text\n"
    "  --version                   the program's version\n"
    "  -RegServer, /RegServer      register the help viewer with the components\n"
    "  -UnregServer, /UnregServer  remove that registration\n";

} // namespace

int main(int argc, char **argv)
{
    // Answered before any window or registration exists.
    if (telvane::version::answerInfoRequest(telvane::version::infoRequest(argc, argv), "Telvane",
                                            kUsage))
        return 0;
    CTelvaneApp app;
    return app.Run(argc, argv);
}
