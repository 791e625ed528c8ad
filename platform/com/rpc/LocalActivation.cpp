// Activation of CLSCTX_LOCAL_SERVER classes: reach the server that serves the
// class, or start it under the class's lock file so that clients activating at
// the same moment start one server between them.
#include "com/LocalActivation.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "com/RegistryText.h"
#include "com/rpc/Channel.h"
#include "com/rpc/Protocol.h"
#include "com/rpc/Proxy.h"
#include "com/rpc/RuntimeDir.h"
#include "com/rpc/Server.h"
#include "process/Process.h"

namespace telvane::com::rpc {
namespace {

using Clock = std::chrono::steady_clock;

// How long a started server has to register its class object.
constexpr int kServerStartTimeoutMs = 30000;

int serverStartTimeoutMs()
{
    // Tests shorten it; the real value stays the default.
    if (const char *v = std::getenv("TELVANE_SERVER_START_TIMEOUT_MS"); v && *v)
        if (int ms = std::atoi(v); ms > 0)
            return ms;
    return kServerStartTimeoutMs;
}

std::string guidName(REFCLSID clsid)
{
    std::string g = formatGuid(clsid);
    return g.substr(1, g.size() - 2);
}

// A LocalServer32 command line: words split at white space, double quotes group
// a word; no shell ever sees it.
std::vector<std::string> splitCommand(const std::string &command)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char c : command) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

struct ServerStart {
    std::atomic<bool> exited{false};
};

// Starts the server detached from our session, and reaps it when it ends.
std::shared_ptr<ServerStart> spawnServer(const std::string &command)
{
    std::vector<std::string> words = splitCommand(command);
    if (words.empty())
        return nullptr;
    words.push_back("-Embedding");
    process::Child server = process::Command(std::move(words)).newSession().start();
    if (!server)
        return nullptr;
    auto start = std::make_shared<ServerStart>();
    // The server outlives this call and maybe this process: it is never ended from here.
    const pid_t pid = server.release();
    try {
        std::thread([start, pid] {
            process::Child child(pid);
            // With SIGCHLD ignored nobody can wait; the start is then judged by its time alone.
            if (child.wait())
                start->exited = true;
        }).detach();
    } catch (const std::system_error &) {
        // Not reaped: it stays a zombie until we exit.
    }
    return start;
}

class LockFile {
public:
    explicit LockFile(const std::string &path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0)
                if (errno != EINTR) {
                    ::close(fd_);
                    fd_ = -1;
                    break;
                }
    }
    ~LockFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Asks the server at `socket` for the class object. False when no server there
// serves it (none listens, or it is closing); else hr is the server's answer.
bool reach(const std::string &socket, REFCLSID clsid, REFIID riid, void **ppv, HRESULT &hr)
{
    HRESULT open = S_OK;
    std::shared_ptr<Channel> channel = openChannel(socket, open);
    if (!channel) {
        hr = open;
        return open == E_ACCESSDENIED;
    }
    Writer w;
    protocol::writeRequestHeader(w, protocol::Kind::GetClassObject, 0, riid, 0);
    w.putValue(clsid);
    Reader reply;
    if (!channel->call(w, reply)) {
        forgetChannel(socket, channel);
        return false;
    }
    reply.seek(protocol::kReplyHeaderSize - sizeof(HRESULT));
    ULONGLONG id = 0;
    if (!reply.getValue(hr) || !reply.getValue(id)) {
        hr = RPC_E_SERVERFAULT;
        return true;
    }
    if (hr == CO_E_SERVER_STOPPING) {
        forgetChannel(socket, channel);
        return false;
    }
    if (SUCCEEDED(hr))
        hr = adoptObject(channel, id, riid, ppv, &clsid);
    return true;
}

} // namespace
} // namespace telvane::com::rpc

namespace telvane::com::detail {

HRESULT getLocalClassObject(REFCLSID clsid, REFIID riid, void **ppv)
{
    using namespace telvane::com::rpc;
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    std::string command;
    if (!queryText(HKEY_CLASSES_ROOT, "CLSID\\" + formatGuid(clsid) + "\\LocalServer32", nullptr,
                   command))
        return REGDB_E_CLASSNOTREG;
    HRESULT hr = S_OK;
    if (localClassObject(clsid, riid, ppv, hr))
        return hr;
    std::string dir;
    hr = openRuntimeDir(dir);
    if (FAILED(hr))
        return hr;
    std::string name = guidName(clsid);
    std::string socket = dir + "/" + name + ".sock";
    if (reach(socket, clsid, riid, ppv, hr))
        return hr;

    LockFile lock(dir + "/" + name + ".lock");
    if (!lock)
        return CO_E_SERVER_EXEC_FAILURE;
    // Someone else may have started it while we waited for the lock.
    if (reach(socket, clsid, riid, ppv, hr))
        return hr;
    auto child = spawnServer(command);
    if (!child)
        return CO_E_SERVER_EXEC_FAILURE;
    auto deadline = Clock::now() + std::chrono::milliseconds(serverStartTimeoutMs());
    auto delay = std::chrono::milliseconds(2);
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(delay);
        delay = std::min(delay * 2, std::chrono::milliseconds(50));
        bool ended = child->exited;
        if (reach(socket, clsid, riid, ppv, hr))
            return hr;
        if (ended)
            break;
    }
    return CO_E_SERVER_EXEC_FAILURE;
}

} // namespace telvane::com::detail
