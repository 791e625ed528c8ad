#include "registry/tests/ChildProcess.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "TestEnv.h"

extern char **environ;

namespace telvane::test {

pid_t startHelper(const std::vector<std::string> &args, const EnvChanges &env)
{
    std::vector<std::string> argv{binDir() + "/registry_helper"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        if (!env.count(entry.substr(0, entry.find('='))))
            envp.push_back(entry);
    }
    for (const auto &[name, value] : env)
        if (value)
            envp.push_back(name + "=" + *value);
    std::vector<char *> a, e;
    for (auto &s : argv)
        a.push_back(s.data());
    a.push_back(nullptr);
    for (auto &s : envp)
        e.push_back(s.data());
    e.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), e.data()) != 0)
        return -1;
    return pid;
}

int waitExit(pid_t pid)
{
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runHelper(const std::vector<std::string> &args, const EnvChanges &env)
{
    return waitExit(startHelper(args, env));
}

} // namespace telvane::test
