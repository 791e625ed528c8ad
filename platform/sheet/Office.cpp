#include "sheet/Office.h"

#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/ConnectionSetupException.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XFramesSupplier.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/bootstrap.hxx>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "com/rpc/RuntimeDir.h"
#include "file/ReplacingFile.h"
#include "sheet/SheetError.h"
#include "sheet/UnoText.h"

namespace css = ::com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY;

namespace telvane::sheet {
namespace {

// soffice.bin asks to be started again after it has set up a new profile.
constexpr int kRestartExitCode = 81;
constexpr auto kStartTimeout = std::chrono::seconds(90);

bool envFlag(const char *name, bool fallback)
{
    const char *v = std::getenv(name);
    if (!v || !*v)
        return fallback;
    return std::string(v) != "0";
}

std::string fileUrl(const std::string &path)
{
    return "file://" + path;
}

Reference<css::uno::XComponentContext> localContext()
{
    // Bootstrapped once: the types of the office API are needed to talk to it.
    static Reference<css::uno::XComponentContext> context = [] {
        const std::string dir = TELVANE_OFFICE_PROGRAM_DIR;
        rtl::Bootstrap::set("URE_MORE_TYPES", ustr(fileUrl(dir + "/types/offapi.rdb")));
        return cppu::defaultBootstrap_InitialComponentContext(ustr(fileUrl(dir + "/unorc")));
    }();
    return context;
}

std::weak_ptr<COffice> &current()
{
    static std::weak_ptr<COffice> office;
    return office;
}

std::mutex &attachLock()
{
    static std::mutex lock;
    return lock;
}

// Starts the program with its output discarded and no descriptors of ours.
pid_t spawn(const std::vector<std::string> &argv, bool tied)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Child: only async-signal-safe calls until exec.
    if (tied) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
    }
    setpgid(0, 0);
    // The office's pipes and profile are ours alone.
    umask(077);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    syscall(SYS_close_range, 3u, ~0u, 0u);
    execv(args[0], args.data());
    _exit(127);
}

// Whether the office was installed with a window system (the "nogui" build has none).
bool hasWindowSystem()
{
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(TELVANE_OFFICE_PROGRAM_DIR, ec))
        if (entry.path().filename().string().rfind("libvclplug_", 0) == 0)
            return true;
    return false;
}

// A name nobody else can compute: 128 random bits.
std::string newPipeName()
{
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
        return {};
    std::string name = "telvane-office-";
    for (unsigned char b : bytes) {
        const char *digits = "0123456789abcdef";
        name += digits[b >> 4];
        name += digits[b & 15];
    }
    return name;
}

bool validPipeName(const std::string &name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-'))
            return false;
    return true;
}

// A small file of ours in the office folder: a regular file we own that no one else may
// write; empty otherwise.
std::string readPrivateFile(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 022) == 0 && st.st_size < 4096) {
        text.resize(static_cast<std::size_t>(st.st_size));
        if (read(fd, text.data(), text.size()) != ssize_t(text.size()))
            text.clear();
    }
    close(fd);
    return text;
}

bool writePrivateFile(const std::string &path, const std::string &text)
{
    return telvane::file::ReplaceFileContents(path, text.data(), text.size(), 0600);
}

std::string readPipeName(const std::string &pipeFile)
{
    std::string name = readPrivateFile(pipeFile);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    return validPipeName(name) ? name : std::string();
}

// The socket files among the descriptors of a process: its inodes matched with the
// bound paths of the system's Unix sockets.
std::vector<std::string> listeningSockets(pid_t pid)
{
    std::vector<std::string> inodes;
    std::error_code ec;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto &entry : std::filesystem::directory_iterator(fds, ec)) {
        std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && target.rfind("socket:[", 0) == 0 && target.back() == ']')
            inodes.push_back(target.substr(8, target.size() - 9));
    }
    std::vector<std::string> paths;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, path;
        if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path))
            continue;
        if (path[0] == '/' && std::find(inodes.begin(), inodes.end(), inode) != inodes.end())
            paths.push_back(path);
    }
    return paths;
}

bool processRuns(const std::string &pidFile)
{
    std::istringstream in(readPrivateFile(pidFile));
    pid_t pid = -1;
    return in >> pid && pid > 0 && kill(pid, 0) == 0;
}

} // namespace

std::string pipeSocketPath(const std::string &pipeName)
{
    // Where the office's pipes are made: the first temporary folder it may write in.
    const char *dir = access("/tmp", W_OK) == 0 ? "/tmp" : "/var/tmp";
    return std::string(dir) + "/OSL_PIPE_" + std::to_string(geteuid()) + "_" + pipeName;
}

std::string foreignSocket(const std::string &path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return "is missing";
    if (!S_ISSOCK(st.st_mode))
        return "is not a socket";
    if (st.st_uid != geteuid())
        return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & 022) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return std::string("may be written by other users (mode ") + mode + ")";
    }
    return {};
}

void removeOfficeSockets(const OfficeSettings &settings)
{
    std::vector<std::string> paths;
    if (!settings.pipeName.empty())
        paths.push_back(pipeSocketPath(settings.pipeName));
    std::istringstream recorded(readPrivateFile(settings.socketsFile));
    for (std::string line; std::getline(recorded, line);)
        if (!line.empty())
            paths.push_back(line);
    for (const std::string &path : paths) {
        // Only a socket of ours: never another user's file, never a link's target.
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid())
            unlink(path.c_str());
    }
    unlink(settings.socketsFile.c_str());
}

OfficeSettings officeSettings()
{
    OfficeSettings s;
    const char *program = std::getenv("TELVANE_OFFICE_PROGRAM");
    s.program = program && *program ? program : TELVANE_OFFICE_PROGRAM_DIR "/soffice.bin";
    s.officeDir = com::rpc::runtimeDirPath() + "/office";
    s.profileDir = s.officeDir + "/profile";
    s.pidFile = s.officeDir + "/soffice.pid";
    s.pipeFile = s.officeDir + "/pipe";
    s.socketsFile = s.officeDir + "/sockets";
    s.pipeName = readPipeName(s.pipeFile);
    bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    s.headless = envFlag("TELVANE_OFFICE_HEADLESS", !display || !hasWindowSystem());
    s.tied = envFlag("TELVANE_OFFICE_TIED", false);
    return s;
}

void ignoreBrokenPipes()
{
    // The connection writes to a socket that a vanished office has closed: that is an
    // error of the call, not the end of the client process.
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        signal(SIGPIPE, SIG_IGN);
}

std::shared_ptr<COffice> COffice::Attach(HRESULT &hr, std::string &error)
{
    std::lock_guard<std::mutex> guard(attachLock());
    ignoreBrokenPipes();
    std::shared_ptr<COffice> office = current().lock();
    if (office && !office->m_quit) {
        try {
            office->Check();
            hr = S_OK;
            return office;
        } catch (...) {
            // It has gone away: attach to or start another.
        }
    }
    office.reset(new COffice(officeSettings()));
    try {
        hr = office->connect() ? S_OK : office->start(error);
    } catch (const css::uno::Exception &e) {
        hr = CO_E_SERVER_EXEC_FAILURE;
        error = "The spreadsheet application cannot be reached: " + utf8(e.Message);
    }
    if (FAILED(hr))
        return nullptr;
    current() = office;
    return office;
}

bool COffice::connect()
{
    if (m_settings.pipeName.empty())
        return false;
    const std::string socket = pipeSocketPath(m_settings.pipeName);
    struct stat st {};
    if (lstat(socket.c_str(), &st) != 0)
        return false; // no office listens yet
    if (std::string why = foreignSocket(socket); !why.empty()) {
        if (m_refused != socket)
            std::fprintf(stderr, "telvane: office pipe %s %s; not connecting to it\n",
                         socket.c_str(), why.c_str());
        m_refused = socket;
        return false;
    }
    // Ours: its mode only narrows (the office made it at umask 077).
    chmod(socket.c_str(), 0600);
    Reference<css::bridge::XUnoUrlResolver> resolver =
        css::bridge::UnoUrlResolver::create(localContext());
    try {
        m_context.set(resolver->resolve(ustr("uno:pipe,name=" + m_settings.pipeName +
                                             ";urp;StarOffice.ComponentContext")),
                      UNO_QUERY);
    } catch (const css::connection::NoConnectException &) {
        return false;
    } catch (const css::connection::ConnectionSetupException &) {
        return false;
    } catch (const css::lang::DisposedException &) {
        // Dropped while being set up: the office is not ready yet.
        return false;
    }
    if (!m_context.is())
        return false;
    m_desktop = css::frame::Desktop::create(m_context);
    return true;
}

HRESULT COffice::start(std::string &error)
{
    if (access(m_settings.program.c_str(), X_OK) != 0) {
        error = "The spreadsheet application is not installed (" + m_settings.program + ")";
        return CO_E_SERVER_EXEC_FAILURE;
    }
    if (HRESULT hr = com::rpc::openPrivateDir(m_settings.officeDir); FAILED(hr)) {
        error =
            "The spreadsheet application's folder may not be used (" + m_settings.officeDir + ")";
        return hr;
    }
    // The office named in the folder no longer answers: what it left goes, and the new
    // one gets a pipe of a name of its own.
    if (!processRuns(m_settings.pidFile))
        removeOfficeSockets(m_settings);
    m_settings.pipeName = newPipeName();
    if (m_settings.pipeName.empty() ||
        !writePrivateFile(m_settings.pipeFile, m_settings.pipeName + "\n")) {
        error = "The spreadsheet application's pipe cannot be named (" + m_settings.pipeFile + ")";
        return CO_E_SERVER_EXEC_FAILURE;
    }
    std::error_code ec;
    std::filesystem::create_directories(m_settings.profileDir, ec);
    std::vector<std::string> argv = {m_settings.program,
                                     "--invisible",
                                     "--nologo",
                                     "--norestore",
                                     "--nodefault",
                                     "--nolockcheck",
                                     "--nofirststartwizard",
                                     "-env:UserInstallation=" + fileUrl(m_settings.profileDir),
                                     "--accept=pipe,name=" + m_settings.pipeName +
                                         ";urp;StarOffice.ComponentContext"};
    if (m_settings.headless)
        argv.insert(argv.begin() + 1, "--headless");

    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // A new profile is set up by a run of its own: an office that sets it up while
    // listening would answer on the pipe and then end to be started again.
    if (!std::filesystem::exists(m_settings.profileDir + "/user")) {
        std::vector<std::string> init(argv.begin(), argv.end() - 1);
        init.push_back("--terminate_after_init");
        m_pid = spawn(init, m_settings.tied);
        waitForExit(static_cast<int>(std::chrono::milliseconds(kStartTimeout).count()));
    }
    int starts = 0;
    m_pid = spawn(argv, m_settings.tied);
    ++starts;
    while (m_pid > 0) {
        int status = 0;
        bool ended = false;
        if (connect()) {
            // Still the process that answered: it did not end to be started again.
            ended = waitpid(m_pid, &status, WNOHANG) == m_pid;
            if (!ended) {
                writePrivateFile(m_settings.pidFile, std::to_string(m_pid) + "\n");
                std::string sockets;
                for (const std::string &path : listeningSockets(m_pid))
                    sockets += path + "\n";
                writePrivateFile(m_settings.socketsFile, sockets);
                return S_OK;
            }
            m_context.clear();
            m_desktop.clear();
        } else {
            ended = waitpid(m_pid, &status, WNOHANG) == m_pid;
        }
        if (ended) {
            m_pid = -1;
            if (WIFEXITED(status) && WEXITSTATUS(status) == kRestartExitCode && starts < 3) {
                m_pid = spawn(argv, m_settings.tied);
                ++starts;
                continue;
            }
            error = "The spreadsheet application ended while starting (status " +
                    std::to_string(status) + ")";
            return CO_E_SERVER_EXEC_FAILURE;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            error = "The spreadsheet application did not answer in time";
            waitForExit(0);
            return CO_E_SERVER_EXEC_FAILURE;
        }
        // The office opens its pipe when it is ready; nothing announces it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error = "The spreadsheet application cannot be started (" + m_settings.program + ")";
    return CO_E_SERVER_EXEC_FAILURE;
}

COffice::~COffice()
{
    // An office outlives its clients, as the spreadsheet does; only reap a process
    // that has already ended.
    if (m_pid > 0)
        waitpid(m_pid, nullptr, WNOHANG);
}

Reference<css::frame::XDesktop2> COffice::Desktop()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_quit || !m_desktop.is())
        throw SheetError{RPC_E_DISCONNECTED, "The spreadsheet application has quit"};
    return m_desktop;
}

Reference<css::uno::XComponentContext> COffice::Context()
{
    Desktop();
    return m_context;
}

void COffice::Check()
{
    Reference<css::frame::XFramesSupplier> frames(Desktop(), UNO_QUERY);
    if (frames.is())
        frames->getFrames()->getCount();
}

void COffice::Quit()
{
    Reference<css::frame::XDesktop2> desktop = Desktop();
    Check();
    bool ended = true;
    try {
        ended = desktop->terminate();
    } catch (const css::lang::DisposedException &) {
        // The office went away while answering: it has ended.
    }
    if (!ended)
        throw SheetError{E_FAIL, "The spreadsheet application refused to quit"};
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_quit = true;
        m_desktop.clear();
        m_context.clear();
    }
    waitForExit(15000);
}

void COffice::waitForExit(int timeoutMs)
{
    if (m_pid <= 0)
        return;
    int fd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        if (timeoutMs > 0)
            poll(&p, 1, timeoutMs);
        close(fd);
    }
    if (waitpid(m_pid, nullptr, WNOHANG) != m_pid) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
    std::error_code ec;
    std::filesystem::remove(m_settings.pidFile, ec);
    removeOfficeSockets(m_settings);
}

} // namespace telvane::sheet
