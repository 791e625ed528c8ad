#pragma once
// The COM shell of the flasher: each method checks that the flasher exists and
// hands the work to it.

#include <memory>

#include "Flasher.h"
#include "IFlashRZ500.h"
#include "com/Dispatch.h"

// Where the ID code may be set: HKLM\<key>, value <name>, REG_BINARY of 7 bytes.
constexpr const char *kFlashSettingsKey = "Software\\Varn\\FlashRZ500";
constexpr const char *kFlashIdCodeValue = "ID Code";

// The ID code from the settings, or the one the component was built with.
FlashIdCode ReadFlashIdCode();

class CoFlashRZ500
    : public telvane::com::ComObject<CoFlashRZ500, IFlashRZ500,
                                     telvane::com::ProvideClassInfoImpl<CoFlashRZ500>> {
public:
    static constexpr bool aggregatable = true;

    CoFlashRZ500();
    // Tests inject shorter pauses and time-outs.
    explicit CoFlashRZ500(FlashTiming timing);
    ~CoFlashRZ500() override;

    HRESULT GetFileXferStatus(UINT *puiFileSizeBytes, UINT *puiBytesXfered,
                              FLOAT *pfPctComplete) override;
    HRESULT Flash(BSTR bstrFileName, UINT dwBaudrate, BSTR bstrComPort) override;
    HRESULT ConnectToDebugLog(ULONG ulLogId) override;
    HRESULT DisconnectFromDebugLog() override;
    HRESULT GetHResult(LONG lHResult, BSTR *pbstrHRComment) override;

private:
    std::unique_ptr<CFlasher> m_pFlasher;
};
