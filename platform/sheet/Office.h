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
// The profile and the pipe follow the runtime directory, so each user session
// (and each test process) has an office of its own.

#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

#include "com/HResult.h"

namespace telvane::sheet {

struct OfficeSettings {
    std::string program;
    std::string profileDir;
    std::string pipeName;
    std::string pidFile; // the pid of an office this process started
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
    HRESULT start(std::string &error);
    bool connect();
    void waitForExit(int timeoutMs);

    OfficeSettings m_settings;
    std::mutex m_lock;
    ::com::sun::star::uno::Reference<::com::sun::star::uno::XComponentContext> m_context;
    ::com::sun::star::uno::Reference<::com::sun::star::frame::XDesktop2> m_desktop;
    pid_t m_pid = -1; // a process we started, until it has been reaped
    bool m_quit = false;
};

} // namespace telvane::sheet
