#pragma once
// An in-process logger object that keeps the entries a debug-log client sends, so a test
// can read what the reader logged. Every log id attaches.

#include <string>
#include <vector>

#include "VarnMsgLogger/IMsgLogger.h"
#include "common/DebugLogClient.h"

class CapturedLog : public telvane::com::ComObject<CapturedLog, IMsgLogger> {
public:
    HRESULT Open(BSTR, ULONG *) override { return E_NOTIMPL; }
    HRESULT Close() override { return S_OK; }
    HRESULT IsLogOpen(USHORT *flag) override
    {
        *flag = 1;
        return S_OK;
    }
    HRESULT StartLog() override { return S_OK; }
    HRESULT StopLog() override { return S_OK; }
    HRESULT IsLogStarted(USHORT *flag) override { return IsLogOpen(flag); }
    HRESULT Connect(ULONG) override { return S_OK; }
    HRESULT Disconnect() override { return S_OK; }
    HRESULT Reset() override { return S_OK; }
    HRESULT SetMaxLogFileSize_MB(ULONG) override { return S_OK; }
    HRESULT GetMaxLogFileSize_MB(ULONG *mb) override
    {
        *mb = 1;
        return S_OK;
    }
    HRESULT GetLogFileName(BSTR *path) override
    {
        *path = nullptr;
        return S_OK;
    }
    HRESULT LogMessage(BSTR msg) override
    {
        std::string text = telvane::com::bstrToUtf8(msg);
        // The basic client sends a time line before each entry.
        if (text.find(" - Time: ") != 8)
            entries.push_back(text);
        return S_OK;
    }
    HRESULT GetLogId(ULONG *id) override
    {
        *id = 1;
        return S_OK;
    }

    static DebugLogHooks hooksFor(const telvane::com::ComPtr<CapturedLog> &log)
    {
        DebugLogHooks hooks;
        hooks.createLogger = [log](REFIID riid, void **ppv) {
            return log->QueryInterface(riid, ppv);
        };
        return hooks;
    }

    std::vector<std::string> entries;
};
