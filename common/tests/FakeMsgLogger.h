#pragma once
// An in-process logger object that keeps the entries a debug-log client sends, for
// assertions on what a component logs. Only its log id attaches (7 unless told).

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "IMsgLogger.h"
#include "DebugLogClient.h"

class FakeMsgLogger : public telvane::com::ComObject<FakeMsgLogger, IMsgLogger> {
public:
    static constexpr ULONG kLogId = 7;

    explicit FakeMsgLogger(ULONG logId = kLogId) : m_logId(logId) {}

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
        connected = id == m_logId;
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
        // The basic client sends a time line before each entry.
        if (text.find(" - Time: ") != 8)
            entries.push_back(text);
        return S_OK;
    }
    HRESULT GetLogId(ULONG *id) override
    {
        *id = connected ? m_logId : 0;
        return S_OK;
    }

    // An entry made of these appended items (the client follows each with a blank), its
    // terminator left out.
    bool logged(std::initializer_list<std::string> items) const
    {
        std::string text;
        for (const auto &item : items)
            text += item + " ";
        for (const auto &e : entries)
            if (withoutTerminator(e) == text)
                return true;
        std::fprintf(stderr, "not logged: \"%s\"; %zu entries:\n", text.c_str(), entries.size());
        for (const auto &e : entries)
            std::fprintf(stderr, "  \"%s\"\n", withoutTerminator(e).c_str());
        return false;
    }

    bool connected = false;
    // Each entry as sent, with its terminator.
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

private:
    static std::string withoutTerminator(std::string text)
    {
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    const ULONG m_logId;
};
