/*
 * Wraps a CLogFileParser engine that is created on demand. Each method checks its pointers and
 * whether the engine exists, then forwards to it, turning BSTR paths and results into UTF-8 and
 * back. Most bodies run inside Guarded, so an exception inside becomes E_FAIL instead of leaving
 * the method. Opening, PutRawBinaryData and ConnectToDebugLog create the engine if it is missing.
 * The other engine calls answer VFP_E_UNINITIALIZED when there is none. CloseFile, a failed open
 * and the destructor all drop the engine.
 */
#include "CoVarnFileParser.h"

#include <new>
#include <utility>

#include "ResultText.h"
#include "com/Guarded.h"

using telvane::com::bstrFromUtf8;
using telvane::com::bstrToUtf8;

namespace {
// No exception leaves a method: one inside gives E_FAIL (the exports give their own code).
template <class Body> HRESULT Guarded(Body &&body)
{
    return telvane::com::guarded(std::forward<Body>(body), E_FAIL);
}
} // namespace

CoVarnFileParser::~CoVarnFileParser()
{
    CloseFile();
}

// nothrow new turns an allocation failure into a null engine, which callers report as
// VFP_E_UNINITIALIZED. An existing engine is reused rather than replaced.
bool CoVarnFileParser::EnsureEngine()
{
    if (!m_engine)
        m_engine.reset(new (std::nothrow) CLogFileParser);
    return m_engine != nullptr;
}

// OpenFile and OpenFile2 both use this. A driver path loads measurement names after the log opens,
// and that load's result is not checked. The tick-time flag is written only when the open
// succeeds.
HRESULT CoVarnFileParser::OpenWith(BSTR logPath, const BSTR *driverPath, LONG *pbIsTickTimeDefined)
{
    // Checked before any engine exists, so a null flag pointer returns without creating an engine.
    if (!pbIsTickTimeDefined)
        return E_POINTER;
    const HRESULT hr = Guarded([&]() -> HRESULT {
        if (!EnsureEngine())
            return VFP_E_UNINITIALIZED;
        HRESULT opened = m_engine->OpenFile(bstrToUtf8(logPath));
        if (FAILED(opened))
            return opened;
        if (driverPath)
            m_engine->LoadMeasurementNames(*driverPath);
        *pbIsTickTimeDefined = m_engine->TickTime() != 0 ? 1 : 0;
        return opened;
    });
    if (SUCCEEDED(hr))
        return hr;
    // A failed open leaves no engine, and with it no debug-log attachment.
    CloseFile();
    return hr;
}

HRESULT CoVarnFileParser::OpenFile(BSTR bstrPathFileName, LONG *pbIsTickTimeDefined)
{
    return OpenWith(bstrPathFileName, nullptr, pbIsTickTimeDefined);
}

HRESULT CoVarnFileParser::OpenFile2(BSTR bstrLogPathFileName, BSTR bstrDevDrvPathFileName,
                                    LONG *pbIsTickTimeDefined)
{
    return OpenWith(bstrLogPathFileName, &bstrDevDrvPathFileName, pbIsTickTimeDefined);
}

HRESULT CoVarnFileParser::CloseFile()
{
    // Resetting an empty pointer does nothing, so CloseFile answers S_OK even when nothing is
    // open.
    return Guarded([&]() -> HRESULT {
        m_engine.reset();
        return S_OK;
    });
}

HRESULT CoVarnFileParser::ParseFile()
{
    return Guarded([&]() -> HRESULT {
        if (!m_engine)
            return VFP_E_UNINITIALIZED;
        return m_engine->ParseFile();
    });
}

// Runs outside Guarded and checks the engine before the pointer, so a missing engine is reported
// ahead of a null pointer. A tick time of 0 is still written but is reported as
// VFP_E_NO_TICK_TIME.
HRESULT CoVarnFileParser::get_TickTime(USHORT *pusTickTime)
{
    if (!m_engine)
        return VFP_E_UNINITIALIZED;
    if (!pusTickTime)
        return E_POINTER;
    *pusTickTime = m_engine->TickTime();
    return *pusTickTime != 0 ? S_OK : VFP_E_NO_TICK_TIME;
}

// Needs an existing engine and does not create one.
HRESULT CoVarnFileParser::put_TickTime(USHORT usTickTime)
{
    if (!m_engine)
        return VFP_E_UNINITIALIZED;
    return m_engine->SetTickTime(usTickTime);
}

HRESULT CoVarnFileParser::SaveToCSVFormat(BSTR bstrPathFileName)
{
    return Guarded([&]() -> HRESULT {
        if (!m_engine)
            return VFP_E_UNINITIALIZED;
        return m_engine->SaveToCSVFormat(bstrToUtf8(bstrPathFileName));
    });
}

HRESULT CoVarnFileParser::SaveToXmlFormat(BSTR bstrPathFileName)
{
    return Guarded([&]() -> HRESULT {
        if (!m_engine)
            return VFP_E_UNINITIALIZED;
        return m_engine->SaveToXmlFormat(bstrToUtf8(bstrPathFileName));
    });
}

// The engine's 16-bit words go into the BSTR one word per OLECHAR, so plNumOfBytes receives the
// word count: 10 words give 10. Outputs are written only after the allocation succeeds, and the
// caller then owns the BSTR.
HRESULT CoVarnFileParser::GetRawBinaryData(BSTR *pbstrRawBinaryData, ULONG *plNumOfBytes)
{
    return Guarded([&]() -> HRESULT {
        if (!m_engine)
            return VFP_E_UNINITIALIZED;
        if (!pbstrRawBinaryData || !plNumOfBytes)
            return E_POINTER;
        std::vector<USHORT> words;
        HRESULT hr = m_engine->GetRawBinaryData(words);
        if (FAILED(hr))
            return hr;
        // The reinterpret_cast below treats the USHORT words as OLECHARs, so the build stops if
        // their sizes differ.
        static_assert(sizeof(OLECHAR) == sizeof(USHORT));
        BSTR vector = SysAllocStringLen(reinterpret_cast<const OLECHAR *>(words.data()),
                                        static_cast<UINT>(words.size()));
        if (!vector)
            return E_FAIL;
        *pbstrRawBinaryData = vector;
        *plNumOfBytes = static_cast<ULONG>(words.size());
        return S_OK;
    });
}

// Creates an engine if none exists, so raw data can be loaded without opening a file. Passes the
// engine both the caller's count and the BSTR's own length.
HRESULT CoVarnFileParser::PutRawBinaryData(BSTR bstrRawBinaryData, ULONG lNumOfBytes)
{
    return Guarded([&]() -> HRESULT {
        if (!EnsureEngine())
            return VFP_E_UNINITIALIZED;
        return m_engine->PutRawBinaryData(reinterpret_cast<const USHORT *>(bstrRawBinaryData),
                                          lNumOfBytes, SysStringLen(bstrRawBinaryData));
    });
}

// All four pointers are checked before the engine is asked. Outputs are written only once the
// serial number has converted, so a failure leaves them unchanged.
HRESULT CoVarnFileParser::GetLogHeaderData(BSTR *pbstrSerialNumber, USHORT *pusDeviceID,
                                           USHORT *pusManufID, USHORT *pusTickTime)
{
    return Guarded([&]() -> HRESULT {
        if (!m_engine)
            return VFP_E_UNINITIALIZED;
        if (!pbstrSerialNumber || !pusDeviceID || !pusManufID || !pusTickTime)
            return E_POINTER;
        std::string serial;
        USHORT device = 0, manuf = 0, tick = 0;
        HRESULT hr = m_engine->GetLogHeaderData(&serial, &device, &manuf, &tick);
        if (FAILED(hr))
            return hr;
        BSTR text = bstrFromUtf8(serial);
        if (!text)
            return E_FAIL;
        *pbstrSerialNumber = text;
        *pusDeviceID = device;
        *pusManufID = manuf;
        *pusTickTime = tick;
        return S_OK;
    });
}

HRESULT CoVarnFileParser::ConnectToDebugLog(ULONG ulLogId)
{
    return Guarded([&]() -> HRESULT {
        if (!EnsureEngine())
            return VFP_E_UNINITIALIZED;
        // A refused connection is reported as VFP_E_UNINITIALIZED.
        return m_engine->Log().Connect(ulLogId) ? S_OK : VFP_E_UNINITIALIZED;
    });
}

HRESULT CoVarnFileParser::DisconnectFromDebugLog()
{
    return Guarded([&]() -> HRESULT {
        if (!m_engine)
            return VFP_E_UNINITIALIZED;
        m_engine->Log().Disconnect();
        return S_OK;
    });
}

// Needs no engine; it only turns the code into its text.
HRESULT CoVarnFileParser::GetHResult(LONG lHResult, BSTR *pbstrHRComment)
{
    return Guarded([&]() -> HRESULT {
        if (!pbstrHRComment)
            return E_POINTER;
        BSTR text = bstrFromUtf8(FileParserResultText(lHResult));
        if (!text)
            return E_FAIL;
        *pbstrHRComment = text;
        return S_OK;
    });
}
