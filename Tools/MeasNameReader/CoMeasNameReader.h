#pragma once
// The measurement-name reader component.

#include <memory>

#include "IMeasNameReader.h"
#include "MeasNameReaderWorker.h"

class CoMeasNameReader : public telvane::com::ComObject<CoMeasNameReader, IMeasNameReader> {
public:
    CoMeasNameReader();

    HRESULT ConnectToDebugLog(ULONG ulLogId) override;
    HRESULT DisconnectFromDebugLog() override;
    HRESULT GetHResult(LONG lHResult, BSTR *pbstrHRComment) override;
    HRESULT GetMeasurementCount(ULONG *pulCount) override;
    HRESULT GetMeasurementName(ULONG ulIndex, BSTR *pbstrName) override;
    HRESULT Import(BSTR pbstrDeviceDriver) override;

private:
    // Null when it could not be created: every call but GetHResult then reports so.
    std::unique_ptr<CMeasNameReaderWorker> m_worker;
};
