/*
 * Exposes the flasher through IFlashRZ500. Construction reads the ID code (a registry value over
 * the built-in one) and creates one CFlasher. Each method except GetHResult returns
 * FLASH_E_UNINITIALIZED when that flasher is absent, and otherwise hands the call to it. Flash
 * runs CommInitialized, IsValidID and FlashDevice in that order, stopping at the first false.
 * GetFileXferStatus reads the progress counters, and GetHResult turns a code into text from
 * kTexts.
 */
#include "CoFlashRZ500.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "com/Guarded.h"
#include "com/ResultText.h"
#include "registry/Registry.h"

using telvane::com::guarded;

namespace {

constexpr telvane::com::ResultText kTexts[] = {
    {S_OK, "No Error"},
    {FLASH_E_UNINITIALIZED, "Cannot proceed, the system is uninitialized"},
};

FlashIdCode BuiltInIdCode()
{
    FlashIdCode id{};
    const char *text = TELVANE_FLASH_ID_CODE;
    // Only a text of exactly 14 hex digits is parsed, two per byte, so the pair "3A" gives 0x3A;
    // any other length skips the loop.
    for (int i = 0; i < 7 && std::strlen(text) == 14; ++i) {
        char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        id[i] = static_cast<BYTE>(std::strtoul(pair, nullptr, 16));
    }
    return id;
}

} // namespace

FlashIdCode ReadFlashIdCode()
{
    FlashIdCode id = BuiltInIdCode();
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kFlashSettingsKey, KEY_READ) != ERROR_SUCCESS)
        return id;
    BYTE value[7];
    DWORD type = 0;
    // The registry value replaces the built-in code only when it is REG_BINARY and exactly 7 bytes
    // long.
    ULONG size = sizeof value;
    if (key.QueryValue(kFlashIdCodeValue, &type, value, &size) == ERROR_SUCCESS &&
        type == REG_BINARY && size == sizeof value)
        std::memcpy(id.data(), value, sizeof value);
    return id;
}

CoFlashRZ500::CoFlashRZ500() : CoFlashRZ500(FlashTiming{}) {}

CoFlashRZ500::CoFlashRZ500(FlashTiming timing)
{
    try {
        m_pFlasher = std::make_unique<CFlasher>(ReadFlashIdCode(), std::move(timing));
    } catch (...) {
        m_pFlasher.reset();
    }
}

CoFlashRZ500::~CoFlashRZ500() = default;

HRESULT CoFlashRZ500::GetFileXferStatus(UINT *puiFileSizeBytes, UINT *puiBytesXfered,
                                        FLOAT *pfPctComplete)
{
    return guarded([&]() -> HRESULT {
        if (!m_pFlasher)
            return FLASH_E_UNINITIALIZED;
        if (!puiFileSizeBytes || !puiBytesXfered || !pfPctComplete)
            return E_POINTER;
        const DWORD total = m_pFlasher->GetProgressTotal();
        // With 25 done of 100 the percentage is 25.0; a total of 0 gives 0 instead of a division.
        const DWORD done = m_pFlasher->GetProgressDone();
        *puiFileSizeBytes = total;
        *puiBytesXfered = done;
        *pfPctComplete =
            total == 0 ? 0.0f : static_cast<FLOAT>(double(done) / double(total) * 100.0);
        return S_OK;
    });
}

HRESULT CoFlashRZ500::Flash(BSTR bstrFileName, UINT dwBaudrate, BSTR bstrComPort)
{
    return guarded([&]() -> HRESULT {
        const std::string fileName = telvane::com::bstrToUtf8(bstrFileName);
        const std::string port = telvane::com::bstrToUtf8(bstrComPort);
        if (!m_pFlasher)
            return FLASH_E_UNINITIALIZED;
        // IsValidID runs only after CommInitialized succeeds, and either failing gives
        // FLASH_E_UNINITIALIZED; a failed FlashDevice gives E_FAIL.
        if (!m_pFlasher->CommInitialized(port) || !m_pFlasher->IsValidID())
            return FLASH_E_UNINITIALIZED;
        return m_pFlasher->FlashDevice(fileName, dwBaudrate) ? S_OK : E_FAIL;
    });
}

HRESULT CoFlashRZ500::ConnectToDebugLog(ULONG ulLogId)
{
    return guarded([&]() -> HRESULT {
        if (!m_pFlasher)
            return FLASH_E_UNINITIALIZED;
        return m_pFlasher->ConnectLog(ulLogId);
    });
}

HRESULT CoFlashRZ500::DisconnectFromDebugLog()
{
    return guarded([&]() -> HRESULT {
        if (!m_pFlasher)
            return FLASH_E_UNINITIALIZED;
        return m_pFlasher->DisconnectLog();
    });
}

HRESULT CoFlashRZ500::GetHResult(LONG lHResult, BSTR *pbstrHRComment)
{
    return guarded([&]() -> HRESULT {
        if (!pbstrHRComment)
            return E_POINTER;
        *pbstrHRComment = telvane::com::bstrFromUtf8(
            telvane::com::resultText(kTexts, lHResult, "Undefined Failure"));
        // A code absent from kTexts gets "Undefined Failure"; a null string from the conversion
        // becomes E_OUTOFMEMORY.
        return *pbstrHRComment ? S_OK : E_OUTOFMEMORY;
    });
}
