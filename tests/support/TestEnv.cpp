/*
 * A function-local static Isolation is built before main, the first time isolation() is called. It
 * makes a private temporary folder, points the program's environment variables and the working
 * directory into it, and removes it at exit unless TELVANE_KEEP_TEST_DIR is set. Children inherit
 * those variables. The run helpers start programs through the process library and turn a run that
 * had to be stopped into a test failure. The file helpers read and write whole files;
 * readFileOnceItHolds polls until text shows up.
 */
#include "TestEnv.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "process/Process.h"
#include "process/Run.h"

namespace fs = std::filesystem;

namespace telvane::test {
namespace {

struct Isolation {
    std::string dir;
    std::string originalCwd;

    Isolation()
    {
        std::string base = fs::temp_directory_path().string() + "/telvane-test-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, which is why base is used only after it succeeds.
        if (!mkdtemp(base.data()))
            throw std::runtime_error("cannot create the test folder");
        dir = base;
        fs::create_directories(dir + "/work");
        fs::create_directories(dir + "/config");
        // Temporary files of the children (the office's lu*.tmp folders) go with the test.
        fs::create_directories(dir + "/tmp");
        // The variables are overwritten, not kept, so nothing outside the folder leaks in.
        setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
        setenv("TELVANE_REGISTRY", (dir + "/registry.db").c_str(), 1);
        setenv("TELVANE_RUNTIME_DIR", (dir + "/run").c_str(), 1);
        setenv("TELVANE_IRDA_DIR", (dir + "/irda").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        setenv("TELVANE_NO_DEVICE_SCAN", "1", 1);
        // TZ is only set when absent, so an explicitly chosen zone still applies.
        if (!std::getenv("TZ"))
            setenv("TZ", "UTC", 1);
        originalCwd = fs::current_path().string();
        fs::current_path(dir + "/work");
    }
    ~Isolation()
    {
        // A kept folder also leaves the working directory where it is.
        if (std::getenv("TELVANE_KEEP_TEST_DIR"))
            return;
        std::error_code ec;
        // The error_code overloads keep the destructor from throwing during exit.
        fs::current_path(originalCwd, ec);
        fs::remove_all(dir, ec);
    }
};

Isolation &isolation()
{
    static Isolation iso;
    return iso;
}

// Set up before main so every test, and every child it starts, is isolated.
[[maybe_unused]] const bool isolated = (isolation(), true);

} // namespace

const std::string &testDir()
{
    return isolation().dir;
}

std::string binDir()
{
    const char *d = std::getenv("TELVANE_BIN_DIR");
    if (d && *d)
        return d;
    return TELVANE_BIN_DIR_DEFAULT;
}

std::string sourceDir()
{
    const char *d = std::getenv("TELVANE_SOURCE_DIR");
    return d && *d ? d : TELVANE_SOURCE_DIR_DEFAULT;
}

// The child leaves through _exit so it does not run exit handlers, such as the Isolation
// destructor that would remove the test folder.
int runAsAnotherUser(const std::function<int()> &fn)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Groups and gid are dropped before uid, because once uid is 65534 the process may no
        // longer change them. A failure exits with 100.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(100);
        ::_exit(fn());
    }
    int status = 0;
    pid_t got;
    // waitpid is retried when a signal interrupts it.
    do
        got = ::waitpid(pid, &status, 0);
    while (got < 0 && errno == EINTR);
    // A signal death or a code of 100 or more, including the setup failure, gives -1. So fn must
    // return 0-99.
    if (got != pid || !WIFEXITED(status) || WEXITSTATUS(status) >= 100)
        return -1;
    return WEXITSTATUS(status);
}

std::string makeTempDir(const std::string &name)
{
    // Anything left at that path is deleted first, so the folder is always empty.
    std::string p = testDir() + "/" + name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

namespace {

// A run that did not end by itself fails the test that started it, naming what blocked.
void reportBlocked(const process::Command &command, const process::RunResult &run,
                   std::chrono::milliseconds limit)
{
    if (run.timedOut)
        ADD_FAILURE() << process::describeFailure(command, run, limit);
}

} // namespace

int runProgram(const std::vector<std::string> &argv, std::chrono::milliseconds limit)
{
    const process::Command command(argv);
    process::Child child = command.start();
    if (!child)
        return -1;
    // With no end within the limit, -1 is returned, and a failure is added only if the child is
    // still running.
    auto end = child.wait(limit);
    if (!end) {
        if (child.running())
            ADD_FAILURE() << process::describeFailure(command, {.timedOut = true}, limit);
        return -1;
    }
    return end->codeOrMinusOne();
}

int runProgram(const std::vector<std::string> &argv, std::string *out, std::string *err,
               std::chrono::milliseconds limit)
{
    // Runs with empty stdin, so a run that times out is also reported as a failure here.
    ProgramRun run = runCaptured(argv, "", limit);
    if (out)
        *out = std::move(run.out);
    if (err)
        *err = std::move(run.err);
    return run.status;
}

ProgramRun runCaptured(const std::vector<std::string> &argv, const std::string &input,
                       std::chrono::milliseconds limit)
{
    const process::Command command(argv);
    process::RunResult result = process::runCaptured(command, input, limit);
    reportBlocked(command, result, limit);
    return {result.code(), std::move(result.out), std::move(result.err)};
}

bool registerBinary(const std::string &fileName)
{
    // A bare name is looked for in binDir().
    std::string path =
        fileName.find('/') == std::string::npos ? binDir() + "/" + fileName : fileName;
    // A path ending in ".so" is registered through regsvr. Anything else is run with -RegServer.
    // Success is exit status 0.
    bool isLibrary = path.size() > 3 && path.compare(path.size() - 3, 3, ".so") == 0;
    if (isLibrary)
        return runProgram({binDir() + "/regsvr", path}) == 0;
    return runProgram({path, "-RegServer"}) == 0;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string readFileOnceItHolds(const std::string &path, const std::string &needle,
                                std::size_t from, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The file is reread every 10 ms. The deadline is checked after reading, so the caller
        // always gets the latest text.
        std::string text = readFile(path);
        if ((text.size() >= from && text.find(needle, from) != std::string::npos) ||
            std::chrono::steady_clock::now() >= deadline)
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void writeFile(const std::string &path, const std::string &bytes)
{
    // An existing file is truncated and replaced.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace telvane::test
