// A store that cannot be used is named to the user: which file, and why.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestEnv.h"

using telvane::test::binDir;
using telvane::test::makeTempDir;
using telvane::test::readFile;
using telvane::test::runProgram;
using telvane::test::writeFile;

namespace {

// What the helper printed and wrote on standard error with the store at `path`.
struct Seen {
    int code = -1;
    std::string out, err;
};

// The helper run with `args` and the store at `path`.
Seen runHelper(const std::string &path, const std::vector<std::string> &args,
               bool unprivileged = false)
{
    std::vector<std::string> argv;
    // Root writes into read-only folders: the helper then runs without that power.
    if (unprivileged && geteuid() == 0)
        argv = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner",
                "--inh-caps=-all", "--"};
    argv.push_back(binDir() + "/registry_helper");
    argv.insert(argv.end(), args.begin(), args.end());
    const char *before = std::getenv("TELVANE_REGISTRY");
    const std::string saved = before ? before : "";
    setenv("TELVANE_REGISTRY", path.c_str(), 1);
    Seen seen;
    seen.code = runProgram(argv, &seen.out, &seen.err);
    setenv("TELVANE_REGISTRY", saved.c_str(), 1);
    return seen;
}

Seen probe(const std::string &path, bool unprivileged = false)
{
    return runHelper(path, {"problem"}, unprivileged);
}

// A store with something in it, of some size, that its programs have closed.
void makeStore(const std::string &path)
{
    ASSERT_EQ(probe(path).code, 0);
    for (const char *key : {"A", "B", "C"})
        ASSERT_EQ(runHelper(path, {"write", key, "value", "200", "/"}).code, 0);
}

std::size_t count(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Each kind of unusable store: the sentence names the file and the reason; the program
// says it once on standard error however many calls meet it; the file is left as it was.
TEST(RegistryStoreProblem, EachUnusableStoreIsNamedWithItsReasonOnce)
{
    struct Case {
        const char *name;
        // Makes the store in `dir`; returns its path and the reason expected.
        std::function<std::string(const std::string &dir, std::string &why)> make;
        bool unprivileged = false;
    };
    const Case cases[] = {
        {"garbage",
         [](const std::string &dir, std::string &why) {
             std::string path = dir + "/registry.db";
             std::string bytes;
             for (int i = 0; i < 5000; ++i)
                 bytes += char(i * 37 + 11);
             writeFile(path, bytes);
             chmod(path.c_str(), 0600);
             why = "it is not a registry store, or it is damaged";
             return path;
         }},
        {"truncated",
         [](const std::string &dir, std::string &why) {
             std::string path = dir + "/registry.db";
             makeStore(path);
             std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
             why = "it is not a registry store, or it is damaged";
             return path;
         }},
        {"in a read-only folder",
         [](const std::string &dir, std::string &why) {
             std::string path = dir + "/ro/registry.db";
             makeStore(path);
             chmod((dir + "/ro").c_str(), 0500);
             why = "its folder " + dir + "/ro is read-only";
             return path;
         },
         true},
        {"to be made in a read-only folder",
         [](const std::string &dir, std::string &why) {
             std::filesystem::create_directory(dir + "/ro");
             chmod((dir + "/ro").c_str(), 0500);
             why = "its folder " + dir + "/ro is read-only";
             return dir + "/ro/registry.db";
         },
         true},
        {"open to others",
         [](const std::string &dir, std::string &why) {
             std::string path = dir + "/registry.db";
             makeStore(path);
             chmod(path.c_str(), 0644);
             why = "other users may open it (mode 0644; it must be 0600)";
             return path;
         }},
        {"another user's",
         [](const std::string &dir, std::string &why) {
             std::string path = dir + "/registry.db";
             makeStore(path);
             // Only root can give a file away; anyone else meets one of root's.
             if (geteuid() == 0 && chown(path.c_str(), 65534, 65534) == 0) {
                 why = "it belongs to another user (uid 65534)";
                 return path;
             }
             why = "it belongs to another user (uid 0)";
             return std::string("/etc/passwd");
         }},
        {"below a file",
         [](const std::string &dir, std::string &why) {
             writeFile(dir + "/plain", "x");
             why = "its folder " + dir + "/plain/sub cannot be made (Not a directory)";
             return dir + "/plain/sub/registry.db";
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = makeTempDir("problem");
        std::string why;
        const std::string path = c.make(dir, why);
        const std::string before = readFile(path);
        Seen seen = probe(path, c.unprivileged);
        const std::string sentence = "The registry store " + path + " cannot be used: " + why + ".";
        EXPECT_EQ(seen.out, sentence + "\n");
        EXPECT_EQ(count(seen.err, sentence), 1u) << seen.err;
        EXPECT_EQ(seen.err.rfind("registry_helper: " + sentence, 0), 0u) << seen.err;
        EXPECT_NE(seen.code, 0);
        EXPECT_EQ(readFile(path), before) << "the file is left as it was";
        chmod((dir + "/ro").c_str(), 0700);
    }
}

TEST(RegistryStoreProblem, AUsableStoreHasNone)
{
    const std::string path = makeTempDir("fine") + "/registry.db";
    Seen fresh = probe(path);
    EXPECT_EQ(fresh.out, "\n");
    EXPECT_EQ(fresh.err, "");
    EXPECT_EQ(fresh.code, 0);
    Seen again = probe(path);
    EXPECT_EQ(again.out, "\n");
    EXPECT_EQ(again.err, "");
}

TEST(RegistryStoreProblem, NoPlaceForTheStore)
{
    const char *home = std::getenv("HOME");
    const char *config = std::getenv("XDG_CONFIG_HOME");
    const std::string savedHome = home ? home : "", savedConfig = config ? config : "";
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    Seen seen = probe("");
    setenv("HOME", savedHome.c_str(), 1);
    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    const std::string sentence = "The registry store cannot be used: no place for it is known "
                                 "(neither TELVANE_REGISTRY nor HOME is set).";
    EXPECT_EQ(seen.out, sentence + "\n");
    EXPECT_EQ(count(seen.err, sentence), 1u) << seen.err;
}

} // namespace
