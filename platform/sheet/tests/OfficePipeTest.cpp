#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "TestEnv.h"
#include "com/rpc/RuntimeDir.h"
#include "sheet/Office.h"

using telvane::sheet::COffice;
using telvane::sheet::foreignSocket;
using telvane::sheet::officeSettings;
using telvane::sheet::pipeSocketPath;

namespace {

// A socket another local user could leave listening at a name; it counts who knocks.
class Listener {
public:
    Listener(std::string path, mode_t mode) : m_path(std::move(path))
    {
        unlink(m_path.c_str());
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << m_path;
        EXPECT_EQ(chmod(m_path.c_str(), mode), 0);
        EXPECT_EQ(listen(m_fd, 8), 0);
    }
    ~Listener()
    {
        close(m_fd);
        unlink(m_path.c_str());
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    bool contacted() const
    {
        int peer = accept(m_fd, nullptr, nullptr);
        if (peer < 0)
            return false;
        close(peer);
        return true;
    }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
};

mode_t modeOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

bool exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::shared_ptr<COffice> attach()
{
    HRESULT hr = E_FAIL;
    std::string error;
    auto office = COffice::Attach(hr, error);
    EXPECT_EQ(hr, S_OK) << error;
    return office;
}

// The name the pipe had when it was computed from the runtime directory.
std::string computableName()
{
    const std::string base = telvane::com::rpc::runtimeDirPath() + "/office";
    return "telvane-office-" + std::to_string(getuid()) + "-" +
           std::to_string(std::hash<std::string>{}(base)&0xFFFFFFFF);
}

} // namespace

TEST(OfficePipe, SocketsThatAreNotOursAloneAreRefused)
{
    const std::string dir = telvane::test::makeTempDir("sockets");
    Listener ours(dir + "/ours", 0600);
    Listener open(dir + "/open", 0666);
    Listener group(dir + "/group", 0620);
    telvane::test::writeFile(dir + "/file", "");
    symlink(ours.path().c_str(), (dir + "/link").c_str());
    struct Case {
        std::string path;
        const char *why;
    } cases[] = {
        {ours.path(), ""},
        {open.path(), "may be written by other users (mode 0666)"},
        {group.path(), "may be written by other users (mode 0620)"},
        {dir + "/file", "is not a socket"},
        {dir + "/link", "is not a socket"},
        {dir + "/none", "is missing"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(foreignSocket(c.path), c.why) << c.path;
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a socket to another user needs root";
    Listener theirs(dir + "/theirs", 0600);
    ASSERT_EQ(chown(theirs.path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(foreignSocket(theirs.path()), "belongs to another user (uid 65534)");
}

TEST(OfficePipe, AttachesOnlyToAPipeOfOursNamedInThePrivateFolder)
{
    setenv("TELVANE_OFFICE_HEADLESS", "1", 1);
    setenv("TELVANE_OFFICE_TIED", "1", 1);
    // Listeners wait where an attacker could compute the name.
    Listener computed(pipeSocketPath(computableName()), 0777);
    Listener bare(pipeSocketPath("telvane-office"), 0777);

    auto office = attach();
    ASSERT_TRUE(office);
    const auto settings = officeSettings();
    const std::string pipe = pipeSocketPath(settings.pipeName);
    EXPECT_EQ(settings.pipeName.size(), std::strlen("telvane-office-") + 32) << settings.pipeName;
    EXPECT_FALSE(computed.contacted());
    EXPECT_FALSE(bare.contacted());
    // The live pipe, the folder that names it and the profile are ours alone.
    EXPECT_EQ(foreignSocket(pipe), "");
    EXPECT_EQ(modeOf(pipe) & ~0600u, 0u) << std::oct << modeOf(pipe);
    EXPECT_EQ(modeOf(settings.officeDir), 0700u);
    EXPECT_EQ(modeOf(settings.pipeFile) & 077u, 0u);
    EXPECT_EQ(modeOf(settings.profileDir) & 077u, 0u);
    EXPECT_EQ(modeOf(settings.profileDir + "/user") & 077u, 0u);
    const std::string sockets = telvane::test::readFile(settings.socketsFile);
    EXPECT_NE(sockets.find(pipe + "\n"), std::string::npos) << sockets;

    // The folder names a socket that is not ours alone: a fresh office of our own starts.
    office->Quit();
    EXPECT_FALSE(exists(pipe));
    struct Planted {
        const char *name;
        mode_t mode;
        bool otherOwner;
        const char *logged;
    } planted[] = {
        {"telvane-office-writable", 0666, false, "may be written by other users (mode 0666)"},
        {"telvane-office-theirs", 0600, true, "belongs to another user (uid 65534)"},
    };
    std::string lastPipe;
    for (const Planted &p : planted) {
        if (p.otherOwner && geteuid() != 0)
            continue; // giving a socket to another user needs root
        Listener listener(pipeSocketPath(p.name), p.mode);
        if (p.otherOwner) {
            ASSERT_EQ(chown(listener.path().c_str(), 65534, 65534), 0);
        }
        const std::string pipeFile = officeSettings().pipeFile;
        telvane::test::writeFile(pipeFile, std::string(p.name) + "\n");
        ASSERT_EQ(chmod(pipeFile.c_str(), 0600), 0);
        ASSERT_EQ(officeSettings().pipeName, p.name);
        testing::internal::CaptureStderr();
        auto fresh = attach();
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(fresh) << p.name;
        EXPECT_FALSE(listener.contacted()) << p.name;
        EXPECT_NE(log.find("telvane: office pipe " + listener.path() + " " + p.logged +
                           "; not connecting to it"),
                  std::string::npos)
            << log;
        const std::string now = officeSettings().pipeName;
        EXPECT_NE(now, p.name);
        EXPECT_NE(now, settings.pipeName);
        lastPipe = pipeSocketPath(now);
        EXPECT_EQ(foreignSocket(lastPipe), "");
        fresh->Quit();
    }
    // Every socket file the offices made has gone with them.
    EXPECT_FALSE(exists(lastPipe));
    std::size_t from = 0;
    for (std::size_t end; (end = sockets.find('\n', from)) != std::string::npos; from = end + 1)
        EXPECT_FALSE(exists(sockets.substr(from, end - from))) << sockets.substr(from, end - from);
}
