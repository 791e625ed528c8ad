/*
 * Finds a server executable's running processes by scanning /proc. A process counts when its exe
 * link names the canonical binary path and its environment holds this test's exact
 * TELVANE_RUNTIME_DIR entry. This keeps servers from other test runs out. waitForNoServer repeats
 * that scan every 50 ms until none is left or the limit passes. A zero limit returns false without
 * scanning.
 */
#include "ServerProcesses.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "TestEnv.h"

namespace telvane::test {

std::string serverPath(const std::string &exeName)
{
    return std::filesystem::canonical(binDir() + "/" + exeName).string();
}

std::vector<pid_t> serverPids(const std::string &exeName)
{
    std::vector<pid_t> pids;
    const std::string exe = serverPath(exeName);
    const std::string marker =
        std::string("TELVANE_RUNTIME_DIR=") + std::getenv("TELVANE_RUNTIME_DIR");
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        // Only all-digit entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code ec;
        // A process that has ended, or whose link cannot be read, is skipped.
        auto target = std::filesystem::read_symlink(entry.path() / "exe", ec);
        if (ec || target.string() != exe)
            continue;
        std::string env = readFile(entry.path().string() + "/environ");
        std::istringstream vars(env);
        // environ holds NUL-separated NAME=value entries, and only an exact match counts.
        for (std::string v; std::getline(vars, v, '\0');)
            if (v == marker)
                pids.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return pids;
}

bool waitForNoServer(const std::string &exeName, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (serverPids(exeName).empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace telvane::test
