#pragma once
// The firmware flash component: flashes an S-record image into a target's serial
// boot loader and reports progress.

#include "com/Com.h"

constexpr CLSID CLSID_CoFlashRZ500 =
    telvane::com::makeGuid("{A10D5871-A315-4079-AA10-E496B4305058}");
constexpr GUID LIBID_FlashRZ500 = telvane::com::makeGuid("{798CC650-B918-4A84-A27B-EEA1FC43C6B9}");
constexpr GUID APPID_FlashRZ500 = LIBID_FlashRZ500;

// There is no flasher, or synchronisation or the ID check failed.
constexpr HRESULT FLASH_E_UNINITIALIZED = static_cast<HRESULT>(0x80500901);

struct IFlashRZ500 : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{FDC776D3-F8EF-47D5-8FD1-48195D48E7A9}");
    using Base = IUnknown;
    virtual HRESULT GetFileXferStatus(UINT *puiFileSizeBytes, UINT *puiBytesXfered,
                                      FLOAT *pfPctComplete) = 0;
    virtual HRESULT Flash(BSTR bstrFileName, UINT dwBaudrate, BSTR bstrComPort) = 0;
    virtual HRESULT ConnectToDebugLog(ULONG ulLogId) = 0;
    virtual HRESULT DisconnectFromDebugLog() = 0;
    virtual HRESULT GetHResult(LONG lHResult, BSTR *pbstrHRComment) = 0;

protected:
    ~IFlashRZ500() = default;
};

constexpr IID IID_IFlashRZ500 = IFlashRZ500::iid;
