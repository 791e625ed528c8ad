#include <gtest/gtest.h>

#include <rtl/digest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

// The name the office gives its single-instance pipe: the MD5 of its profile's URL in UTF-16,
// each byte in hex without a leading zero.
std::string singleInstanceName(const std::string &profileDir)
{
    const std::string url = "file://" + profileDir;
    std::u16string wide(url.begin(), url.end());
    sal_uInt8 digest[RTL_DIGEST_LENGTH_MD5];
    rtl_digest_MD5(wide.data(), sal_uInt32(wide.size() * sizeof(char16_t)), digest, sizeof digest);
    std::string name = "SingleOfficeIPC_";
    char hex[4];
    for (sal_uInt8 b : digest) {
        std::snprintf(hex, sizeof hex, "%x", unsigned(b));
        name += hex;
    }
    return name;
}

// The office's single-instance socket among those the folder records.
std::string recordedSingleInstanceSocket()
{
    std::istringstream sockets(telvane::test::readFile(officeSettings().socketsFile));
    for (std::string line; std::getline(sockets, line);)
        if (line.find("_SingleOfficeIPC_") != std::string::npos)
            return line;
    return {};
}

} // namespace

TEST(OfficePipe, SocketsThatAreNotOursAloneAreRefused)
{
    const std::string dir = telvane::test::makeTempDir("sockets");
    Listener ours(dir + "/ours", 0600);
    Listener open(dir + "/open", 0666);
    Listener group(dir + "/group", 0620);
    telvane::test::writeFile(dir + "/file", "");
    ASSERT_EQ(0, symlink(ours.path().c_str(), (dir + "/link").c_str()));
    struct Case {
        std::string path;
        const char *why;
        uid_t self;
    } cases[] = {
        {ours.path(), "", geteuid()},
        {open.path(), "may be written by other users (mode 0666)", geteuid()},
        {group.path(), "may be written by other users (mode 0620)", geteuid()},
        {dir + "/file", "is not a socket", geteuid()},
        {dir + "/link", "is not a socket", geteuid()},
        {dir + "/none", "is missing", geteuid()},
        // As another user sees our socket.
        {ours.path(), "", geteuid() + 1},
    };
    const std::string foreign = "belongs to another user (uid " + std::to_string(geteuid()) + ")";
    cases[6].why = foreign.c_str();
    for (const Case &c : cases)
        EXPECT_EQ(foreignSocket(c.path, c.self), c.why) << c.path << " as uid " << c.self;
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
    EXPECT_EQ(modeOf(pipe) & 077u, 0u) << std::oct << modeOf(pipe);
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

// The office makes its single-instance pipe in /tmp under a name of the profile's path; a
// listener another user leaves at a name they can know is never reached.
TEST(OfficePipe, TheSingleInstancePipeHasANameNoOneElseCanKnow)
{
    setenv("TELVANE_OFFICE_HEADLESS", "1", 1);
    setenv("TELVANE_OFFICE_TIED", "1", 1);
    const std::string officeDir = officeSettings().officeDir;
    std::vector<std::unique_ptr<Listener>> planted;
    auto plant = [&](const std::string &profileDir) {
        planted.push_back(
            std::make_unique<Listener>(pipeSocketPath(singleInstanceName(profileDir)), 0777));
        if (geteuid() == 0) {
            ASSERT_EQ(chown(planted.back()->path().c_str(), 65534, 65534), 0);
        }
    };
    // Where a profile named after the folder alone would be.
    plant(officeDir + "/profile");

    std::string previous;
    for (int start = 0; start < 2; ++start) {
        auto office = attach();
        ASSERT_TRUE(office);
        const std::string profile = officeSettings().profileDir;
        const std::string socket = recordedSingleInstanceSocket();
        // The name is made as computed here: the listeners sat where the office would look.
        EXPECT_EQ(socket, pipeSocketPath(singleInstanceName(profile)));
        EXPECT_NE(socket, previous);
        previous = socket;
        for (const auto &listener : planted)
            EXPECT_FALSE(listener->contacted()) << listener->path();
        office->Quit();
        // One who learnt this start's profile gains nothing at the next.
        plant(profile);
    }
}

namespace {

// The offices (soffice.bin processes) whose parent is one of `parents`.
int officesOf(const std::vector<pid_t> &parents)
{
    int count = 0;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        const auto close = line.rfind(')');
        const auto open = line.find('(');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (line.substr(open + 1, close - open - 1) == "soffice.bin" && state != 'Z' &&
            std::find(parents.begin(), parents.end(), parent) != parents.end())
            ++count;
    }
    return count;
}

bool readByte(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    return poll(&p, 1, timeoutMs) == 1 && read(fd, &c, 1) == 1;
}

} // namespace

// Two processes of one runtime folder that want the spreadsheet at once: one office starts,
// the other process attaches to it, and the folder's records name that office.
TEST(OfficePipe, TwoProcessesStartingAtOnceShareOneOffice)
{
    setenv("TELVANE_OFFICE_HEADLESS", "1", 1);
    setenv("TELVANE_OFFICE_TIED", "1", 1);
    int go[2], attached[2], finish[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(attached), 0);
    ASSERT_EQ(pipe(finish), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(go[1]);
            close(attached[0]);
            close(finish[1]);
            if (!readByte(go[0], 30000))
                _exit(2);
            HRESULT hr = E_FAIL;
            std::string error;
            auto office = COffice::Attach(hr, error);
            const char result = office ? '+' : '-';
            if (write(attached[1], &result, 1) != 1)
                _exit(3);
            readByte(finish[0], 120000); // until the parent has looked
            _exit(office ? 0 : 1);
        }
        children.push_back(child);
    }
    close(go[0]);
    close(attached[1]);
    close(finish[0]);
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    for (int i = 0; i < 2; ++i) {
        pollfd p{attached[0], POLLIN, 0};
        char result = 0;
        ASSERT_EQ(poll(&p, 1, 200000), 1);
        ASSERT_EQ(read(attached[0], &result, 1), 1);
        EXPECT_EQ(result, '+');
    }
    EXPECT_EQ(officesOf(children), 1);
    const auto settings = officeSettings();
    const std::string pipe = pipeSocketPath(settings.pipeName);
    EXPECT_EQ(foreignSocket(pipe), "");
    EXPECT_NE(telvane::test::readFile(settings.socketsFile).find(pipe + "\n"), std::string::npos);

    close(finish[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // The office ended with the process that started it; what it left in /tmp goes.
    telvane::sheet::removeOfficeSockets(settings.pipeName, settings.socketsFile);
    close(go[1]);
    close(attached[0]);
}

// A process that stops its office after another process's start has taken the folder keeps
// its hands off what the folder now names.
TEST(OfficePipe, StoppingAnOfficeLeavesAnotherOfficesRecords)
{
    setenv("TELVANE_OFFICE_HEADLESS", "1", 1);
    setenv("TELVANE_OFFICE_TIED", "1", 1);
    auto office = attach();
    ASSERT_TRUE(office);
    const auto settings = officeSettings();
    // Another office's records: a live process and its socket.
    const std::string dir = telvane::test::makeTempDir("other");
    Listener live(dir + "/live", 0600);
    const std::string otherPid = std::to_string(getpid()) + "\n";
    telvane::test::writeFile(settings.pidFile, otherPid);
    telvane::test::writeFile(settings.socketsFile, live.path() + "\n");
    office->Quit();
    EXPECT_TRUE(exists(live.path()));
    EXPECT_EQ(telvane::test::readFile(settings.pidFile), otherPid);
    EXPECT_EQ(telvane::test::readFile(settings.socketsFile), live.path() + "\n");
    // Its own sockets have gone.
    EXPECT_FALSE(exists(pipeSocketPath(settings.pipeName)));
}
