#pragma once
// Every test process runs in a folder of its own: its own registry store, runtime
// directory, IrDA directory, temporary folder (TMPDIR) and working directory, removed when
// the process ends.
// Linking telvane_testsupport sets this up before main; children inherit it.

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace telvane::test {

// The private folder of this test process (also the working directory).
const std::string &testDir();
// Where the build put its binaries (TELVANE_BIN_DIR), and the source tree.
std::string binDir();
std::string sourceDir();
// A fresh empty subfolder of testDir().
std::string makeTempDir(const std::string &name);

// How long a program run by the helpers below may take. One that is still running then
// is killed, and the test fails with a line that names it and what it wrote on stderr.
inline constexpr std::chrono::milliseconds kProgramLimit = std::chrono::seconds(60);

// Runs a program to completion (no shell) and returns its exit status, or -1.
int runProgram(const std::vector<std::string> &argv,
               std::chrono::milliseconds limit = kProgramLimit);
// The same, with what it wrote on standard output and standard error (either may be null).
int runProgram(const std::vector<std::string> &argv, std::string *out, std::string *err,
               std::chrono::milliseconds limit = kProgramLimit);

// A program run to completion with `input` on its stdin (a pipe), its stdout and stderr kept.
struct ProgramRun {
    int status = -1; // exit status, or -1
    std::string out;
    std::string err;
};
ProgramRun runCaptured(const std::vector<std::string> &argv, const std::string &input = "",
                       std::chrono::milliseconds limit = kProgramLimit);

// Registers a built component library or server executable into this process's store.
bool registerBinary(const std::string &fileName);

std::string readFile(const std::string &path);
// The file's text once it holds `needle` at or after `from`, or what it holds when `limit` has
// passed. Log entries of other processes reach the file one way, a moment after their calls.
std::string readFileOnceItHolds(const std::string &path, const std::string &needle,
                                std::size_t from = 0,
                                std::chrono::milliseconds limit = std::chrono::seconds(10));
void writeFile(const std::string &path, const std::string &bytes);

// Runs `fn` in a forked child and returns what it returns (0-99), or -1 when the child
// could not run it. Run as root, the child first becomes the unprivileged user 65534, so
// that the permissions of files made by the test bind it.
int runAsAnotherUser(const std::function<int()> &fn);

// The process's umask set for a scope, and put back however the scope ends.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    mode_t m_old;
};

} // namespace telvane::test
