#pragma once
// One client's handle on a log of the server's open-log table.

#include <mutex>

#include "IMsgLogger.h"
#include "MsgLogTable.h"
#include "com/Dispatch.h"

class CoMsgLogger
    : public telvane::com::ComObject<CoMsgLogger, IMsgLogger2,
                                     telvane::com::ProvideClassInfoImpl<CoMsgLogger>> {
public:
    CoMsgLogger();
    explicit CoMsgLogger(CMsgLogTable &table);
    ~CoMsgLogger() override;

    HRESULT Open(BSTR bstrPathFile, ULONG *pulLoggerId) override;
    HRESULT Close() override;
    HRESULT IsLogOpen(USHORT *pusOpenFlag) override;
    HRESULT StartLog() override;
    HRESULT StopLog() override;
    HRESULT IsLogStarted(USHORT *pusLogStartedFlag) override;
    HRESULT Connect(ULONG ulLoggerId) override;
    HRESULT Disconnect() override;
    HRESULT Reset() override;
    HRESULT SetMaxLogFileSize_MB(ULONG ulMaxFileSize_MB) override;
    HRESULT GetMaxLogFileSize_MB(ULONG *pulMaxFileSize_MB) override;
    HRESULT GetLogFileName(BSTR *pbstrPathFile) override;
    HRESULT LogMessage(BSTR bstrMsg) override;
    HRESULT GetLogId(ULONG *pulLogId) override;
    HRESULT OpenMode(BSTR bstrPathFile, BSTR bstrOpenMode, ULONG *pulLoggerId) override;
    HRESULT LogFormattedMessage(BSTR bstrMsg) override;

private:
    HRESULT open(BSTR bstrPathFile, const char *mode, ULONG *pulLoggerId);
    void detach();

    CMsgLogTable &m_table;
    // Clients call their object from one thread at a time; the lock keeps a client
    // that does not from freeing the log under another call.
    std::recursive_mutex m_lock;
    CMsgLog *m_log = nullptr; // one reference held while attached
};
