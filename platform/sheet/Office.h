#pragma once
// The running office: a soffice process with a private user profile that listens
// on a named pipe, and the UNO connection to it. One per process while objects of
// the model use it; it attaches to an office that already listens on the pipe, and
// starts one otherwise.
//
// Settings (environment): TELVANE_OFFICE_PROGRAM (soffice.bin to start),
// TELVANE_OFFICE_HEADLESS (1: never show windows; the default without a display or
// when the office has no window system),
// TELVANE_OFFICE_TIED (1: the office dies with the process that started it).
// The profile follows the runtime directory, so each user session (and each test
// process) has an office of its own. Its pipe has a name made at random when the office
// is started, kept in the private runtime directory: only we can find it, and a socket
// at that name is used only when it is ours, no one else may write to it and the office
// we started listens on it. The profile gets a new random name at each start, so the
// office's single-instance pipe has a name no one else can know (see OfficePipe.h).

#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "com/HResult.h"
#include "process/Process.h"
#include "sheet/OfficePipe.h"

namespace telvane::sheet {

struct OfficeSettings {
    std::string program;
    std::string officeDir;   // private: the profile and the files below
    std::string profileDir;  // renamed at each start; empty before the first
    std::string pipeFile;    // the pipe's name, written when the office is started
    std::string pipeName;    // as read from pipeFile; empty when there is none to trust
    std::string pidFile;     // the pid of an office this process started
    std::string socketsFile; // the socket files that office listens on
    bool headless = true;
    bool tied = false;
};

OfficeSettings officeSettings();

// Leaves SIGPIPE ignored unless the process handles it itself.
void ignoreBrokenPipes();

class COffice {
public:
    // The office of this process, started or attached on first use. On failure the
    // code (CO_E_SERVER_EXEC_FAILURE when it cannot be started) and a description.
    static std::shared_ptr<COffice> Attach(HRESULT &hr, std::string &error);

    ~COffice();
    COffice(const COffice &) = delete;
    COffice &operator=(const COffice &) = delete;

    // Throws SheetError once the office has been quit; the office's own exceptions
    // when it has gone away.
    ::com::sun::star::uno::Reference<::com::sun::star::frame::XDesktop2> Desktop();
    ::com::sun::star::uno::Reference<::com::sun::star::uno::XComponentContext> Context();
    // A round trip to the office; throws when it no longer answers.
    void Check();
    // Ends the office and waits for a process of ours to exit.
    void Quit();
    bool Headless() const { return m_settings.headless; }

private:
    explicit COffice(OfficeSettings settings) : m_settings(std::move(settings)) {}
    // The steps of a start, with the office folder locked.
    HRESULT start(std::string &error);
    HRESULT prepareStart(std::string &error);
    std::vector<std::string> arguments() const;
    void setUpProfile(const std::vector<std::string> &argv, const std::vector<std::string> &env);
    HRESULT runUntilAnswering(const std::vector<std::string> &argv,
                              const std::vector<std::string> &env, std::string &error);
    bool answersAsStarted();
    void record();

    bool connect();
    // Waits up to timeoutMs for the office we started to exit, then kills and reaps it.
    void endProcess(int timeoutMs);
    // The same, and removes what that office left (with the office folder locked).
    void stop(int timeoutMs);

    OfficeSettings m_settings;
    std::mutex m_lock;
    ::com::sun::star::uno::Reference<::com::sun::star::uno::XComponentContext> m_context;
    ::com::sun::star::uno::Reference<::com::sun::star::frame::XDesktop2> m_desktop;
    telvane::process::Child m_office;   // a process we started, until it has been reaped
    std::vector<std::string> m_sockets; // the socket files it listens on
    std::string m_refused;              // the socket last refused, named in the log once
    bool m_quit = false;
};

} // namespace telvane::sheet
