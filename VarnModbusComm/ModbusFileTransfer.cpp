/*
 * Moves a whole file between this host and a Modbus device through holding registers: a read
 * returns the bytes in task memory or writes them to a disk path, and a write sends a caller's
 * buffer or a disk file. Each transfer first picks a method in GetFileXferMethod, either small
 * runs counted in 16-bit registers through file-record calls or large runs counted in bytes
 * through block calls. It then clears both control registers, sets and verifies the file number
 * (and, for a write, the size), asks the device to prepare, and polls until it reports ready.
 * Blocks are sized from the device's reported output buffer, with a cancel check before each block
 * and a progress update after each, and both control registers are put back to idle at the end.
 * All device traffic goes through m_regs and all waiting through m_clock, and every polling loop
 * ends on the shared ready time-out.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "ModbusFileTransfer.h"
#include "ModbusLog.h"
#include "ModbusMsg.h"
#include "ModbusSettings.h"
#include "ReadOnlyFile.h"
#include "file/ReplacingFile.h"

using telvane::com::TaskMem;

namespace {

// Identity registers read by judgeLargeCapable and GetFileXferMethod; the instrument id picks the
// devices whose software version is compared against a threshold.
constexpr USHORT kInstrumentIdReg = 49996;
constexpr USHORT kSoftwareVersionReg = 49924;

// Registers of the large method; its size is a 32-bit byte count over two registers, read and
// written with readUInt and writeUInt.
constexpr USHORT kLargeControlReg = 49926;
constexpr USHORT kLargeSizeReg = 49927; // 49927-49928, bytes
constexpr USHORT kLargeFileNumberReg = 49929;
// Registers of the small method; its size counts registers, so a 5-byte file is set as 3.
constexpr USHORT kSmallControlReg = 49957;
constexpr USHORT kSmallSizeReg = 49958; // registers
constexpr USHORT kSmallFileNumberReg = 49959;

// Transfer-control codes.
constexpr USHORT kXferIdle = 0;
// Only the prepare codes are ever written by the host; ready and unable are only read back as the
// device's answer.
constexpr USHORT kXferPrepareRead = 1;
constexpr USHORT kXferPrepareWrite = 2;
constexpr USHORT kXferReady = 3;
constexpr USHORT kXferUnable = 4;
// The method query is written to the large control register and answered there; an idle answer is
// taken as a refusal, the same as disallowed.
constexpr USHORT kXferMethodQuery = 10;
constexpr USHORT kXferLargeAllowed = 11;
constexpr USHORT kXferLargeDisallowed = 12;

// Idle polls and the method-query poll use the shorter interval; the ready wait sleeps the longer
// one before each read.
constexpr ULONG kIdlePollMs = 200;
constexpr ULONG kReadyPollMs = 500;

// The small method's size register counts 16-bit registers.
constexpr UINT kSmallMaxBytes = 131070;
// Room for the largest small read: 65535 registers are 131070 bytes, the same figure
// kSmallMaxBytes sets for small writes.
constexpr std::size_t kSmallBufferBytes = 131072;

// A client that went away during a transfer wants no more of it: the transfer ends at
// the next block and its object lets go of the port.
HRESULT clientGone()
{
    // Any failure code from CoTestCancel, as when the calling client has canceled, is passed out
    // of the block loops unchanged, ending the transfer before the next block.
    return CoTestCancel();
}

// Any value other than the large control register maps to the large one, so passing either of the
// two reaches the other.
constexpr USHORT otherControl(USHORT control)
{
    return control == kLargeControlReg ? kSmallControlReg : kLargeControlReg;
}

} // namespace

bool CModbusFileTransfer::timedOut(ULONGLONG startMs)
{
    // Whole seconds, as the time-out has always been counted, but of a monotonic clock so
    // that a step of the wall clock cannot stretch a wait.
    ULONGLONG elapsedSeconds = m_clock.TickMs() / 1000 - startMs / 1000;
    // Both times are cut to whole seconds before subtracting: started at 1900 ms and checked at
    // 3100 ms, 3 - 1 = 2 seconds count as 2000 ms although 1200 ms passed. The limit is loaded
    // afresh on each check, so a change to it applies to waits already running.
    return elapsedSeconds * 1000 > ModbusXferReadyTimeoutMs().load();
}

// Writes idle, then polls every kIdlePollMs until idle is read. The first failed write or read is
// returned at once, and MBCOMM_E_XFER_TIMEOUT once timedOut holds. The first read follows the
// write with no pause, and the time-out is checked only after a non-idle read and its sleep.
HRESULT CModbusFileTransfer::ResetToIdle(USHORT usDevAddr, USHORT usControl)
{
    HRESULT hr = m_regs.writeUShort(usDevAddr, usControl, kXferIdle);
    if (FAILED(hr)) {
        LogModbusCode(log(), "ModbusComm - ResetToIdle - Failed to send command code: ", hr);
        return hr;
    }
    const ULONGLONG start = m_clock.TickMs();
    log().AppendText("ModbusComm - ResetToIdle - Waiting for response").EndEntry(kLogFlush);
    for (;;) {
        USHORT value = 0;
        if (FAILED(hr = m_regs.readUShort(usDevAddr, usControl, &value)))
            return hr;
        if (value == kXferIdle) {
            log().AppendText("ModbusComm - ResetToIdle - Device in Idle State").EndEntry(kLogFlush);
            return S_OK;
        }
        m_clock.SleepMs(kIdlePollMs);
        if (timedOut(start)) {
            log()
                .AppendText("ModbusComm - ResetToIdle - Wait for idle state response timed out")
                .EndEntry(kLogFlush);
            return MBCOMM_E_XFER_TIMEOUT;
        }
    }
}

// Only the chosen register's result is returned; the other register is cleared too, but a failure
// there never fails the caller.
HRESULT CModbusFileTransfer::ResetBothToIdle(USHORT usDevAddr, USHORT usControl)
{
    HRESULT hr = ResetToIdle(usDevAddr, usControl);
    ResetToIdle(usDevAddr, otherControl(usControl));
    return hr;
}

// Any instrument id other than 15 counts as capable; id 15 needs a software version above 104, so
// 104 gives false and 105 true. On a failed id read *capable is untouched, and on a failed version
// read it is already true.
HRESULT CModbusFileTransfer::judgeLargeCapable(USHORT usDevAddr, bool *capable)
{
    USHORT id = 0;
    if (HRESULT hr = m_regs.readUShort(usDevAddr, kInstrumentIdReg, &id); FAILED(hr))
        return hr;
    *capable = true;
    if (id == 15) {
        USHORT version = 0;
        if (HRESULT hr = m_regs.readUShort(usDevAddr, kSoftwareVersionReg, &version); FAILED(hr))
            return hr;
        *capable = version > 104;
    }
    return S_OK;
}

// The device list is consulted only when the addressed device itself passes. The first entry with
// id 15 or 28 is judged again at its own address, reading the id there, and that answer replaces
// the first. With no such entry, or an empty list, the first answer stands.
HRESULT CModbusFileTransfer::IsLargeXferCapable(USHORT usDevAddr, bool *capable)
{
    if (HRESULT hr = judgeLargeCapable(usDevAddr, capable); FAILED(hr) || !*capable)
        return hr;
    // Behind a controller, the first instrument of the kinds that know the large method
    // decides for the network.
    UINT count = 0;
    TaskMem<SlaveIdInfo> devices;
    if (HRESULT hr = m_regs.discoverDevices(&count, devices.put()); FAILED(hr))
        return hr;
    for (UINT i = 0; i < count; ++i) {
        const SlaveIdInfo &d = devices[i];
        if (d.m_usInstId == 15 || d.m_usInstId == 28)
            return judgeLargeCapable(d.m_usDevAddr, capable);
    }
    return S_OK;
}

HRESULT CModbusFileTransfer::GetFileXferMethod(USHORT usDevAddr, XferRegisters *regs)
{
    const XferRegisters small{false, kSmallControlReg, kSmallFileNumberReg, kSmallSizeReg};
    const XferRegisters large{true, kLargeControlReg, kLargeFileNumberReg, kLargeSizeReg};
    *regs = large;

    USHORT id = 0;
    HRESULT hr = m_regs.readUShort(usDevAddr, kInstrumentIdReg, &id);
    if (FAILED(hr)) {
        log()
            .AppendText("ModbusComm \xE2\x80\x93 Failed, cannot read Instrument ID Register")
            .EndEntry(kLogFlush);
        return hr;
    }
    // Instrument id 104 with software version 210 or lower goes straight to small, with no
    // capability check and no idle reset.
    if (id == 104) {
        USHORT version = 0;
        if (FAILED(hr = m_regs.readUShort(usDevAddr, kSoftwareVersionReg, &version)))
            return hr;
        if (version <= 210) {
            *regs = small;
            log()
                .AppendText("ModbusComm - GetFileXferMethod - Device is Old Style Sedimor - use "
                            "Small File Transfer")
                .EndEntry(kLogFlush);
            return S_OK;
        }
    }
    bool capable = false;
    if (FAILED(hr = IsLargeXferCapable(usDevAddr, &capable)))
        return hr;
    // An incapable device gets small, and only the small register's reset result is returned.
    if (!capable) {
        *regs = small;
        hr = ResetToIdle(usDevAddr, kSmallControlReg);
        ResetToIdle(usDevAddr, kLargeControlReg);
        return hr;
    }

    // Both registers are reset before the query is written. If the large reset or the query write
    // fails, small is chosen and S_OK returned, so the caller sees no error.
    HRESULT hrIdle = ResetToIdle(usDevAddr, kLargeControlReg);
    ResetToIdle(usDevAddr, kSmallControlReg);
    if (FAILED(hrIdle) ||
        FAILED(m_regs.writeUShort(usDevAddr, kLargeControlReg, kXferMethodQuery))) {
        *regs = small;
        return S_OK;
    }
    const ULONGLONG start = m_clock.TickMs();
    log()
        .AppendText("ModbusComm - GetFileXferMethod - Waiting for xfer method response")
        .EndEntry(kLogFlush);
    // Unlike ResetToIdle, the time-out is checked before the sleep. When large is allowed the
    // register is left holding the allowed code, which prepareTransfer clears before the transfer
    // starts.
    for (;;) {
        USHORT value = 0;
        if (FAILED(m_regs.readUShort(usDevAddr, kLargeControlReg, &value))) {
            *regs = small;
            return S_OK;
        }
        if (value == kXferLargeAllowed) {
            log()
                .AppendText("ModbusComm - GetFileXferMethod - Large File xfer is allowed")
                .EndEntry(kLogFlush);
            *regs = large;
            return S_OK;
        }
        // Either refusal resets both registers, with their results dropped, before falling back to
        // small.
        if (value == kXferIdle || value == kXferLargeDisallowed) {
            log()
                .AppendText("ModbusComm - GetFileXferMethod - Large File xfer is disallowed")
                .EndEntry(kLogFlush);
            ResetToIdle(usDevAddr, kLargeControlReg);
            ResetToIdle(usDevAddr, kSmallControlReg);
            *regs = small;
            return S_OK;
        }
        if (timedOut(start)) {
            log()
                .AppendText(
                    "ModbusComm - GetFileXferMethod - Wait for xfer method response timed out")
                .EndEntry(kLogFlush);
            *regs = small;
            return S_OK;
        }
        m_clock.SleepMs(kIdlePollMs);
    }
}

// Idle check, file number and its read-back, as both directions do them.
HRESULT CModbusFileTransfer::prepareTransfer(USHORT usDevAddr, USHORT usFileNum,
                                             const XferRegisters &regs, USHORT packet, bool forRead)
{
    const char *op = forRead ? "ModbusComm - ReadFile - " : "ModbusComm - WriteFile - ";
    // Both registers are first polled back to idle. The chosen one then gets idle written once
    // more, and a single read must see idle or MBCOMM_E_DEVICE_NOT_IDLE is returned. packet is
    // used only in the log entry.
    HRESULT hr = ResetBothToIdle(usDevAddr, regs.control);
    if (FAILED(hr))
        return hr;
    log()
        .AppendText("ModbusComm - ReadFile - MaxReadSize:")
        .AppendUInt(packet)
        .AppendText(",Resetting xfer control")
        .EndEntry(kLogFlush);
    if (FAILED(hr = m_regs.writeUShort(usDevAddr, regs.control, kXferIdle)))
        return hr;

    log().AppendText(op).AppendText("Read xfer control").EndEntry(kLogFlush);
    USHORT value = 0;
    if (FAILED(hr = m_regs.readUShort(usDevAddr, regs.control, &value)))
        return hr;
    if (value != kXferIdle) {
        log().AppendText(op).AppendText("xfer control, device not idle").EndEntry(kLogFlush);
        return MBCOMM_E_DEVICE_NOT_IDLE;
    }

    log().AppendText(op).AppendText("Set file#").EndEntry(kLogFlush);
    // Any other value read back fails with MBCOMM_E_FILE_NUMBER before the device is asked to
    // prepare.
    if (FAILED(hr = m_regs.writeUShort(usDevAddr, regs.fileNumber, usFileNum)))
        return hr;
    log().AppendText(op).AppendText("Verify File# register").EndEntry(kLogFlush);
    if (FAILED(hr = m_regs.readUShort(usDevAddr, regs.fileNumber, &value)))
        return hr;
    if (value != usFileNum) {
        log()
            .AppendText(op)
            .AppendText("File# read back from device not correct")
            .EndEntry(kLogFlush);
        return MBCOMM_E_FILE_NUMBER;
    }
    return S_OK;
}

// Writes the prepare code for the direction and then, sleeping kReadyPollMs before every read,
// waits for ready. Any other value, idle included, just keeps the wait going until timedOut.
// Unable ends a read with MBCOMM_E_UNABLE_TO_TRANSFER and a write with MBCOMM_E_TRANSFER_DENIED.
HRESULT CModbusFileTransfer::waitReady(USHORT usDevAddr, const XferRegisters &regs, bool forRead)
{
    const char *op = forRead ? "ModbusComm - ReadFile - " : "ModbusComm - WriteFile - ";
    log()
        .AppendText(op)
        .AppendText(forRead ? "Setting xfer control to prepare for read"
                            : "Setting xfer control to prepare for write")
        .EndEntry(kLogFlush);
    HRESULT hr =
        m_regs.writeUShort(usDevAddr, regs.control, forRead ? kXferPrepareRead : kXferPrepareWrite);
    if (FAILED(hr))
        return hr;
    const ULONGLONG start = m_clock.TickMs();
    log()
        .AppendText(op)
        .AppendText("Starting wait for device to be ready to xfer")
        .EndEntry(kLogFlush);
    for (;;) {
        m_clock.SleepMs(kReadyPollMs);
        USHORT value = 0;
        if (FAILED(hr = m_regs.readUShort(usDevAddr, regs.control, &value)))
            return hr;
        if (value == kXferReady)
            return S_OK;
        if (value == kXferUnable) {
            if (forRead)
                return MBCOMM_E_UNABLE_TO_TRANSFER;
            log()
                .AppendText("ModbusComm - WriteFile - Xfer control code indicates the device is "
                            "unable to transfer file")
                .EndEntry(kLogFlush);
            return MBCOMM_E_TRANSFER_DENIED;
        }
        if (timedOut(start)) {
            log()
                .AppendText(op)
                .AppendText("Device failed to prepare for xfer in time - xfer control TO")
                .EndEntry(kLogFlush);
            return MBCOMM_E_XFER_TIMEOUT;
        }
    }
}

// Fetches record blocks of at most packet registers into a fixed buffer, then copies exactly the
// byte total into task memory. For 250 registers and packet 100, the reads start at records 1, 101
// and 201 with 100, 100 and 50 registers. Progress reports 200, 400 and 500 of 500 bytes.
HRESULT CModbusFileTransfer::readSmallFile(USHORT usDevAddr, USHORT usFileNum, USHORT packet,
                                           UINT *size, BYTE **data)
{
    log().AppendText("ModbusComm - ReadFile - Read size of file").EndEntry(kLogFlush);
    USHORT regs = 0;
    if (HRESULT hr = m_regs.readUShort(usDevAddr, kSmallSizeReg, &regs); FAILED(hr))
        return hr;
    const UINT total = 2 * UINT(regs);
    m_regs.setFileXferStatus(total, 0);
    // Progress is set before this return, so an empty file reports 0 of 0. The caller gets S_OK
    // with the 0 size and null data that ReadFile stored.
    if (regs == 0)
        return S_OK;
    std::vector<BYTE> buffer;
    try {
        buffer.resize(kSmallBufferBytes);
    } catch (const std::bad_alloc &) {
        return MBCOMM_E_BUFFER_INIT;
    }
    log()
        .AppendText("ModbusComm - ReadFile - Starting xfer #reg:")
        .AppendUInt(0)
        .EndEntry(kLogFlush);
    UINT done = 0;
    while (done < regs) {
        if (HRESULT gone = clientGone(); FAILED(gone))
            return gone;
        USHORT n = static_cast<USHORT>(std::min<UINT>(packet, regs - done));
        TaskMem<BYTE> block;
        // Record numbers are 1-based here, and the frame builder sends record - 1. Each block is
        // taken as 2 * n bytes.
        HRESULT hr = m_regs.readFileBlock(usDevAddr, usFileNum, done + 1, n, block.put(), false);
        if (FAILED(hr))
            return hr;
        std::memcpy(buffer.data() + 2 * done, block.get(), 2 * std::size_t(n));
        done += n;
        m_regs.setFileXferStatus(total, 2 * done);
    }
    log().AppendText("ModbusComm - ReadFile - Reset xfer control").EndEntry(kLogFlush);
    // Both registers are reset after the last block, and only the small one's result can fail the
    // read. On failure no data is handed out.
    HRESULT hr = ResetToIdle(usDevAddr, kSmallControlReg);
    ResetToIdle(usDevAddr, kLargeControlReg);
    if (FAILED(hr))
        return hr;
    // The caller owns this block and frees it with CoTaskMemFree; copying only total bytes makes
    // it the file's exact size rather than the fixed buffer's.
    auto *out = static_cast<BYTE *>(CoTaskMemAlloc(total));
    if (!out)
        return MBCOMM_E_BUFFER_INIT;
    std::memcpy(out, buffer.data(), total);
    *data = out;
    *size = total;
    log().AppendText("ModbusComm - ReadFile - SUCCESS").EndEntry(kLogFlush);
    return S_OK;
}

// Blocks are byte runs of 2 * packet at 1-based byte offsets. ModbusMaxDataCount keeps packet at
// or below 127, so a block is at most 254 bytes and fits the one-byte count of the large frame.
// For 1000 bytes and packet 120, the reads start at offsets 1, 241, 481, 721 and 961, and the last
// is 40 bytes.
HRESULT CModbusFileTransfer::readLargeFile(USHORT usDevAddr, USHORT usFileNum, USHORT packet,
                                           UINT *size, BYTE **data)
{
    log().AppendText("ModbusComm - ReadFile - Read size of file").EndEntry(kLogFlush);
    UINT total = 0;
    if (HRESULT hr = m_regs.readUInt(usDevAddr, kLargeSizeReg, &total); FAILED(hr))
        return hr;
    m_regs.setFileXferStatus(total, 0);
    if (total == 0)
        return S_OK;
    // The size comes from the device; no buffer is taken for a size no device file has.
    if (total > kModbusMaxLargeFileBytes)
        return MBCOMM_E_BUFFER_INIT;
    // Held by TaskMem from the start, so an early return below does not hand it out; only release
    // at the end gives it to the caller.
    TaskMem<BYTE> buffer(static_cast<BYTE *>(CoTaskMemAlloc(total)));
    if (!buffer)
        return MBCOMM_E_BUFFER_INIT;
    const UINT blockBytes = 2 * UINT(packet);
    log()
        .AppendText("ModbusComm - ReadFile - Starting xfer #reg:")
        .AppendUInt(0)
        .EndEntry(kLogFlush);
    UINT done = 0;
    while (done < total) {
        if (HRESULT gone = clientGone(); FAILED(gone))
            return gone;
        USHORT n = static_cast<USHORT>(std::min<UINT>(blockBytes, total - done));
        TaskMem<BYTE> block;
        HRESULT hr = m_regs.readFileBlock(usDevAddr, usFileNum, done + 1, n, block.put(), true);
        if (FAILED(hr))
            return hr;
        std::memcpy(buffer.get() + done, block.get(), n);
        done += n;
        m_regs.setFileXferStatus(total, done);
    }
    log().AppendText("ModbusComm - ReadFile - Reset Large xfer control").EndEntry(kLogFlush);
    // Large is reset first here; its failure fails the read, while the small reset's does not.
    HRESULT hr = ResetToIdle(usDevAddr, kLargeControlReg);
    ResetToIdle(usDevAddr, kSmallControlReg);
    if (FAILED(hr))
        return hr;
    *data = buffer.release();
    *size = total;
    log().AppendText("ModbusComm - ReadFile - SUCCESS").EndEntry(kLogFlush);
    return S_OK;
}

HRESULT CModbusFileTransfer::ReadFile(USHORT usDevAddr, USHORT usFileNum, UINT *puiFileSizeBytes,
                                      BYTE **ppFileData)
{
    LogModbusFile(log(), "ModbusComm - ReadFile - DevAddr:", usDevAddr, usFileNum)
        .EndEntry(kLogFlush);
    // Outputs are cleared before the port is touched, so every later failure leaves the caller
    // with 0 and null.
    if (!puiFileSizeBytes || !ppFileData)
        return E_POINTER;
    *puiFileSizeBytes = 0;
    *ppFileData = nullptr;
    if (HRESULT hr = m_regs.requireOpen(); FAILED(hr))
        return hr;

    log().AppendText("ModbusComm - ReadFile - Read SlaveId to size xfer").EndEntry(kLogFlush);
    SlaveIdInfo info{};
    // The device's reported output buffer size bounds how many registers one block may carry.
    HRESULT hr = m_regs.readVarnStdSlaveId(usDevAddr, &info);
    if (FAILED(hr))
        return hr;
    XferRegisters regs;
    if (FAILED(hr = GetFileXferMethod(usDevAddr, &regs)))
        return hr;
    // Sized with the port's framing, since framing overhead shrinks what fits in the device's
    // buffer; 0 means not even one register fits.
    USHORT packet = ModbusMaxDataCount(info.m_usDevOutBufSize,
                                       regs.large ? MB_FC_READ_LARGE_BLOCK : MB_FC_READ_FILE_RECORD,
                                       m_regs.framing());
    if (packet == 0) {
        log().AppendText("ModbusComm - ReadFile - Max# Xfer Reg = 0").EndEntry(kLogFlush);
        return MBCOMM_E_NULL_REGISTER_COUNT;
    }
    // The file number must be set and verified while idle, before the prepare code is written, and
    // the blocks only start once the device reads ready.
    if (FAILED(hr = prepareTransfer(usDevAddr, usFileNum, regs, packet, true)))
        return hr;
    if (FAILED(hr = waitReady(usDevAddr, regs, true)))
        return hr;
    return regs.large ? readLargeFile(usDevAddr, usFileNum, packet, puiFileSizeBytes, ppFileData)
                      : readSmallFile(usDevAddr, usFileNum, packet, puiFileSizeBytes, ppFileData);
}

// The size register in the method's unit (bytes large, registers small), and its read-back.
HRESULT CModbusFileTransfer::setSize(USHORT usDevAddr, const XferRegisters &regs, UINT bytes)
{
    // The small register gets the register count rounded up, so 5 bytes are set as 3. The USHORT
    // cast holds because WriteFile keeps small files at or below kSmallMaxBytes, which is 65535
    // registers. A read-back that differs gives E_FAIL.
    const UINT expected = regs.large ? bytes : (bytes + 1) / 2;
    log().AppendText("ModbusComm - WriteFile - Set the file size register").EndEntry(kLogFlush);
    HRESULT hr = regs.large
                     ? m_regs.writeUInt(usDevAddr, regs.size, expected)
                     : m_regs.writeUShort(usDevAddr, regs.size, static_cast<USHORT>(expected));
    if (FAILED(hr))
        return hr;
    log().AppendText("ModbusComm - WriteFile - Verify the file size register").EndEntry(kLogFlush);
    UINT readBack = 0;
    if (regs.large) {
        hr = m_regs.readUInt(usDevAddr, regs.size, &readBack);
    } else {
        USHORT value = 0;
        hr = m_regs.readUShort(usDevAddr, regs.size, &value);
        readBack = value;
    }
    if (FAILED(hr))
        return hr;
    return readBack == expected ? S_OK : E_FAIL;
}

HRESULT CModbusFileTransfer::writeSmallFile(USHORT usDevAddr, USHORT usFileNum, USHORT packet,
                                            UINT bytes, BYTE *data)
{
    // Rounds up to whole registers, so an odd last byte goes out with the zero after it: 5 bytes
    // are sent as 3 registers.
    const UINT registers = (bytes + 1) / 2;
    log()
        .AppendText("ModbusComm - WriteFile - Starting xfer - #reg")
        .AppendUInt(0)
        .EndEntry(kLogFlush);
    UINT done = 0;
    while (done < registers) {
        if (HRESULT gone = clientGone(); FAILED(gone))
            return gone;
        USHORT n = static_cast<USHORT>(std::min<UINT>(packet, registers - done));
        if (HRESULT hr = m_regs.writeFileBlock(usDevAddr, usFileNum, done + 1, n,
                                               data + 2 * std::size_t(done), false);
            FAILED(hr))
            return hr;
        done += n;
        // Capped at the byte total, so the last block of a 5-byte file reports 5, not 6.
        m_regs.setFileXferStatus(bytes, std::min(2 * done, bytes));
    }
    log().AppendText("ModbusComm - WriteFile - Reset xfer control").EndEntry(kLogFlush);
    // Only the small reset's result is returned.
    HRESULT hr = ResetToIdle(usDevAddr, kSmallControlReg);
    ResetToIdle(usDevAddr, kLargeControlReg);
    return hr;
}

HRESULT CModbusFileTransfer::writeLargeFile(USHORT usDevAddr, USHORT usFileNum, USHORT packet,
                                            UINT bytes, BYTE *data)
{
    // The last block is cut to the bytes left, so the zero pad after an odd size is never sent.
    // For 500 bytes and packet 120, the blocks are 240, 240 and 20 bytes at offsets 1, 241 and
    // 481.
    const UINT blockBytes = 2 * UINT(packet);
    log()
        .AppendText("ModbusComm - WriteFile - Starting xfer - #reg")
        .AppendUInt(blockBytes)
        .EndEntry(kLogFlush);
    UINT done = 0;
    while (done < bytes) {
        if (HRESULT gone = clientGone(); FAILED(gone))
            return gone;
        USHORT n = static_cast<USHORT>(std::min<UINT>(blockBytes, bytes - done));
        if (HRESULT hr =
                m_regs.writeFileBlock(usDevAddr, usFileNum, done + 1, n, data + done, true);
            FAILED(hr))
            return hr;
        done += n;
        m_regs.setFileXferStatus(bytes, done);
    }
    log().AppendText("ModbusComm - WriteFile - Reset xfer control").EndEntry(kLogFlush);
    // A failed large reset fails the write and skips the small reset.
    if (HRESULT hr = ResetToIdle(usDevAddr, kLargeControlReg); FAILED(hr))
        return hr;
    ResetToIdle(usDevAddr, kSmallControlReg);
    return S_OK;
}

HRESULT CModbusFileTransfer::WriteFile(USHORT usDevAddr, USHORT usFileNum, UINT uiFileSizeBytes,
                                       BYTE *pFileData)
{
    LogModbusFile(log(), "ModbusComm - WriteFile - DevAddr:", usDevAddr, usFileNum)
        .AppendText(" Size(bytes):")
        .AppendUInt(uiFileSizeBytes)
        .EndEntry(kLogFlush);
    // A zero size succeeds before the data pointer, the port or the device is checked, so nothing
    // is sent.
    if (uiFileSizeBytes == 0)
        return S_OK;
    if (!pFileData)
        return E_POINTER;
    if (HRESULT hr = m_regs.requireOpen(); FAILED(hr))
        return hr;

    XferRegisters regs;
    HRESULT hr = GetFileXferMethod(usDevAddr, &regs);
    if (FAILED(hr))
        return hr;
    // The method is chosen before the slave-id read, so an oversized small write is refused before
    // any copy is made.
    if (!regs.large && uiFileSizeBytes > kSmallMaxBytes) {
        log()
            .AppendText("ModbusComm - WriteFileFromDisk - QTMS does not do Large File Xfer")
            .EndEntry(kLogFlush);
        return MBCOMM_E_FILE_TOO_LARGE;
    }
    // An odd last byte travels with a zero after it; the caller's block ends before that.
    std::vector<BYTE> padded;
    // Rounded up to an even length and zero-filled, so 5 bytes become 6 with the sixth 0; the
    // block loops read from this copy, not from pFileData.
    try {
        padded.assign(2 * std::size_t((uiFileSizeBytes + 1) / 2), 0);
    } catch (const std::bad_alloc &) {
        return MBCOMM_E_BUFFER_INIT;
    }
    std::memcpy(padded.data(), pFileData, uiFileSizeBytes);

    log().AppendText("ModbusComm - WriteFile - Read SlaveId to size xfer").EndEntry(kLogFlush);
    SlaveIdInfo info{};
    if (FAILED(hr = m_regs.readVarnStdSlaveId(usDevAddr, &info)))
        return hr;
    // Sized with the RTU framing figures.
    USHORT packet = ModbusMaxDataCount(
        info.m_usDevOutBufSize, regs.large ? MB_FC_WRITE_LARGE_BLOCK : MB_FC_WRITE_FILE_RECORD,
        e_mbMsg_RTU);
    if (packet == 0) {
        log().AppendText("ModbusComm - WriteFile - Max# Xfer Reg = 0").EndEntry(kLogFlush);
        return MBCOMM_E_NULL_REGISTER_COUNT;
    }
    if (FAILED(hr = prepareTransfer(usDevAddr, usFileNum, regs, packet, false)))
        return hr;
    // The size is set and verified while the control register is idle, before the prepare-write
    // code is sent.
    if (FAILED(hr = setSize(usDevAddr, regs, uiFileSizeBytes)))
        return hr;
    if (FAILED(hr = waitReady(usDevAddr, regs, false)))
        return hr;
    // Progress restarts at 0 of the byte total just before the first block.
    m_regs.setFileXferStatus(uiFileSizeBytes, 0);
    return regs.large
               ? writeLargeFile(usDevAddr, usFileNum, packet, uiFileSizeBytes, padded.data())
               : writeSmallFile(usDevAddr, usFileNum, packet, uiFileSizeBytes, padded.data());
}

HRESULT CModbusFileTransfer::ReadFileToDisk(USHORT usDevAddr, USHORT usFileNum, BSTR bstrPathFile)
{
    std::string path = telvane::com::bstrToUtf8(bstrPathFile);
    LogModbusFile(log(), "ModbusComm - ReadFileToDisk - DevAddr:", usDevAddr, usFileNum)
        .AppendText("\nPathFile:")
        .AppendString(path)
        .EndEntry(kLogFlush);
    if (HRESULT hr = m_regs.requireOpen(); FAILED(hr))
        return hr;
    UINT size = 0;
    TaskMem<BYTE> data;
    // On success data holds size bytes, or is null for an empty file.
    HRESULT hr = ReadFile(usDevAddr, usFileNum, &size, data.put());
    if (FAILED(hr))
        return hr;
    // The file at the path stays whole until the new one is complete.
    telvane::file::ReplacingFile file;
    // The output file is created only after the whole read succeeded, so a failed read leaves the
    // path as it was.
    if (!file.Create(path)) {
        log()
            .AppendText("ModbusComm - ReadFileToDisk - failed to open file for write")
            .EndEntry(kLogFlush);
        return MBCOMM_E_FILE_OPEN;
    }
    if (size == 0) {
        log().AppendText("ModbusComm - ReadFileToDisk - Empty file").EndEntry(kLogFlush);
        // An empty device file still commits, leaving an empty file at the path.
        if (!file.Commit())
            hr = MBCOMM_E_FILE_WRITE;
    } else {
        const bool written = file.Write(data.get(), size) && file.Commit();
        log()
            .AppendText("ModbusComm - ReadFileToDisk - ")
            .AppendText(written ? "Success" : "Failure")
            .EndEntry(kLogFlush);
        if (!written)
            hr = MBCOMM_E_FILE_WRITE;
    }
    // hr still holds ReadFile's success unless a write or commit failed.
    log()
        .AppendText("ModbusComm - ReadFileToDisk - ")
        .AppendText(SUCCEEDED(hr) ? "SUCCESS" : "FAILURE")
        .EndEntry(kLogFlush);
    return hr;
}

HRESULT CModbusFileTransfer::WriteFileFromDisk(USHORT usDevAddr, USHORT usFileNum,
                                               BSTR bstrPathFile)
{
    std::string path = telvane::com::bstrToUtf8(bstrPathFile);
    LogModbusFile(log(), "ModbusComm - WriteFileFromDisk - DevAddr:", usDevAddr, usFileNum)
        .AppendText("\nPathFile:")
        .AppendString(path)
        .EndEntry(kLogFlush);
    if (HRESULT hr = m_regs.requireOpen(); FAILED(hr))
        return hr;
    std::error_code ec;
    // The size is taken before the method query and the open, so a path without a readable size
    // fails with MBCOMM_E_FILE_SIZE before the device is reached.
    std::uintmax_t fileSize = std::filesystem::file_size(path, ec);
    if (ec) {
        log()
            .AppendText("ModbusComm - WriteFileFromDisk - Failed to get file size")
            .EndEntry(kLogFlush);
        return MBCOMM_E_FILE_SIZE;
    }
    XferRegisters regs;
    HRESULT hr = GetFileXferMethod(usDevAddr, &regs);
    if (FAILED(hr))
        return hr;
    // Small writes stop at kSmallMaxBytes, and any write must also fit the UINT size that
    // WriteFile takes.
    if ((!regs.large && fileSize > kSmallMaxBytes) || fileSize > 0xFFFFFFFFu) {
        log()
            .AppendText("ModbusComm - WriteFileFromDisk - QTMS does not do Large File Xfer")
            .EndEntry(kLogFlush);
        return MBCOMM_E_FILE_TOO_LARGE;
    }
    StdioFile file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        log()
            .AppendText("ModbusComm - WriteFileFromDisk - failed to open file")
            .EndEntry(kLogFlush);
        return MBCOMM_E_FILE_OPEN;
    }
    std::vector<BYTE> buffer;
    try {
        buffer.resize(static_cast<std::size_t>(fileSize));
    } catch (const std::bad_alloc &) {
        return MBCOMM_E_BUFFER_INIT;
    }
    // An empty disk file is refused here with MBCOMM_E_FILE_READ, as is a short read.
    if (fileSize == 0 || std::fread(buffer.data(), 1, buffer.size(), file.get()) != buffer.size()) {
        log()
            .AppendText("ModbusComm - WriteFileFromDisk - failed to read file")
            .EndEntry(kLogFlush);
        return MBCOMM_E_FILE_READ;
    }
    file.reset();
    // WriteFile chooses the method again, so the device is queried twice for each disk write.
    return WriteFile(usDevAddr, usFileNum, static_cast<UINT>(buffer.size()), buffer.data());
}
