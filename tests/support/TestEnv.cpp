#include "TestEnv.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <stdexcept>

extern char **environ;

namespace fs = std::filesystem;

namespace telvane::test {
namespace {

struct Isolation {
    std::string dir;
    std::string originalCwd;

    Isolation()
    {
        std::string base = fs::temp_directory_path().string() + "/telvane-test-XXXXXX";
        if (!mkdtemp(base.data()))
            throw std::runtime_error("cannot create the test folder");
        dir = base;
        fs::create_directories(dir + "/work");
        fs::create_directories(dir + "/config");
        setenv("TELVANE_REGISTRY", (dir + "/registry.db").c_str(), 1);
        setenv("TELVANE_RUNTIME_DIR", (dir + "/run").c_str(), 1);
        setenv("TELVANE_IRDA_DIR", (dir + "/irda").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        setenv("TELVANE_NO_DEVICE_SCAN", "1", 1);
        if (!std::getenv("TZ"))
            setenv("TZ", "UTC", 1);
        originalCwd = fs::current_path().string();
        fs::current_path(dir + "/work");
    }
    ~Isolation()
    {
        if (std::getenv("TELVANE_KEEP_TEST_DIR"))
            return;
        std::error_code ec;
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

int runAsAnotherUser(const std::function<int()> &fn)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(100);
        ::_exit(fn());
    }
    int status = 0;
    pid_t got;
    do
        got = ::waitpid(pid, &status, 0);
    while (got < 0 && errno == EINTR);
    if (got != pid || !WIFEXITED(status) || WEXITSTATUS(status) >= 100)
        return -1;
    return WEXITSTATUS(status);
}

std::string makeTempDir(const std::string &name)
{
    std::string p = testDir() + "/" + name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

int runProgram(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runProgram(const std::vector<std::string> &argv, std::string *out, std::string *err)
{
    ProgramRun run = runCaptured(argv);
    if (out)
        *out = std::move(run.out);
    if (err)
        *err = std::move(run.err);
    return run.status;
}

ProgramRun runCaptured(const std::vector<std::string> &argv, const std::string &input)
{
    ProgramRun run;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return run;
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The input is small and written first; a child that stops reading gets EPIPE, not us
    // a signal, since the write end closes before we read.
    if (spawned == 0) {
        signal(SIGPIPE, SIG_IGN);
        size_t done = 0;
        while (done < input.size()) {
            ssize_t n = write(in[1], input.data() + done, input.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
    }
    close(in[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (spawned == 0 && open > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

bool registerBinary(const std::string &fileName)
{
    std::string path =
        fileName.find('/') == std::string::npos ? binDir() + "/" + fileName : fileName;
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
        std::string text = readFile(path);
        if ((text.size() >= from && text.find(needle, from) != std::string::npos) ||
            std::chrono::steady_clock::now() >= deadline)
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace telvane::test
