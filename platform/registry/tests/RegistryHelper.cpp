// registry_helper write <subkey> <prefix> <count> <go-file>   HKCU\subkey\<prefix><i> = i
// registry_helper probe                                       creates HKCU\Probe
// registry_helper first <go-file> <name>                      after go: HKCU\First\<name> = 1
// registry_helper deltree <subkey>                            deletes HKCU\subkey
// registry_helper count <subkey>                              exits with its number of values
// registry_helper problem      prints why the store cannot be used, then calls on it twice
// The exit code is the first registry status that was not ERROR_SUCCESS (0 when none).
// (count: the number, when it can be read).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "registry/Registry.h"

namespace {

int status(LSTATUS r)
{
    return r > 255 ? 255 : int(r);
}

// Both writers start together once the test creates the go file.
void waitFor(const char *file)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (access(file, F_OK) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int write(const char *subKey, const std::string &prefix, int count, const char *goFile)
{
    CRegKey key;
    if (LSTATUS r = key.Create(HKEY_CURRENT_USER, subKey))
        return status(r);
    waitFor(goFile);
    for (int i = 0; i < count; ++i)
        if (LSTATUS r = key.SetDWORDValue((prefix + std::to_string(i)).c_str(), DWORD(i)))
            return status(r);
    return 0;
}

// Opens the store only once the go file exists, so that several of these meet a fresh store
// at the same moment.
int first(const char *goFile, const char *name)
{
    waitFor(goFile);
    CRegKey key;
    if (LSTATUS r = key.Create(HKEY_CURRENT_USER, "First"))
        return status(r);
    return status(key.SetDWORDValue(name, 1));
}

int run(int argc, char **argv)
{
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "write" && argc == 6)
        return write(argv[2], argv[3], std::atoi(argv[4]), argv[5]);
    if (command == "probe") {
        CRegKey key;
        if (LSTATUS r = key.Create(HKEY_CURRENT_USER, "Probe"))
            return status(r);
        return status(key.SetDWORDValue("Seen", 1));
    }
    if (command == "first" && argc == 4)
        return first(argv[2], argv[3]);
    if (command == "count" && argc == 3) {
        CRegKey key;
        if (LSTATUS r = key.Open(HKEY_CURRENT_USER, argv[2], KEY_READ))
            return status(r);
        DWORD values = 0;
        if (LSTATUS r = RegQueryInfoKey(key, nullptr, nullptr, &values, nullptr, nullptr))
            return status(r);
        return values > 253 ? 253 : int(values);
    }
    if (command == "problem") {
        std::printf("%s\n", telvane::registry::storeProblem().c_str());
        CRegKey key;
        LSTATUS first = key.Create(HKEY_CURRENT_USER, "Probe");
        LSTATUS second = RegDeleteTree(HKEY_CURRENT_USER, "Probe");
        return status(first ? first : second);
    }
    if (command == "deltree" && argc == 3)
        return status(RegDeleteTree(HKEY_CURRENT_USER, argv[2]));
    return 254;
}

} // namespace

int main(int argc, char **argv)
{
    const int code = run(argc, argv);
    // The program, not the store, tells its user why the store could not be used.
    if (const std::string problem = telvane::registry::storeProblem(); !problem.empty())
        std::fprintf(stderr, "registry_helper: %s\n", problem.c_str());
    return code;
}
