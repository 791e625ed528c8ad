#pragma once
// The measurement-name reader: the names of a device's measurements, read from
// its driver file and the shared text table TextStd.csv. Not dual.

#include "com/Com.h"

constexpr CLSID CLSID_CoMeasNameReader =
    telvane::com::makeGuid("{3CDEAD1E-33D4-4EFD-ADD7-470370BA1108}");
constexpr GUID LIBID_MeasNameLib = telvane::com::makeGuid("{DEA5261B-771D-40C6-8E4D-EA35A81134A6}");
constexpr GUID APPID_MeasNameReader = LIBID_MeasNameLib;

struct IMeasNameReader : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{AC97DC2F-D1F6-41C1-B549-0E432A7818F5}");
    using Base = IUnknown;
    virtual HRESULT ConnectToDebugLog(ULONG ulLogId) = 0;
    virtual HRESULT DisconnectFromDebugLog() = 0;
    virtual HRESULT GetHResult(LONG lHResult, BSTR *pbstrHRComment) = 0;
    virtual HRESULT GetMeasurementCount(ULONG *pulCount) = 0;
    virtual HRESULT GetMeasurementName(ULONG ulIndex, BSTR *pbstrName) = 0;
    virtual HRESULT Import(BSTR pbstrDeviceDriver) = 0;

protected:
    ~IMeasNameReader() = default;
};

constexpr IID IID_IMeasNameReader = IMeasNameReader::iid;

// Result codes of the reader (the block is shared with the spreadsheet component's texts).
constexpr HRESULT MNR_E_UNINITIALIZED = hr_(0x80501E01);
constexpr HRESULT MNR_E_CLOSURE = hr_(0x80501E02);
constexpr HRESULT MNR_E_OPEN = hr_(0x80501E03);
constexpr HRESULT MNR_E_IMPORT = hr_(0x80501E04);
constexpr HRESULT MNR_E_NOT_FOUND = hr_(0x80501E05);
constexpr HRESULT MNR_E_NO_MEASUREMENTS = hr_(0x80501E06);
// Never returned: the table's texts for them stand as they always have.
constexpr HRESULT MNR_E_CHART_WIZARD = hr_(0x80501E07);
constexpr HRESULT MNR_E_NO_X_DATA = hr_(0x80501E08);
constexpr HRESULT MNR_E_NO_Y_DATA = hr_(0x80501E09);
constexpr HRESULT MNR_E_MAX_TERMS = hr_(0x80501E0A);
constexpr HRESULT MNR_E_OPEN_EXCEPTION = hr_(0x80501E0B);
constexpr HRESULT MNR_E_CLOSE_EXCEPTION = hr_(0x80501E0C);
