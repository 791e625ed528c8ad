/*
 * Checks how tmpRuntimeDirPath picks a runtime folder when a per-user name in a shared temporary
 * directory is all there is: that name while it is missing or already private to us, and a folder
 * under the cache directory otherwise. openPrivateDir is the test's measure of private: it is
 * expected to refuse a folder open to everyone, a symbolic link and another user's folder, and to
 * accept the fallback. The fallback's warning on stderr is expected with the first refusal only.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TestEnv.h"
#include "com/rpc/RuntimeDir.h"

using telvane::com::rpc::openPrivateDir;
using telvane::com::rpc::tmpRuntimeDirPath;

namespace {

// lstat rather than stat, so a symbolic link reports its own mode and not its target's; the mask
// keeps the permission, setuid, setgid and sticky bits, so 0700 compares directly.
mode_t modeOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

} // namespace

// Without XDG_RUNTIME_DIR the folder's name in /tmp is known to everyone: another user who
// makes it first must not lock the user out.
TEST(RuntimeDir, AFolderAnotherUserMadeFirstIsLeftForOneOfOurOwn)
{
    const std::string tmp = telvane::test::makeTempDir("tmp");
    // 01777 is world-writable with the sticky bit, so other users could create names in it, which
    // is the situation the fallback exists for.
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
    const std::string cache = telvane::test::testDir() + "/cache";
    // For example euid 1000 gives tmp + "/telvane-1000".
    const std::string shared = tmp + "/telvane-" + std::to_string(geteuid());
    const std::string own = cache + "/telvane/runtime";

    // Missing or ours alone: the shared name serves.
    EXPECT_EQ(tmpRuntimeDirPath(tmp, cache), shared);
    ASSERT_EQ(openPrivateDir(shared), S_OK);
    EXPECT_EQ(tmpRuntimeDirPath(tmp, cache), shared);
    // rmdir succeeding shows openPrivateDir left a real folder there; removing it lets each case
    // below start from a missing name.
    ASSERT_EQ(rmdir(shared.c_str()), 0);

    struct Case {
        const char *what;
        mode_t mode;
        bool link;
        bool otherOwner;
    } cases[] = {
        {"open to everyone", 0777, false, false},
        {"a link to a folder of ours", 0700, true, false},
        {"another user's", 0700, false, true},
    };
    bool first = true;
    for (const Case &c : cases) {
        if (c.otherOwner && geteuid() != 0)
            continue; // giving a folder to another user needs root
        if (c.link) {
            const std::string target = telvane::test::makeTempDir("target");
            ASSERT_EQ(chmod(target.c_str(), 0700), 0);
            // The target is our own private folder, yet the case still expects a refusal, so the
            // link at the shared name is what gets judged.
            ASSERT_EQ(symlink(target.c_str(), shared.c_str()), 0);
        } else {
            ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
            ASSERT_EQ(chmod(shared.c_str(), c.mode), 0);
            if (c.otherOwner) {
                // Hands the folder to uid and gid 65534, not ours, which only root may do.
                ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
            }
        }
        // Refusing it stays.
        EXPECT_EQ(openPrivateDir(shared), E_ACCESSDENIED) << c.what;

        // Capturing stderr around this one call keeps the log to what this choice printed.
        testing::internal::CaptureStderr();
        const std::string chosen = tmpRuntimeDirPath(tmp, cache);
        const std::string log = testing::internal::GetCapturedStderr();
        // The fallback path is expected for each kind of refusal, and it is reused across cases
        // without being removed.
        EXPECT_EQ(chosen, own) << c.what;
        ASSERT_EQ(openPrivateDir(chosen), S_OK) << c.what;
        EXPECT_EQ(modeOf(chosen), 0700u);
        // Said once, with the reason.
        if (first) {
            EXPECT_NE(log.find("telvane: " + shared + " is not a folder of ours alone"),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("; using " + own), std::string::npos) << log;
        } else {
            // After the first refusal the fallback is chosen silently, even for a different
            // reason.
            EXPECT_EQ(log, "") << c.what;
        }
        first = false;
        // A link is removed with unlink and a folder with rmdir, leaving the name missing for the
        // next case.
        ASSERT_EQ(c.link ? unlink(shared.c_str()) : rmdir(shared.c_str()), 0);
    }
}
