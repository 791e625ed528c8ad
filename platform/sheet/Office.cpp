/*
 * Finds or starts the office process that the spreadsheet model talks to, and keeps the UNO
 * connection to it. Attach reuses the office still held through the weak pointer when Check
 * passes; otherwise it connects to the pipe named in the office folder, and failing that it calls
 * start. start locks the folder, prepareStart clears what a dead office left and picks a new pipe
 * and profile, setUpProfile runs a first init for a new profile, runUntilAnswering polls until the
 * started process answers, and record writes its pid and sockets. Quit and stop end only a process
 * this object started.
 */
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
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "com/rpc/RuntimeDir.h"
#include "file/PrivateFile.h"
#include "file/ReplacingFile.h"
#include "sheet/OfficePipe.h"
#include "sheet/SheetError.h"
#include "sheet/UnoText.h"

namespace css = ::com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY;

namespace telvane::sheet {
namespace {

// soffice.bin asks to be started again after it has set up a new profile.
constexpr int kRestartExitCode = 81;
// Bounds both the profile's init run and the wait for a started office to answer on its pipe.
constexpr auto kStartTimeout = std::chrono::seconds(90);

// Unset or empty gives fallback; "0" gives false and any other value gives true, so "no" counts as
// true.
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
        // URE_MORE_TYPES must be set before the bootstrap so that the office API types in
        // offapi.rdb are loaded along with the runtime's own.
        const std::string dir = TELVANE_OFFICE_PROGRAM_DIR;
        rtl::Bootstrap::set("URE_MORE_TYPES", ustr(fileUrl(dir + "/types/offapi.rdb")));
        return cppu::defaultBootstrap_InitialComponentContext(ustr(fileUrl(dir + "/unorc")));
    }();
    return context;
}

// A weak pointer: Attach reuses an office only while some caller still holds it, and once the last
// holder lets go, the next Attach builds a new COffice.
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

// Starts the program with its output discarded, no descriptors of ours and `env` added to
// ours (where no other user can read it, unlike the command line).
telvane::process::Child spawn(const std::vector<std::string> &argv,
                              const std::vector<std::string> &env, bool tied)
{
    telvane::process::Command office(argv);
    for (const std::string &e : env)
        office.setEnv(e);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        office.openFile(fd, "/dev/null", O_RDWR);
    // The office's pipes and profile are ours alone.
    office.umask(077).newSession().closeOtherDescriptors();
    // With tied set, the office is made to end with its starter; otherwise it outlives this
    // process, as the destructor expects.
    if (tied)
        office.endWithStarter();
    return office.start();
}

// Whether the office was installed with a window system (the "nogui" build has none).
bool hasWindowSystem()
{
    std::error_code ec;
    // The error_code overload yields no entries for a missing or unreadable directory instead of
    // throwing, so the result is then false and the office runs headless by default.
    for (const auto &entry : std::filesystem::directory_iterator(TELVANE_OFFICE_PROGRAM_DIR, ec))
        if (entry.path().filename().string().rfind("libvclplug_", 0) == 0)
            return true;
    return false;
}

bool writePrivateFile(const std::string &path, const std::string &text)
{
    // Replaces the file's contents with mode 0600 and reports whether that worked.
    return telvane::file::ReplaceFileContents(path, text.data(), text.size(), 0600);
}

} // namespace

OfficeSettings officeSettings()
{
    OfficeSettings s;
    const char *program = std::getenv("TELVANE_OFFICE_PROGRAM");
    s.program = program && *program ? program : TELVANE_OFFICE_PROGRAM_DIR "/soffice.bin";
    s.officeDir = com::rpc::runtimeDirPath() + "/office";
    s.profileDir = currentProfile(s.officeDir);
    s.pidFile = s.officeDir + "/soffice.pid";
    s.pipeFile = s.officeDir + "/pipe";
    s.socketsFile = s.officeDir + "/sockets";
    // May be empty, in which case connect does not try the pipe.
    s.pipeName = readPipeName(s.pipeFile);
    bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    // Headless by default when no display variable is set or no window-system plugin is installed;
    // the variable overrides either way.
    s.headless = envFlag("TELVANE_OFFICE_HEADLESS", !display || !hasWindowSystem());
    s.tied = envFlag("TELVANE_OFFICE_TIED", false);
    return s;
}

void ignoreBrokenPipes()
{
    // The connection writes to a socket that a vanished office has closed: that is an
    // error of the call, not the end of the client process.
    struct sigaction current {};
    // Only a default disposition is changed, so a handler or ignore set by the host program stays
    // in force.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        signal(SIGPIPE, SIG_IGN);
}

std::shared_ptr<COffice> COffice::Attach(HRESULT &hr, std::string &error)
{
    std::lock_guard<std::mutex> guard(attachLock());
    ignoreBrokenPipes();
    std::shared_ptr<COffice> office = current().lock();
    // A quit office is never reused, even when it still answers.
    if (office && !office->m_quit) {
        try {
            office->Check();
            hr = S_OK;
            return office;
        } catch (...) {
            // It has gone away: attach to or start another.
        }
    }
    // The settings are read again here, so a pipe that another process has named since is found.
    office.reset(new COffice(officeSettings()));
    try {
        hr = office->connect() ? S_OK : office->start(error);
    } catch (const css::uno::Exception &e) {
        // UNO exceptions from connecting or starting become CO_E_SERVER_EXEC_FAILURE with the
        // office's message, and the office is stored in current only when hr succeeds.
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
    // An empty result means the socket may be used. Any other text says why not, and "is missing"
    // means no socket exists yet.
    std::string why = foreignSocket(socket);
    if (why == "is missing")
        return false; // no office listens yet
    if (!why.empty()) {
        // Logs a refused socket once rather than on every poll of runUntilAnswering.
        if (m_refused != socket)
            std::fprintf(stderr, "telvane: office pipe %s %s; not connecting to it\n",
                         socket.c_str(), why.c_str());
        m_refused = socket;
        return false;
    }
    Reference<css::bridge::XUnoUrlResolver> resolver =
        css::bridge::UnoUrlResolver::create(localContext());
    try {
        m_context.set(resolver->resolve(ustr("uno:pipe,name=" + m_settings.pipeName +
                                             ";urp;StarOffice.ComponentContext")),
                      UNO_QUERY);
    } catch (const css::connection::NoConnectException &) {
        // Connection failures return false so that runUntilAnswering can poll again.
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
    // The folder lock is held until start returns, so it covers the whole start and record.
    OfficeFolderLock folder;
    if (HRESULT hr = folder.lock(m_settings.officeDir); FAILED(hr)) {
        error =
            "The spreadsheet application's folder may not be used (" + m_settings.officeDir + ")";
        return hr;
    }
    // Another process may have started one while this one waited for the folder.
    m_settings.pipeName = readPipeName(m_settings.pipeFile);
    if (connect())
        return S_OK;
    // The pipe and profile must be named before the arguments and environment below are built from
    // them.
    if (HRESULT hr = prepareStart(error); FAILED(hr))
        return hr;
    const std::vector<std::string> argv = arguments();
    const std::vector<std::string> env = {"UserInstallation=" + fileUrl(m_settings.profileDir)};
    setUpProfile(argv, env);
    HRESULT hr = runUntilAnswering(argv, env, error);
    if (SUCCEEDED(hr))
        record();
    return hr;
}

HRESULT COffice::prepareStart(std::string &error)
{
    // The office named in the folder no longer answers: what it left goes.
    if (!processRuns(m_settings.pidFile))
        removeOfficeSockets(m_settings.pipeName, m_settings.socketsFile);
    // Gets a fresh random name at each start; an empty name means none could be made.
    m_settings.pipeName = newPipeName();
    if (m_settings.pipeName.empty() ||
        !writePrivateFile(m_settings.pipeFile, m_settings.pipeName + "\n") ||
        !reserveSocket(pipeSocketPath(m_settings.pipeName))) {
        error = "The spreadsheet application's pipe cannot be named (" + m_settings.pipeFile + ")";
        return CO_E_SERVER_EXEC_FAILURE;
    }
    m_settings.profileDir =
        renameProfile(m_settings.officeDir, currentProfile(m_settings.officeDir));
    if (m_settings.profileDir.empty()) {
        error = "The spreadsheet application's profile cannot be prepared (" +
                m_settings.officeDir + ")";
        return CO_E_SERVER_EXEC_FAILURE;
    }
    return S_OK;
}

std::vector<std::string> COffice::arguments() const
{
    std::vector<std::string> argv = {m_settings.program,
                                     "--invisible",
                                     "--nologo",
                                     "--norestore",
                                     "--nodefault",
                                     "--nolockcheck",
                                     "--nofirststartwizard",
                                     "--accept=pipe,name=" + m_settings.pipeName +
                                         ";urp;StarOffice.ComponentContext"};
    // --headless goes right after the program, which leaves --accept last; setUpProfile relies on
    // that when it drops the last argument.
    if (m_settings.headless)
        argv.insert(argv.begin() + 1, "--headless");
    return argv;
}

void COffice::setUpProfile(const std::vector<std::string> &argv,
                           const std::vector<std::string> &env)
{
    // A new profile is set up by a run of its own: an office that sets it up while
    // listening would answer on the pipe and then end to be started again.
    if (std::filesystem::exists(m_settings.profileDir + "/user"))
        return;
    // Drops the last argument, --accept, so the init run never listens on the pipe.
    std::vector<std::string> init(argv.begin(), argv.end() - 1);
    init.push_back("--terminate_after_init");
    m_office = spawn(init, env, m_settings.tied);
    // Waits the full start timeout, 90000 ms, for the init run to end on its own, then kills it.
    endProcess(static_cast<int>(std::chrono::milliseconds(kStartTimeout).count()));
}

HRESULT COffice::runUntilAnswering(const std::vector<std::string> &argv,
                                   const std::vector<std::string> &env, std::string &error)
{
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // Counts spawns. After the first spawn it is 1, and an exit code of 81 respawns at counts 1
    // and 2 but not at 3, so there are at most three runs.
    int starts = 0;
    m_office = spawn(argv, env, m_settings.tied);
    ++starts;
    // The loop runs while a process is held; when none is, it falls through to the
    // cannot-be-started error.
    while (m_office) {
        bool ended = false;
        if (connect()) {
            // Still the process that answered: it did not end to be started again.
            ended = !m_office.running();
            // A running process that answers but does not list the pipe socket among its own means
            // some other process holds the pipe.
            if (!ended && answersAsStarted())
                return S_OK;
            m_context.clear();
            m_desktop.clear();
            if (!ended) {
                error = "The spreadsheet application's pipe is held by another process";
                stop(0);
                return CO_E_SERVER_EXEC_FAILURE;
            }
        } else {
            ended = !m_office.running();
        }
        if (ended) {
            const telvane::process::ExitStatus status =
                m_office.exitStatus().value_or(telvane::process::ExitStatus{});
            m_office = {};
            if (status.exited() && status.code == kRestartExitCode && starts < 3) {
                m_office = spawn(argv, env, m_settings.tied);
                ++starts;
                continue;
            }
            error = "The spreadsheet application ended while starting (status " +
                    std::to_string(status.shellCode()) + ")";
            return CO_E_SERVER_EXEC_FAILURE;
        }
        // Checked after each attempt that neither answered nor ended, so a start gets about 90 s
        // of 50 ms polls.
        if (std::chrono::steady_clock::now() > deadline) {
            error = "The spreadsheet application did not answer in time";
            stop(0);
            return CO_E_SERVER_EXEC_FAILURE;
        }
        // The office opens its pipe when it is ready; nothing announces it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error = "The spreadsheet application cannot be started (" + m_settings.program + ")";
    return CO_E_SERVER_EXEC_FAILURE;
}

bool COffice::answersAsStarted()
{
    m_sockets = listeningSockets(m_office.pid());
    return std::find(m_sockets.begin(), m_sockets.end(), pipeSocketPath(m_settings.pipeName)) !=
           m_sockets.end();
}

void COffice::record()
{
    // The pid file lets a later prepareStart or stop tell whether this office still runs and
    // whether it is theirs.
    writePrivateFile(m_settings.pidFile, std::to_string(m_office.pid()) + "\n");
    std::string sockets;
    for (const std::string &path : m_sockets)
        sockets += path + "\n";
    writePrivateFile(m_settings.socketsFile, sockets);
}

COffice::~COffice()
{
    // An office outlives its clients, as the spreadsheet does; only reap a process
    // that has already ended.
    if (m_office && m_office.running())
        m_office.release();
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
    // Counting the frames forces a call to the office, and any exception it raises reaches the
    // caller.
    if (frames.is())
        frames->getFrames()->getCount();
}

void COffice::Quit()
{
    Reference<css::frame::XDesktop2> desktop = Desktop();
    Check();
    bool ended = true;
    try {
        // terminate returns false when the office vetoes ending. ended stays true if the call
        // fails with DisposedException.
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
    // An office this object only attached to is left to end by itself.
    if (!m_office)
        return;
    OfficeFolderLock folder;
    // stop removes files in the shared folder, so it runs under the folder lock.
    folder.lock(m_settings.officeDir);
    stop(15000);
}

void COffice::endProcess(int timeoutMs)
{
    if (!m_office)
        return;
    // After the timeout the process is killed and then reaped with an unbounded wait.
    if (!m_office.wait(std::chrono::milliseconds(timeoutMs))) {
        m_office.kill(SIGKILL);
        m_office.wait();
    }
    m_office = {};
}

void COffice::stop(int timeoutMs)
{
    const pid_t pid = m_office.pid();
    endProcess(timeoutMs);
    // Only what our office left: the folder may name another process's office by now.
    removeSockets(m_sockets);
    m_sockets.clear();
    std::istringstream recorded(telvane::file::readPrivateFile(m_settings.pidFile));
    pid_t named = -1;
    // The pid file is removed only when it names our process. With pid 4242, a file reading 4242
    // is removed, while 5000 there means another office, whose files stay.
    if (pid > 0 && recorded >> named && named == pid) {
        unlink(m_settings.pidFile.c_str());
        removeOfficeSockets(m_settings.pipeName, m_settings.socketsFile);
    }
}

} // namespace telvane::sheet
