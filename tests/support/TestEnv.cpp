#include "TestEnv.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

std::string makeTempDir(const std::string &name)
{
    std::string p = testDir() + "/" + name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

int runProgram(const std::vector<std::string> &argv)
{
    return runProgram(argv, nullptr, nullptr);
}

int runProgram(const std::vector<std::string> &argv, std::string *out, std::string *err)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // Each capture goes through a file of its own, read once the program has ended.
    static std::atomic<int> captures{0};
    const std::string base =
        testDir() + "/run-" + std::to_string(getpid()) + "-" + std::to_string(++captures);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out)
        posix_spawn_file_actions_addopen(&actions, 1, (base + ".out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err)
        posix_spawn_file_actions_addopen(&actions, 2, (base + ".err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return -1;
    if (out)
        *out = readFile(base + ".out");
    if (err)
        *err = readFile(base + ".err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
