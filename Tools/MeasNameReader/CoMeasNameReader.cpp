/*
 * Exposes the measurement name reader as a COM-style object that forwards each call to one
 * CMeasNameReaderWorker. The worker is created with nothrow new, so a failed allocation leaves it
 * null and each method then answers MNR_E_UNINITIALIZED. Most calls run inside guarded, strings
 * cross the interface as BSTR and are converted to and from UTF-8, and an output pointer is
 * written only once a result is ready.
 */
#include "CoMeasNameReader.h"

#include <new>

#include "ResultText.h"
#include "com/Guarded.h"

using telvane::com::bstrFromUtf8;
using telvane::com::bstrToUtf8;
using telvane::com::guarded;

// Without nothrow, a failed allocation would throw out of the constructor.
CoMeasNameReader::CoMeasNameReader() : m_worker(new (std::nothrow) CMeasNameReaderWorker) {}

HRESULT CoMeasNameReader::ConnectToDebugLog(ULONG ulLogId)
{
    return guarded([&]() -> HRESULT {
        if (!m_worker)
            return MNR_E_UNINITIALIZED;
        return m_worker->Log().Connect(ulLogId) ? S_OK : E_FAIL;
    });
}

HRESULT CoMeasNameReader::DisconnectFromDebugLog()
{
    return guarded([&]() -> HRESULT {
        if (!m_worker)
            return MNR_E_UNINITIALIZED;
        m_worker->Log().Disconnect();
        return S_OK;
    });
}

HRESULT CoMeasNameReader::GetHResult(LONG lHResult, BSTR *pbstrHRComment)
{
    if (!pbstrHRComment)
        return E_POINTER;
    // The pointer is checked before guarded runs; a null BSTR from conversion is reported as
    // E_OUTOFMEMORY and *pbstrHRComment is left alone.
    return guarded([&]() -> HRESULT {
        BSTR text = bstrFromUtf8(MeasNameResultText(lHResult));
        if (!text)
            return E_OUTOFMEMORY;
        *pbstrHRComment = text;
        return S_OK;
    });
}

HRESULT CoMeasNameReader::GetMeasurementCount(ULONG *pulCount)
{
    if (!m_worker)
        return MNR_E_UNINITIALIZED;
    if (!pulCount)
        return E_POINTER;
    // This call runs outside guarded and returns the worker's result as is.
    return m_worker->GetMeasurementCount(pulCount);
}

HRESULT CoMeasNameReader::GetMeasurementName(ULONG ulIndex, BSTR *pbstrName)
{
    return guarded([&]() -> HRESULT {
        if (!m_worker)
            return MNR_E_UNINITIALIZED;
        if (!pbstrName)
            return E_POINTER;
        std::string name;
        HRESULT hr = m_worker->GetMeasurementName(ulIndex, &name);
        // A worker failure is returned unchanged, and *pbstrName is not written.
        if (FAILED(hr))
            return hr;
        BSTR text = bstrFromUtf8(name);
        if (!text)
            return E_OUTOFMEMORY;
        *pbstrName = text;
        return S_OK;
    });
}

HRESULT CoMeasNameReader::Import(BSTR pbstrDeviceDriver)
{
    return guarded([&]() -> HRESULT {
        if (!m_worker)
            return MNR_E_UNINITIALIZED;
        // The BSTR argument is converted to a UTF-8 std::string before the worker sees it.
        return m_worker->Import(bstrToUtf8(pbstrDeviceDriver));
    });
}
