/*
 * Declares the logger server's COM identities and its interfaces. These are the class id, the type
 * library id (reused as the app id), IMsgLogger with the open, start, connect, size and logging
 * calls, and IMsgLogger2, which adds OpenMode and LogFormattedMessage after them. Each interface
 * carries its IID and names its Base for the com helpers.
 */
#pragma once
// The logger server's interfaces. Not dual; marshalled by VarnMsgLoggerPS.

#include "com/Com.h"

constexpr CLSID CLSID_CoMsgLogger =
    telvane::com::makeGuid("{6FCBB691-540D-4F15-A439-B594BF6792C3}");
constexpr GUID LIBID_VarnMsgLogger =
    telvane::com::makeGuid("{BABEBE91-275F-4379-8223-504ADC1C7527}");
// The app id takes the same value as the type library id.
constexpr GUID APPID_VarnMsgLogger = LIBID_VarnMsgLogger;

struct IMsgLogger : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{1545676E-7B71-4164-B2BD-0427B8420C9F}");
    using Base = IUnknown;
    // Under COM the declaration order fixes the vtable slots that clients and the proxy use, so
    // new calls go in IMsgLogger2.
    virtual HRESULT Open(BSTR bstrPathFile, ULONG *pulLoggerId) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT IsLogOpen(USHORT *pusOpenFlag) = 0;
    virtual HRESULT StartLog() = 0;
    virtual HRESULT StopLog() = 0;
    virtual HRESULT IsLogStarted(USHORT *pusLogStartedFlag) = 0;
    virtual HRESULT Connect(ULONG ulLoggerId) = 0;
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT SetMaxLogFileSize_MB(ULONG ulMaxFileSize_MB) = 0;
    virtual HRESULT GetMaxLogFileSize_MB(ULONG *pulMaxFileSize_MB) = 0;
    virtual HRESULT GetLogFileName(BSTR *pbstrPathFile) = 0;
    virtual HRESULT LogMessage(BSTR bstrMsg) = 0;
    virtual HRESULT GetLogId(ULONG *pulLogId) = 0;

protected:
    // The destructor is protected and non-virtual, so no client can delete through the interface;
    // lifetime goes through Release.
    ~IMsgLogger() = default;
};

struct IMsgLogger2 : IMsgLogger {
    static constexpr IID iid = telvane::com::makeGuid("{127953C0-7FF3-454E-B792-057F37B3E687}");
    using Base = IMsgLogger;
    virtual HRESULT OpenMode(BSTR bstrPathFile, BSTR bstrOpenMode, ULONG *pulLoggerId) = 0;
    virtual HRESULT LogFormattedMessage(BSTR bstrMsg) = 0;

protected:
    ~IMsgLogger2() = default;
};

constexpr IID IID_IMsgLogger = IMsgLogger::iid;
constexpr IID IID_IMsgLogger2 = IMsgLogger2::iid;
