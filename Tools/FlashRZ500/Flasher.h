#pragma once
// Puts firmware into the target through its serial boot loader: synchronise at
// 9600 bit/s, present the ID code, change the bit rate, erase, program page by page.

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "FlashImage.h"
#include "FlashStep.h"
#include "FlashTiming.h"
#include "SerialPort.h"
#include "DebugLogClient.h"

using FlashIdCode = std::array<BYTE, 7>;

class CFlasher {
public:
    // port: the line to the target; a CSerialPort when none is given.
    CFlasher(FlashIdCode idCode, FlashTiming timing = {},
             std::unique_ptr<CSerialDevice> port = nullptr);
    ~CFlasher();
    CFlasher(const CFlasher &) = delete;
    CFlasher &operator=(const CFlasher &) = delete;

    bool CommInitialized(const std::string &portName);
    bool IsValidID();
    bool FlashDevice(const std::string &fileName, DWORD requestedRate);

    DWORD GetProgressDone() const { return m_uiDone.load(); }
    DWORD GetProgressTotal() const { return m_uiTotal.load(); }
    // Why the last of CommInitialized, IsValidID and FlashDevice returned false.
    FlashFailure LastFailure() const { return m_failure; }
    HRESULT ConnectLog(ULONG logId);
    HRESULT DisconnectLog();
    // Every log line also goes to the tap, attached or not (for tests); set before a flash.
    void SetLogTap(std::function<void(const std::string &)> tap) { m_tap = std::move(tap); }

    // Used by the boot-loader commands.
    void Log(const char *text);
    void SetProgressDone(DWORD v) { m_uiDone = v; }
    void SetProgressTotal(DWORD v) { m_uiTotal = v; }
    // Keeps the first failure of the running call; a later one follows from it.
    void Fail(FlashStep step, DWORD address = 0);
    CSerialDevice &GetPort() { return *m_port; }
    const CFlashImage &GetImage() const { return m_image; }
    const FlashTiming &Timing() const { return m_timing; }
    void Pause(DWORD ms) const { m_timing.sleep(ms); }
    DWORD Resync();

    static BYTE RateCode(DWORD rate);

private:
    void SendSyncBurst();
    void ApplyLineSettings(DWORD baud, BYTE byteSize, BYTE parity, BYTE stopBits);
    DWORD ChangeBaud(DWORD newRate);
    bool ConfirmRateChange(DWORD oldRate, DWORD newRate);
    bool EchoRateCode(BYTE code);
    int ReadIdCheckState();
    bool LoadFirmware(const std::string &fileName);
    bool WriteByte(BYTE b);
    bool ReadStatus(BYTE status[2]);

    // Read by another thread while a flash runs.
    std::atomic<DWORD> m_uiDone{0};
    std::atomic<DWORD> m_uiTotal{0};
    CDebugLogClient m_log{LogClientVariant::Basic};
    std::function<void(const std::string &)> m_tap;
    std::unique_ptr<CSerialDevice> m_port;
    CFlashImage m_image;
    FlashIdCode m_idCode;
    FlashTiming m_timing;
    FlashFailure m_failure;
};
