// A file put in place whole: what the folder holds before and after, through links, on a
// disk that fills up and on the refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "TestEnv.h"
#include "file/ReplacingFile.h"
#include "file/testing/WriteFault.h"

using telvane::file::ReplacingFile;
using telvane::file::testing::WriteFault;
using telvane::test::readFile;
using telvane::test::writeFile;

namespace {

std::set<std::string> namesIn(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

bool isLink(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

TEST(ReplacingFileTest, TheTargetChangesOnlyAtCommitWithTheUmasksMode)
{
    const std::string dir = telvane::test::makeTempDir("commit");
    const std::string target = dir + "/data.bin";
    writeFile(target, "old contents");
    ScopedUmask mask(027);
    {
        ReplacingFile out;
        ASSERT_TRUE(out.Create(target));
        ASSERT_TRUE(out.Write("new"));
        ASSERT_TRUE(out.Write(std::string(70000, 'x')));
        EXPECT_EQ("old contents", readFile(target));
        EXPECT_EQ(2u, namesIn(dir).size());
        ASSERT_TRUE(out.Commit());
        EXPECT_FALSE(out.IsOpen());
    }
    EXPECT_EQ("new" + std::string(70000, 'x'), readFile(target));
    EXPECT_EQ(std::set<std::string>{"data.bin"}, namesIn(dir));
    struct stat st {};
    ASSERT_EQ(0, ::stat(target.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);

    // An empty file is a file too; a bare name lands in the working folder.
    ASSERT_TRUE(telvane::file::ReplaceFileContents(target, "", 0));
    EXPECT_EQ("", readFile(target));
    ASSERT_EQ(0, ::chdir(dir.c_str()));
    EXPECT_TRUE(telvane::file::ReplaceFileContents("bare.txt", "b", 1));
    ASSERT_EQ(0, ::chdir(telvane::test::testDir().c_str()));
    EXPECT_EQ("b", readFile(dir + "/bare.txt"));
}

TEST(ReplacingFileTest, APlantedLinkIsReplacedNeverFollowed)
{
    const std::string dir = telvane::test::makeTempDir("links");
    const std::string victim = dir + "/private.txt";
    writeFile(victim, "the user's own");
    struct Case {
        const char *name;
        std::string linkTo;
    } cases[] = {
        {"link to an existing file", victim},
        {"dangling link", dir + "/not-yet.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir + "/out.csv";
        std::filesystem::remove(target);
        std::filesystem::create_symlink(c.linkTo, target);
        ASSERT_TRUE(telvane::file::ReplaceFileContents(target, "written", 7));
        EXPECT_FALSE(isLink(target));
        EXPECT_EQ("written", readFile(target));
        EXPECT_EQ("the user's own", readFile(victim));
        EXPECT_FALSE(std::filesystem::exists(dir + "/not-yet.txt"));
    }
}

TEST(ReplacingFileTest, AFailedWriteLeavesTheOldFileWholeAndNothingNew)
{
    const std::string dir = telvane::test::makeTempDir("full");
    const std::string old = dir + "/good.bin";
    writeFile(old, std::string(4096, 'g'));
    for (std::size_t room : {std::size_t(0), std::size_t(4095), std::size_t(6000)}) {
        SCOPED_TRACE(room);
        WriteFault full(room);
        for (const std::string &target : {old, dir + "/new.bin"}) {
            ReplacingFile out;
            ASSERT_TRUE(out.Create(target));
            bool ok = out.Write(std::string(4096, 'a')) && out.Write(std::string(4096, 'b'));
            EXPECT_FALSE(ok);
            EXPECT_EQ(ENOSPC, errno);
        }
        EXPECT_GE(full.Failures(), 2u);
        EXPECT_EQ(std::string(4096, 'g'), readFile(old));
        EXPECT_EQ(std::set<std::string>{"good.bin"}, namesIn(dir));
    }
    // A commit that fails (its rename here) removes the temporary file too.
    const std::string sub = telvane::test::makeTempDir("full/sub");
    ReplacingFile out;
    ASSERT_TRUE(out.Create(sub + "/x"));
    std::filesystem::create_directory(sub + "/x");
    EXPECT_FALSE(out.Commit());
    EXPECT_EQ(std::set<std::string>{"x"}, namesIn(sub));
}

TEST(ReplacingFileTest, RefusalsSayWhyAndTouchNothing)
{
    const std::string dir = telvane::test::makeTempDir("refused");
    std::filesystem::create_directory(dir + "/folder");
    struct Case {
        const char *name;
        std::string target;
        int error;
    } cases[] = {
        {"missing folder", dir + "/no/such/file.txt", ENOENT},
        {"a folder at the name", dir + "/folder", EISDIR},
        {"a name ending in a slash", dir + "/folder/", EISDIR},
        {"empty name", "", ENOENT},
    };
    for (const Case &c : cases) {
        ReplacingFile out;
        errno = 0;
        EXPECT_FALSE(out.Create(c.target)) << c.name;
        EXPECT_EQ(c.error, errno) << c.name;
        EXPECT_FALSE(out.Write("x")) << c.name;
        EXPECT_FALSE(out.Commit()) << c.name;
    }
    EXPECT_EQ((std::set<std::string>{"folder"}), namesIn(dir));
    EXPECT_TRUE(namesIn(dir + "/folder").empty());
}

TEST(ReplacingFileTest, PermissionsRefuseWhatWritingInPlaceWould)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    const std::string dir = telvane::test::makeTempDir("permissions");
    std::filesystem::create_directory(dir + "/folder");
    // A file that may not be written, in a folder that may not be written to.
    writeFile(dir + "/readonly.txt", "keep");
    ::chmod((dir + "/readonly.txt").c_str(), 0444);
    ReplacingFile ro;
    EXPECT_FALSE(ro.Create(dir + "/readonly.txt"));
    EXPECT_EQ(EACCES, errno);
    ::chmod((dir + "/folder").c_str(), 0555);
    EXPECT_FALSE(ro.Create(dir + "/folder/new.txt"));
    EXPECT_EQ(EACCES, errno);
    ::chmod((dir + "/folder").c_str(), 0755);
    EXPECT_EQ("keep", readFile(dir + "/readonly.txt"));
}

TEST(ReplacingFileTest, ALongNameStillGetsATemporaryBesideIt)
{
    const std::string dir = telvane::test::makeTempDir("long");
    const std::string target = dir + "/" + std::string(255, 'n');
    ASSERT_TRUE(telvane::file::ReplaceFileContents(target, "long", 4));
    EXPECT_EQ("long", readFile(target));
    EXPECT_EQ(1u, namesIn(dir).size());

    // Moving hands the temporary file on; only the last owner removes it.
    ReplacingFile first;
    ASSERT_TRUE(first.Create(dir + "/moved"));
    ReplacingFile second(std::move(first));
    EXPECT_FALSE(first.IsOpen()); // NOLINT(bugprone-use-after-move): the moved-from state
    ASSERT_TRUE(second.Write("m"));
    ASSERT_TRUE(second.Commit());
    EXPECT_EQ("m", readFile(dir + "/moved"));
}

TEST(ReplacingFileTest, ADeviceOrAPipeIsWrittenAsItStands)
{
    auto isCharDevice = [](const char *path) {
        struct stat st {};
        return ::lstat(path, &st) == 0 && S_ISCHR(st.st_mode);
    };
    if (!isCharDevice("/dev/null") || !isCharDevice("/dev/full"))
        GTEST_SKIP() << "no /dev/null and /dev/full";
    EXPECT_TRUE(telvane::file::ReplaceFileContents("/dev/null", "x", 1));
    ReplacingFile full;
    ASSERT_TRUE(full.Create("/dev/full"));
    EXPECT_FALSE(full.Write("x"));
    EXPECT_EQ(ENOSPC, errno);
    full.Discard();
    EXPECT_TRUE(isCharDevice("/dev/null"));
    EXPECT_TRUE(isCharDevice("/dev/full"));

    // A pipe without a reader is refused at once instead of waiting for one.
    const std::string dir = telvane::test::makeTempDir("pipe");
    ASSERT_EQ(0, ::mkfifo((dir + "/pipe").c_str(), 0600));
    ReplacingFile pipe;
    EXPECT_FALSE(pipe.Create(dir + "/pipe"));
    EXPECT_EQ(ENXIO, errno);
    EXPECT_EQ(std::set<std::string>{"pipe"}, namesIn(dir));
}
