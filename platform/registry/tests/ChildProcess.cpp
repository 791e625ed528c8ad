/*
 * Starts registry_helper from binDir() with the given arguments, setting or removing the named
 * environment variables. It hands back the raw pid taken out of the Child, or -1 if the start
 * fails. waitExit wraps that pid again and waits up to kProgramLimit. If the child is still
 * running after that, it records a test failure. runHelper does both steps for a caller that only
 * wants the exit code.
 */
#include "registry/tests/ChildProcess.h"

#include <gtest/gtest.h>

#include "TestEnv.h"
#include "process/Process.h"

namespace telvane::test {

pid_t startHelper(const std::vector<std::string> &args, const EnvChanges &env)
{
    std::vector<std::string> argv{binDir() + "/registry_helper"};
    argv.insert(argv.end(), args.begin(), args.end());
    process::Command command(std::move(argv));
    for (const auto &[name, value] : env)
        if (value)
            command.setEnv(name, *value);
        else
            command.unsetEnv(name);
    process::Child child = command.start();
    return child ? child.release() : -1;
}

int waitExit(pid_t pid)
{
    if (pid < 0)
        return -1;
    process::Child child(pid);
    auto end = child.wait(kProgramLimit);
    if (!end && child.running())
        ADD_FAILURE() << "registry_helper (pid " << pid << ") did not end within "
                      << kProgramLimit.count() << " ms and was killed";
    return end ? end->codeOrMinusOne() : -1;
}

int runHelper(const std::vector<std::string> &args, const EnvChanges &env)
{
    return waitExit(startHelper(args, env));
}

} // namespace telvane::test
