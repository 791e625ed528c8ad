// A file put in place whole: what the folder holds before and after, through links, on a
// disk that fills up and on the refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <vector>

#include "TestEnv.h"
#include "file/ReplacingFile.h"
#include "file/testing/WriteFault.h"

using telvane::file::ReplacingFile;
using telvane::file::testing::WriteFault;
using telvane::test::readFile;
using telvane::test::ScopedUmask;
using telvane::test::writeFile;

namespace {

// Every entry of `dir`, hidden names included, so a temporary file left beside the target shows in
// the set and in its size.
std::set<std::string> namesIn(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// lstat sees a symbolic link at the path as itself, not as the file it points to.
bool isLink(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Permission bits of what the path leads to, links followed; 0 when stat fails, as for a missing
// path.
mode_t modeOf(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// What ReplacingFile synced, in order: whether each was a folder, and what the target
// held at the time.
struct Synced {
    bool folder;
    std::string target;
};
// Filled by recordSync while it is the installed sync hook.
std::vector<Synced> g_synced;
// The target whose contents each recorded sync takes a snapshot of.
std::string g_watched;

// Notes whether the descriptor is a folder and what the target held at that moment, then does the
// real fsync so the commit sees its usual result.
int recordSync(int fd)
{
    struct stat st {};
    ::fstat(fd, &st);
    g_synced.push_back({S_ISDIR(st.st_mode), readFile(g_watched)});
    return ::fsync(fd);
}

} // namespace

TEST(ReplacingFileTest, TheTargetChangesOnlyAtCommitAndKeepsItsMode)
{
    const std::string dir = telvane::test::makeTempDir("commit");
    const std::string target = dir + "/data.bin";
    writeFile(target, "old contents");
    // 0604 under umask 027: a fresh file would get 0666 less 027, that is 0640, so 0604 at the end
    // shows the old bits were kept.
    ASSERT_EQ(0, ::chmod(target.c_str(), 0604));
    ScopedUmask mask(027);
    {
        ReplacingFile out;
        ASSERT_TRUE(out.Create(target));
        ASSERT_TRUE(out.Write("new"));
        ASSERT_TRUE(out.Write(std::string(70000, 'x')));
        // Until the commit the target still reads as before; the new bytes sit only in the
        // temporary file.
        EXPECT_EQ("old contents", readFile(target));
        // The target and the temporary file beside it.
        EXPECT_EQ(2u, namesIn(dir).size());
        ASSERT_TRUE(out.Commit());
        EXPECT_FALSE(out.IsOpen());
    }
    EXPECT_EQ("new" + std::string(70000, 'x'), readFile(target));
    // The temporary file was renamed over the target, so it is the only name left.
    EXPECT_EQ(std::set<std::string>{"data.bin"}, namesIn(dir));
    struct stat st {};
    ASSERT_EQ(0, ::stat(target.c_str(), &st));
    EXPECT_EQ(0604u, st.st_mode & 07777);

    // An empty file is a file too; a bare name lands in the working folder.
    ASSERT_TRUE(telvane::file::ReplaceFileContents(target, "", 0));
    EXPECT_EQ("", readFile(target));
    // A bare name has no folder part, so its temporary and its rename go to the working folder,
    // made here the test folder.
    ASSERT_EQ(0, ::chdir(dir.c_str()));
    EXPECT_TRUE(telvane::file::ReplaceFileContents("bare.txt", "b", 1));
    // Back to the test folder so later tests do not run from inside this one.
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
        // The previous case left a file at the name, and create_symlink refuses an existing name.
        std::filesystem::remove(target);
        std::filesystem::create_symlink(c.linkTo, target);
        ASSERT_TRUE(telvane::file::ReplaceFileContents(target, "written", 7));
        // The link itself was replaced by a plain file.
        EXPECT_FALSE(isLink(target));
        EXPECT_EQ("written", readFile(target));
        // The file the link pointed to is untouched, so the write never went through the link.
        EXPECT_EQ("the user's own", readFile(victim));
        // For the dangling link, nothing was created where it pointed.
        EXPECT_FALSE(std::filesystem::exists(dir + "/not-yet.txt"));
    }
}

TEST(ReplacingFileTest, AFailedWriteLeavesTheOldFileWholeAndNothingNew)
{
    const std::string dir = telvane::test::makeTempDir("full");
    const std::string old = dir + "/good.bin";
    writeFile(old, std::string(4096, 'g'));
    // Room 0 fails the first write at once; 4095 takes a short first write and then fails; 6000
    // lets the first write through and fails the second.
    for (std::size_t room : {std::size_t(0), std::size_t(4095), std::size_t(6000)}) {
        SCOPED_TRACE(room);
        // The fault counts room per file from its own written size, so the old and the new target
        // each get the same room.
        WriteFault full(room);
        for (const std::string &target : {old, dir + "/new.bin"}) {
            ReplacingFile out;
            // Once for an existing target and once for a new name; neither may leave a file
            // behind.
            ASSERT_TRUE(out.Create(target));
            bool ok = out.Write(std::string(4096, 'a')) && out.Write(std::string(4096, 'b'));
            EXPECT_FALSE(ok);
            EXPECT_EQ(ENOSPC, errno);
        }
        // WriteFault resets the count when constructed, and each of the two targets fails at least
        // once.
        EXPECT_GE(full.Failures(), 2u);
        EXPECT_EQ(std::string(4096, 'g'), readFile(old));
        // Each uncommitted ReplacingFile was destroyed at the end of its loop, which removed its
        // temporary file.
        EXPECT_EQ(std::set<std::string>{"good.bin"}, namesIn(dir));
    }
    // A commit that fails (its rename here) removes the temporary file too.
    const std::string sub = telvane::test::makeTempDir("full/sub");
    ReplacingFile out;
    ASSERT_TRUE(out.Create(sub + "/x"));
    // A folder now at the target makes the rename fail, since a file cannot be renamed over a
    // folder.
    std::filesystem::create_directory(sub + "/x");
    EXPECT_FALSE(out.Commit());
    // Only the folder is left, so the failed commit removed the temporary file.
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
        // Cleared so that a value left by earlier calls cannot pass the check.
        errno = 0;
        EXPECT_FALSE(out.Create(c.target)) << c.name;
        EXPECT_EQ(c.error, errno) << c.name;
        // A failed Create leaves no file open, so Write and Commit fail as well.
        EXPECT_FALSE(out.Write("x")) << c.name;
        EXPECT_FALSE(out.Commit()) << c.name;
    }
    // None of the refusals created anything in either folder.
    EXPECT_EQ((std::set<std::string>{"folder"}), namesIn(dir));
    EXPECT_TRUE(namesIn(dir + "/folder").empty());
}

TEST(ReplacingFileTest, PermissionsRefuseWhatWritingInPlaceWould)
{
    // Root passes permission checks, so the refusals could not happen.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    const std::string dir = telvane::test::makeTempDir("permissions");
    std::filesystem::create_directory(dir + "/folder");
    // A file that may not be written, in a folder that may not be written to.
    writeFile(dir + "/readonly.txt", "keep");
    ::chmod((dir + "/readonly.txt").c_str(), 0444);
    ReplacingFile ro;
    // A 0444 file is refused with EACCES, as opening it for writing in place would be.
    EXPECT_FALSE(ro.Create(dir + "/readonly.txt"));
    EXPECT_EQ(EACCES, errno);
    ::chmod((dir + "/folder").c_str(), 0555);
    // The same object is reused; a 0555 folder refuses the new name, as any create in it would be.
    EXPECT_FALSE(ro.Create(dir + "/folder/new.txt"));
    EXPECT_EQ(EACCES, errno);
    ::chmod((dir + "/folder").c_str(), 0755);
    EXPECT_EQ("keep", readFile(dir + "/readonly.txt"));
}

TEST(ReplacingFileTest, ALongNameStillGetsATemporaryBesideIt)
{
    const std::string dir = telvane::test::makeTempDir("long");
    // A 255-byte name leaves no room for the ".<name>." prefix within one name, yet a temporary
    // must still be made in the same folder.
    const std::string target = dir + "/" + std::string(255, 'n');
    ASSERT_TRUE(telvane::file::ReplaceFileContents(target, "long", 4));
    EXPECT_EQ("long", readFile(target));
    // Only the target: the temporary, whatever its name, is gone.
    EXPECT_EQ(1u, namesIn(dir).size());

    // Moving hands the temporary file on; only the last owner removes it.
    ReplacingFile first;
    ASSERT_TRUE(first.Create(dir + "/moved"));
    ReplacingFile second(std::move(first));
    // The moved-from object holds no file, so its destructor removes nothing.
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
    // /dev/null is a character device; it is written as it stands, not replaced.
    EXPECT_TRUE(telvane::file::ReplaceFileContents("/dev/null", "x", 1));
    ReplacingFile full;
    ASSERT_TRUE(full.Create("/dev/full"));
    // /dev/full accepts the open but fails every write with ENOSPC.
    EXPECT_FALSE(full.Write("x"));
    EXPECT_EQ(ENOSPC, errno);
    full.Discard();
    // Discard left both device nodes in place.
    EXPECT_TRUE(isCharDevice("/dev/null"));
    EXPECT_TRUE(isCharDevice("/dev/full"));

    // A pipe without a reader is refused at once instead of waiting for one.
    const std::string dir = telvane::test::makeTempDir("pipe");
    ASSERT_EQ(0, ::mkfifo((dir + "/pipe").c_str(), 0600));
    ReplacingFile pipe;
    EXPECT_FALSE(pipe.Create(dir + "/pipe"));
    // The error a non-blocking open for writing gives when the pipe has no reader.
    EXPECT_EQ(ENXIO, errno);
    // The pipe is still there and nothing was added beside it.
    EXPECT_EQ(std::set<std::string>{"pipe"}, namesIn(dir));
}

TEST(ReplacingFileTest, AReplacedFileKeepsItsPermissionBits)
{
    const std::string dir = telvane::test::makeTempDir("modes");
    const std::string target = dir + "/kept.txt";
    ScopedUmask mask(022);
    struct Case {
        mode_t old;
        mode_t asked;
        mode_t want;
    } cases[] = {
        {0600, 0666, 0600}, // the user's private file stays private
        {0640, 0666, 0640}, {0755, 0666, 0755},
        {0666, 0666, 0666}, // wider than the umask: as the user made it
        {0644, 0600, 0600}, // a file that must be ours alone never widens
    };
    // Under umask 022, 0755 asked as 0666 keeps its execute bits: the asked mode limits only read
    // and write, and 0644 asked as 0600 gives 0600.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.old);
        writeFile(target, "old");
        ASSERT_EQ(0, ::chmod(target.c_str(), c.old));
        ASSERT_TRUE(telvane::file::ReplaceFileContents(target, "new", 3, c.asked));
        EXPECT_EQ("new", readFile(target));
        EXPECT_EQ(c.want, modeOf(target));
    }
    // A new file, and a link replaced, take the umask's mode.
    std::filesystem::remove(target);
    ASSERT_TRUE(telvane::file::ReplaceFileContents(target, "n", 1));
    // New file: 0666 less umask 022 is 0644.
    EXPECT_EQ(0644u, modeOf(target));
    writeFile(dir + "/private.txt", "mine");
    ASSERT_EQ(0, ::chmod((dir + "/private.txt").c_str(), 0600));
    std::filesystem::create_symlink(dir + "/private.txt", dir + "/link.txt");
    ASSERT_TRUE(telvane::file::ReplaceFileContents(dir + "/link.txt", "l", 1));
    // The link becomes a new 0644 file, not the 0600 of what it pointed to, and the linked file
    // keeps its own mode.
    EXPECT_EQ(0644u, modeOf(dir + "/link.txt"));
    EXPECT_EQ(0600u, modeOf(dir + "/private.txt"));
}

TEST(ReplacingFileTest, AWritableFileInAFolderThatMayNotBeWrittenIsRefusedAsSuch)
{
    const std::string dir = telvane::test::makeTempDir("lockedfolder");
    const std::string folder = dir + "/folder";
    std::filesystem::create_directory(folder);
    writeFile(folder + "/open.txt", "keep");
    ASSERT_EQ(0, ::chmod((folder + "/open.txt").c_str(), 0666));
    // The other user reaches the folder but may not write it.
    ASSERT_EQ(0, ::chmod(telvane::test::testDir().c_str(), 0711));
    ASSERT_EQ(0, ::chmod(dir.c_str(), 0711));
    // Neither mode lets a user other than the owner write the folder; 0711 above lets that user
    // pass through.
    ASSERT_EQ(0, ::chmod(folder.c_str(), ::geteuid() == 0 ? 0755 : 0555));
    // 1: refused, errno EACCES, the folder named as the cause; 2: a new name is refused
    // by the folder as any create is.
    const int existing = telvane::test::runAsAnotherUser([&] {
        ReplacingFile out;
        if (out.Create(folder + "/open.txt") || errno != EACCES)
            return 10;
        // The file itself is 0666, so only the folder stands in the way, and FolderRefused must
        // say so.
        return out.FolderRefused() ? 1 : 11;
    });
    const int fresh = telvane::test::runAsAnotherUser([&] {
        ReplacingFile out;
        if (out.Create(folder + "/new.txt") || errno != EACCES)
            return 10;
        // For a new name the refusal is the folder's, as for any create, and FolderRefused stays
        // false.
        return out.FolderRefused() ? 11 : 2;
    });
    ::chmod(folder.c_str(), 0755);
    ::chmod(telvane::test::testDir().c_str(), 0700);
    EXPECT_EQ(1, existing);
    EXPECT_EQ(2, fresh);
    EXPECT_EQ("keep", readFile(folder + "/open.txt"));
    EXPECT_EQ(std::set<std::string>{"open.txt"}, namesIn(folder));
}

TEST(ReplacingFileTest, ADurableCommitSyncsTheFolderAfterTheRename)
{
    const std::string dir = telvane::test::makeTempDir("durable");
    g_watched = dir + "/log.fLg";
    writeFile(g_watched, "old");
    g_synced.clear();
    telvane::file::detail::setSyncFunction(recordSync);
    ReplacingFile out;
    const bool durable = out.Create(g_watched) && out.Write("new") && out.Commit();
    // Keeps the durable commit's record apart from anything the non-durable commit adds.
    const std::vector<Synced> synced = std::move(g_synced);
    ReplacingFile quick;
    const bool fast = quick.Create(g_watched) && quick.Write("fast") && quick.Commit(false);
    // The hook is removed before any ASSERT can leave the test with it still installed.
    telvane::file::detail::setSyncFunction(nullptr);
    ASSERT_TRUE(durable);
    ASSERT_TRUE(fast);
    // The file before its rename, the folder after it; nothing when not durable.
    ASSERT_EQ(2u, synced.size());
    EXPECT_FALSE(synced[0].folder);
    // The file sync came while the target still held the old contents, that is, before the rename.
    EXPECT_EQ("old", synced[0].target);
    EXPECT_TRUE(synced[1].folder);
    // The folder sync saw the new contents, so it came after the rename.
    EXPECT_EQ("new", synced[1].target);
    EXPECT_TRUE(g_synced.empty());
}

TEST(ReplacingFileTest, ATemporaryLeftByAWriterThatDiedGoesAtTheNextCommit)
{
    const std::string dir = telvane::test::makeTempDir("stale");
    const std::string target = dir + "/out.xml";
    writeFile(target, "old");
    // Killed in the middle of its write, twice.
    for (int i = 0; i < 2; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ReplacingFile dying;
            // Killed with its temporary file open and locked, so nothing of its own runs to remove
            // the file.
            if (dying.Create(target) && dying.Write(std::string(10000, 'd')))
                ::raise(SIGKILL);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        // A signalled exit shows the child reached the kill, with its temporary file written.
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    // The target and the two temporaries the killed writers left.
    ASSERT_EQ(3u, namesIn(dir).size());
    // What must stay: a writer still at work on the same target, the temporary of another
    // target, and the user's own files whose names only look alike.
    ReplacingFile live;
    ASSERT_TRUE(live.Create(target));
    ASSERT_TRUE(live.Write("live"));
    ReplacingFile other;
    ASSERT_TRUE(other.Create(dir + "/other.xml"));
    // Names that look like temporaries of out.xml but differ in form; the sweep must leave them.
    const std::set<std::string> mine = {".out.xml.notes", ".out.xml.abcdefgh.bak",
                                        ".out.xml.ABCDEFGH", "out.xml.abcdefgh"};
    for (const std::string &name : mine)
        writeFile(dir + "/" + name, "the user's own");
    std::set<std::string> kept = namesIn(dir);

    ASSERT_TRUE(telvane::file::ReplaceFileContents(target, "next", 4));
    EXPECT_EQ("next", readFile(target));
    std::set<std::string> now = namesIn(dir);
    // Exactly the two stale temporaries went; the live writer's locked one and the other target's
    // stayed.
    EXPECT_EQ(kept.size() - 2, now.size());
    for (const std::string &name : now)
        EXPECT_TRUE(kept.count(name)) << name;
    for (const std::string &name : mine)
        EXPECT_EQ("the user's own", readFile(dir + "/" + name)) << name;
    // The live writer and the other target's writer finish as if nothing had happened.
    ASSERT_TRUE(live.Commit());
    EXPECT_EQ("live", readFile(target));
    ASSERT_TRUE(other.Write("o"));
    ASSERT_TRUE(other.Commit());
    std::set<std::string> want = mine;
    want.insert("out.xml");
    want.insert("other.xml");
    // After both commits only the user's files and the two targets remain.
    EXPECT_EQ(want, namesIn(dir));
}
