#pragma once
// An in-process logger object that keeps the entries a debug-log client sends, for
// assertions on what the parser logs. Log id 7 attaches; any other is refused.

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "VarnMsgLogger/IMsgLogger.h"
#include "common/DebugLogClient.h"

class FakeMsgLogger : public telvane::com::ComObject<FakeMsgLogger, IMsgLogger> {
public:
    static constexpr ULONG kLogId = 7;

    HRESULT Open(BSTR, ULONG *) override { return E_NOTIMPL; }
    HRESULT Close() override { return S_OK; }
    HRESULT IsLogOpen(USHORT *flag) override
    {
        *flag = connected ? 1 : 0;
        return S_OK;
    }
    HRESULT StartLog() override { return S_OK; }
    HRESULT StopLog() override { return S_OK; }
    HRESULT IsLogStarted(USHORT *flag) override { return IsLogOpen(flag); }
    HRESULT Connect(ULONG id) override
    {
        connected = id == kLogId;
        return connected ? S_OK : E_FAIL;
    }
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
        *path = telvane::com::bstrFromUtf8("fake.log");
        return S_OK;
    }
    HRESULT LogMessage(BSTR msg) override
    {
        std::string text = telvane::com::bstrToUtf8(msg);
        // The basic client sends a time line, then the entry with its terminator.
        if (text.find(" - Time: ") == 8)
            return S_OK;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        entries.push_back(text);
        return S_OK;
    }
    HRESULT GetLogId(ULONG *id) override
    {
        *id = connected ? kLogId : 0;
        return S_OK;
    }

    // An entry made of these appended items (the client follows each with a blank).
    bool logged(std::initializer_list<std::string> items) const
    {
        std::string text;
        for (const auto &item : items)
            text += item + " ";
        for (const auto &e : entries)
            if (e == text)
                return true;
        std::fprintf(stderr, "not logged: \"%s\"; %zu entries:\n", text.c_str(), entries.size());
        for (const auto &e : entries)
            std::fprintf(stderr, "  \"%s\"\n", e.c_str());
        return false;
    }

    bool connected = false;
    std::vector<std::string> entries;

    // Hooks that hand this object to a client.
    static DebugLogHooks hooksFor(const telvane::com::ComPtr<FakeMsgLogger> &fake)
    {
        DebugLogHooks hooks;
        hooks.createLogger = [fake](REFIID riid, void **ppv) {
            return fake->QueryInterface(riid, ppv);
        };
        return hooks;
    }
};
