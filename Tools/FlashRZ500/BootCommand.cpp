/*
 * Drives a serial bootloader through the port, timing, progress, log and failure reporting that
 * m_flasher supplies. Erasing sends the version, clear, unlock and erase bytes with pauses between
 * them, then checks the erase error bit. Programming sends every page from the first to the last
 * present page of the image, each behind a three-byte header, and checks the status after each
 * page and once more at the end. WaitStatus is the shared check: it returns true on failure, after
 * it has already reported the step and the address to the flasher.
 */
#include "BootCommand.h"

#include <cstring>

#include "Flasher.h"

namespace {
constexpr BYTE eraseErrorBit = 0x20;
constexpr BYTE programErrorBit = 0x10;
} // namespace

// Writes 0x70, reads two status bytes and returns true on failure. If nothing is read, it reports
// StatusRead at the address and resyncs. Otherwise it tests one bit of the first byte: 0x20 for an
// erase, 0x10 for programming.
bool CBootCommand::WaitStatus(Kind kind, FlashStep onError, DWORD address)
{
    CSerialDevice &port = m_flasher->GetPort();
    const BYTE cmd = 0x70;
    port.Write(&cmd, 1);
    BYTE status[2];
    if (port.Read(status, 2) == 0) {
        m_flasher->Fail(FlashStep::StatusRead, address);
        Resync();
        return true;
    }
    // Example: status 0x10 fails a program check but passes an erase check, while 0x30 fails both.
    if ((status[0] & (kind == Kind::Erase ? eraseErrorBit : programErrorBit)) == 0)
        return false;
    m_flasher->Fail(onError, address);
    return true;
}

DWORD CBootCommand::Resync()
{
    return m_flasher->Resync();
}

bool CEraseCommand::EraseCmd()
{
    // Erasing has no steps to count, so progress stands at 50 of 100 while it runs.
    m_flasher->SetProgressTotal(100);
    m_flasher->SetProgressDone(50);
    CSerialDevice &port = m_flasher->GetPort();
    const FlashTiming &timing = m_flasher->Timing();

    const BYTE version = 0xFB;
    port.Write(&version, 1);
    BYTE text[8];
    // Only a failure to read the version is logged; the erase goes on either way.
    if (port.Read(text, sizeof text) == 0)
        m_flasher->Log("Comm Error in EraseCmd (1)");

    const BYTE clear = 0x50;
    port.Write(&clear, 1);
    m_flasher->Pause(timing.commandPauseMs);
    const BYTE unlock = 0x75;
    port.Write(&unlock, 1);
    m_flasher->Pause(timing.commandPauseMs);
    const BYTE erase[2] = {0xA7, 0xD0};
    port.Write(erase, sizeof erase);
    m_flasher->Pause(timing.commandPauseMs);

    port.SetTimeout(timing.readTimeoutMs);
    const bool failed = WaitStatus(Kind::Erase, FlashStep::Erase);
    port.SetTimeout(timing.readTimeoutMs);
    return !failed;
}

bool CPageCommand::ReadPage(BYTE *buffer, unsigned pageIndex)
{
    return m_flasher->GetImage().GetPage(buffer, pageIndex) != nullptr;
}

// Scans every page. start is the first byte of the first present page and end the last byte of the
// last present page, with any gaps between them included. Example, if pages were 256 bytes: pages
// 2 and 5 present give 512 and 1535. With no page present both stay 0 and it returns false.
bool CPageCommand::GetProgramRange(DWORD &start, DWORD &end)
{
    start = 0;
    end = 0;
    bool any = false;
    BYTE scratch[CFlashPage::size];
    for (unsigned i = 0; i < CFlashImage::pageCount; ++i) {
        if (!ReadPage(scratch, i))
            continue;
        if (!any)
            start = i * CFlashPage::size;
        end = i * CFlashPage::size + CFlashPage::size - 1;
        any = true;
    }
    return any;
}

// Takes bits 16-23 as high and bits 8-15 as middle; the low byte is not sent. Example: 0x012300
// gives high 0x01 and middle 0x23.
void CPageCommand::SplitAddress(DWORD address, BYTE &high, BYTE &middle)
{
    high = static_cast<BYTE>(address / 65536);
    middle = static_cast<BYTE>(address / 256 - DWORD(high) * 256);
}

bool CProgramCommand::Program()
{
    DWORD start = 0, end = 0;
    GetProgramRange(start, end);
    // The total is set before the check. An empty image leaves start and end at 0, which is caught
    // as an image-load failure.
    m_flasher->SetProgressTotal(end - start);
    if (start >= end) {
        m_flasher->Fail(FlashStep::ImageLoad);
        return false;
    }

    CSerialDevice &port = m_flasher->GetPort();
    const FlashTiming &timing = m_flasher->Timing();
    const BYTE clear = 0x50;
    port.Write(&clear, 1);
    m_flasher->Pause(timing.commandPauseMs);
    port.SetTimeout(timing.pageStatusTimeoutMs);

    bool allSent = true;
    // end is the last byte of the last page, so that page's start is still below it and the page
    // is sent.
    for (DWORD a = start; a < end; a += CFlashPage::size) {
        BYTE command[3 + CFlashPage::size];
        // A page missing inside the range leaves the 0xFF fill untouched and is sent as all 0xFF.
        std::memset(command + 3, 0xFF, CFlashPage::size);
        ReadPage(command + 3, a / CFlashPage::size);
        BYTE high, middle;
        SplitAddress(a, high, middle);
        // The header is the command byte, then the middle address byte, then the high one.
        command[0] = 0x41;
        command[1] = middle;
        command[2] = high;
        port.Write(command, sizeof command);
        m_flasher->SetProgressDone(a - start);
        if (WaitStatus(Kind::Program, FlashStep::ProgramPage, a)) {
            allSent = false;
            break;
        }
    }
    // The read time-out is restored whether or not every page was sent.
    port.SetTimeout(timing.readTimeoutMs);
    if (!allSent)
        return false;
    // The final check carries the default address, since it concerns no single page.
    return !WaitStatus(Kind::Program, FlashStep::FinalStatus);
}
