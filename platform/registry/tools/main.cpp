// telvane-reg: reads and writes the registry store from the command line.

#include <string>
#include <vector>

#include "registry/tools/Verbs.h"

int main(int argc, char **argv)
{
    return telvane::reg::runCommand(std::vector<std::string>(argv + 1, argv + argc));
}
