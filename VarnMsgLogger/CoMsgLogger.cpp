/*
 * Implements the COM logger object. Each instance holds at most one reference to a CMsgLog from a
 * shared CMsgLogTable (the process table by default). It gets that reference by path in Open and
 * OpenMode or by id in Connect, and drops it in detach. Every public method takes m_lock, checks
 * its pointer and attachment, then runs the work through guarded. resultOf and openFailure turn
 * log results into HRESULTs. OpenMode calls open while already holding the lock, which the
 * recursive mutex allows.
 */
#include "CoMsgLogger.h"

#include <cerrno>

#include "com/Guarded.h"

using telvane::com::bstrFromUtf8;
using telvane::com::bstrToUtf8;
using telvane::com::guarded;

namespace {

// Written maps to S_OK and EmptyMessage to E_UNEXPECTED. Refused, Failed and any other value fall
// through to E_FAIL.
HRESULT resultOf(LogWrite w)
{
    switch (w) {
    case LogWrite::Written:
        return S_OK;
    case LogWrite::EmptyMessage:
        return E_UNEXPECTED;
    case LogWrite::Refused:
    case LogWrite::Failed:
        break;
    }
    return E_FAIL;
}

// A failed open or reset; a link at the log's path is named as such.
HRESULT openFailure(CMsgLog &log)
{
    // ELOOP comes from the O_NOFOLLOW open in CMsgLog when the path is a symbolic link.
    return log.OpenError() == ELOOP ? HRESULT_FROM_WIN32(ERROR_STOPPED_ON_SYMLINK) : E_FAIL;
}

} // namespace

CoMsgLogger::CoMsgLogger() : m_table(CMsgLogTable::Process()) {}

CoMsgLogger::CoMsgLogger(CMsgLogTable &table) : m_table(table) {}

CoMsgLogger::~CoMsgLogger()
{
    // Exceptions are swallowed because a destructor must not throw.
    try {
        std::lock_guard lock(m_lock);
        detach();
    } catch (...) {
    }
}

void CoMsgLogger::detach()
{
    CMsgLog *log = m_log;
    // The pointer is cleared before Release, so m_log never points at a log whose reference was
    // given back.
    m_log = nullptr;
    m_table.Release(log);
}

HRESULT CoMsgLogger::open(BSTR bstrPathFile, const char *mode, ULONG *pulLoggerId)
{
    std::lock_guard lock(m_lock);
    // A null out-pointer is rejected before any work. The id is then zeroed so that every failure
    // path leaves 0.
    if (!pulLoggerId)
        return E_POINTER;
    *pulLoggerId = 0;
    return guarded([&] {
        std::string path = bstrToUtf8(bstrPathFile);
        // An attached open log succeeds only for the same file and returns its id. A different
        // path fails rather than switching logs.
        if (m_log && m_log->IsOpen()) {
            if (!m_log->HasPath(path))
                return E_FAIL;
            *pulLoggerId = m_log->GetId();
            return S_OK;
        }
        if (!m_log) {
            m_log = m_table.AttachByPath(path);
            if (!m_log)
                return E_FAIL;
        } else if (CMsgLog *holder = m_table.AttachHolder(path, m_log)) {
            // A second stream on a file another log holds would interleave both.
            m_table.Release(m_log);
            m_log = holder;
        }
        // A null mode goes through Open, which opens with "w" and truncates the file.
        bool opened = mode ? m_log->OpenMode(path, mode) : m_log->Open(path);
        if (!opened)
            return openFailure(*m_log);
        *pulLoggerId = m_log->GetId();
        return S_OK;
    });
}

HRESULT CoMsgLogger::Open(BSTR bstrPathFile, ULONG *pulLoggerId)
{
    return open(bstrPathFile, nullptr, pulLoggerId);
}

HRESULT CoMsgLogger::OpenMode(BSTR bstrPathFile, BSTR bstrOpenMode, ULONG *pulLoggerId)
{
    std::lock_guard lock(m_lock);
    if (!pulLoggerId)
        return E_POINTER;
    *pulLoggerId = 0;
    return guarded([&] {
        std::string mode = bstrToUtf8(bstrOpenMode);
        return open(bstrPathFile, mode.c_str(), pulLoggerId);
    });
}

HRESULT CoMsgLogger::Close()
{
    std::lock_guard lock(m_lock);
    return guarded([&] {
        // Closes the file of the shared log, which all its clients see, then drops this object's
        // reference.
        if (m_log) {
            m_log->Close();
            detach();
        }
        return S_OK;
    });
}

HRESULT CoMsgLogger::IsLogOpen(USHORT *pusOpenFlag)
{
    std::lock_guard lock(m_lock);
    // Attachment is checked before the pointer, so a detached object returns E_FAIL even when
    // given null.
    if (!m_log)
        return E_FAIL;
    if (!pusOpenFlag)
        return E_POINTER;
    return guarded([&] {
        *pusOpenFlag = m_log->IsOpen() ? 1 : 0;
        return S_OK;
    });
}

HRESULT CoMsgLogger::StartLog()
{
    std::lock_guard lock(m_lock);
    if (!m_log)
        return E_FAIL;
    return guarded([&] { return m_log->Start() ? S_OK : E_FAIL; });
}

HRESULT CoMsgLogger::StopLog()
{
    std::lock_guard lock(m_lock);
    if (!m_log)
        return E_FAIL;
    return guarded([&] {
        m_log->Stop();
        return S_OK;
    });
}

HRESULT CoMsgLogger::IsLogStarted(USHORT *pusLogStartedFlag)
{
    std::lock_guard lock(m_lock);
    if (!m_log)
        return E_FAIL;
    if (!pusLogStartedFlag)
        return E_POINTER;
    return guarded([&] {
        *pusLogStartedFlag = m_log->IsStarted() ? 1 : 0;
        return S_OK;
    });
}

HRESULT CoMsgLogger::Connect(ULONG ulLoggerId)
{
    std::lock_guard lock(m_lock);
    return guarded([&] {
        // Already attached: the call succeeds only for the same id and never switches logs.
        if (m_log)
            return m_log->GetId() == ulLoggerId ? S_OK : E_FAIL;
        m_log = m_table.AttachById(ulLoggerId);
        return m_log ? S_OK : E_FAIL;
    });
}

HRESULT CoMsgLogger::Disconnect()
{
    std::lock_guard lock(m_lock);
    return guarded([&] {
        detach();
        return S_OK;
    });
}

HRESULT CoMsgLogger::Reset()
{
    std::lock_guard lock(m_lock);
    if (!m_log)
        return E_FAIL;
    // Reset reopens the same path truncated; a failure maps through openFailure.
    return guarded([&] { return m_log->Reset() ? S_OK : openFailure(*m_log); });
}

HRESULT CoMsgLogger::SetMaxLogFileSize_MB(ULONG ulMaxFileSize_MB)
{
    std::lock_guard lock(m_lock);
    if (!m_log)
        return E_FAIL;
    // A size of zero is refused by SetMaxSizeMB and becomes E_FAIL.
    return guarded([&] { return m_log->SetMaxSizeMB(ulMaxFileSize_MB) ? S_OK : E_FAIL; });
}

HRESULT CoMsgLogger::GetMaxLogFileSize_MB(ULONG *pulMaxFileSize_MB)
{
    std::lock_guard lock(m_lock);
    if (!m_log)
        return E_FAIL;
    if (!pulMaxFileSize_MB)
        return E_POINTER;
    return guarded([&] {
        *pulMaxFileSize_MB = m_log->GetMaxSizeMB();
        return S_OK;
    });
}

HRESULT CoMsgLogger::GetLogFileName(BSTR *pbstrPathFile)
{
    std::lock_guard lock(m_lock);
    if (!pbstrPathFile)
        return E_POINTER;
    *pbstrPathFile = nullptr;
    if (!m_log)
        return E_FAIL;
    return guarded([&] {
        BSTR b = bstrFromUtf8(m_log->GetPath());
        // A failed conversion to BSTR yields E_UNEXPECTED, and the out-pointer stays null.
        if (!b)
            return E_UNEXPECTED;
        *pbstrPathFile = b;
        return S_OK;
    });
}

HRESULT CoMsgLogger::LogMessage(BSTR bstrMsg)
{
    std::lock_guard lock(m_lock);
    if (!m_log)
        return E_FAIL;
    // The text is converted inside guarded, so a throw there is handled like one from the write.
    return guarded([&] { return resultOf(m_log->WriteMessage(bstrToUtf8(bstrMsg))); });
}

HRESULT CoMsgLogger::LogFormattedMessage(BSTR bstrMsg)
{
    std::lock_guard lock(m_lock);
    if (!m_log)
        return E_FAIL;
    return guarded([&] { return resultOf(m_log->WriteFormatted(bstrToUtf8(bstrMsg))); });
}

HRESULT CoMsgLogger::GetLogId(ULONG *pulLogId)
{
    std::lock_guard lock(m_lock);
    if (!m_log)
        return E_FAIL;
    if (!pulLogId)
        return E_POINTER;
    *pulLogId = m_log->GetId();
    return S_OK;
}
