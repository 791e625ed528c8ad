/*
 * Drives the target's serial boot loader in three public calls made in order. CommInitialized
 * opens the port at 9600 bit/s, synchronises and reads the status. IsValidID sends the ID code and
 * checks the status bits. FlashDevice agrees the bit rate, loads the image and runs the erase and
 * program commands. Each of the three resets m_failure. Resync puts the line back to 9600 bit/s
 * with a new burst after a lost exchange.
 */
#include "Flasher.h"

#include <string>

#include "BootCommand.h"

namespace {
constexpr BYTE cmdReadStatus = 0x70;
constexpr BYTE cmdClearStatus = 0x50;
constexpr BYTE syncCode = 0xB0;
} // namespace

CFlasher::CFlasher(FlashIdCode idCode, FlashTiming timing, std::unique_ptr<CSerialDevice> port)
    : m_port(port ? std::move(port) : std::make_unique<CSerialPort>()), m_idCode(idCode),
      m_timing(std::move(timing))
{
}

CFlasher::~CFlasher() = default;

HRESULT CFlasher::ConnectLog(ULONG logId)
{
    return m_log.Connect(logId) ? S_OK : E_FAIL;
}

HRESULT CFlasher::DisconnectLog()
{
    m_log.Disconnect();
    return S_OK;
}

void CFlasher::Fail(FlashStep step, DWORD address)
{
    // Later failures in the same call, often caused by the first, are ignored until a public call
    // resets m_failure.
    if (m_failure.step == FlashStep::None)
        m_failure = {step, address};
}

void CFlasher::Log(const char *text)
{
    // The tap sees every line whether or not a debug log is attached.
    if (m_tap)
        m_tap(text);
    if (m_log.IsLogOpen())
        m_log.AppendString(text).EndEntry(kLogFlush);
}

BYTE CFlasher::RateCode(DWORD rate)
{
    switch (rate) {
    case 9600:
        return 0xB0;
    case 19200:
        return 0xB1;
    case 38400:
        return 0xB2;
    case 57600:
        return 0xB3;
    case 115200:
        return 0xB4;
    default:
        // A rate with no boot-loader code gives 0x00.
        return 0x00;
    }
}

bool CFlasher::WriteByte(BYTE b)
{
    return m_port->Write(&b, 1) == 1;
}

bool CFlasher::ReadStatus(BYTE status[2])
{
    // The write result is not checked; whether Read returned any bytes decides, and no reply
    // records StatusRead.
    WriteByte(cmdReadStatus);
    if (m_port->Read(status, 2) != 0)
        return true;
    Fail(FlashStep::StatusRead);
    return false;
}

void CFlasher::ApplyLineSettings(DWORD baud, BYTE byteSize, BYTE parity, BYTE stopBits)
{
    CCommSettings s;
    s.m_baudRate = baud;
    s.m_byteSize = byteSize;
    s.m_parity = parity;
    s.m_stopBits = stopBits;
    m_port->SetSettings(s);
}

// Seventeen fillers let the boot loader find the bit rate; it echoes the 0xB0.
void CFlasher::SendSyncBurst()
{
    WriteByte(0x00);
    Pause(m_timing.commandPauseMs);
    for (int i = 0; i < 16; ++i) {
        WriteByte(0x00);
        Pause(m_timing.fillerPauseMs);
    }
    Pause(m_timing.commandPauseMs);
    WriteByte(syncCode);
    Pause(m_timing.commandPauseMs);
}

DWORD CFlasher::Resync()
{
    m_port->Purge(0);
    ApplyLineSettings(9600, 8, NOPARITY, ONESTOPBIT);
    SendSyncBurst();
    // The 0 lets ChangeBaud return Resync() as its failed rate, which FlashDevice records as
    // BaudChange.
    return 0;
}

bool CFlasher::CommInitialized(const std::string &portName)
{
    m_failure = {};
    // Each initialisation shows 25 of 100 as progress before the exchange starts.
    m_uiTotal = 100;
    m_uiDone = 25;
    Log("Comm Initializing...");
    m_port->Open(portName);
    ApplyLineSettings(9600, 8, NOPARITY, ONESTOPBIT);
    m_port->SetTimeout(m_timing.readTimeoutMs);
    Pause(m_timing.commandPauseMs);
    m_port->Purge(0);
    SendSyncBurst();

    BYTE echo = 0;
    // A time-out or any byte but 0xB0 fails the sync; Resync readies the line for another attempt.
    if (m_port->Read(&echo, 1) == 0 || echo != syncCode) {
        Fail(FlashStep::Sync);
        Log("Comm Error in CommInitialized (1)");
        Resync();
        return false;
    }
    Pause(m_timing.settlePauseMs);
    m_port->Purge(0);
    // The returned rate is not checked here; the status read that follows decides whether the line
    // still answers.
    ChangeBaud(9600);

    m_port->Purge(0);
    BYTE status[2];
    if (!ReadStatus(status)) {
        Log("Comm Error in CommInitialized (2)");
        m_port->Purge(0);
        return false;
    }
    WriteByte(cmdClearStatus);
    Pause(m_timing.commandPauseMs);
    Log("CommInitialized Done");
    return true;
}

bool CFlasher::EchoRateCode(BYTE code)
{
    WriteByte(code);
    BYTE echo = 0;
    return m_port->Read(&echo, 1) != 0 && echo == code;
}

bool CFlasher::ConfirmRateChange(DWORD oldRate, DWORD newRate)
{
    m_port->Purge(0);
    Pause(m_timing.commandPauseMs);
    // The loader must echo the code of the current rate, then that of the new one, each followed
    // by the settle pause; a missing or different echo purges and fails.
    if (!EchoRateCode(RateCode(oldRate))) {
        m_port->Purge(0);
        return false;
    }
    Pause(m_timing.settlePauseMs);
    if (!EchoRateCode(RateCode(newRate))) {
        m_port->Purge(0);
        return false;
    }
    Pause(m_timing.settlePauseMs);
    return true;
}

DWORD CFlasher::ChangeBaud(DWORD newRate)
{
    CCommSettings current;
    m_port->GetSettings(current);
    const DWORD oldRate = current.m_baudRate;
    // On a failed confirmation the current rate is kept. For example, 9600 to 115200 echoes 0xB0
    // then 0xB4, sets the port to 115200, and a third 0xB4 echo returns 115200.
    if (!ConfirmRateChange(oldRate, newRate)) {
        m_port->GetSettings(current);
        newRate = current.m_baudRate;
    }
    CCommSettings next;
    next.m_baudRate = newRate;
    next.m_byteSize = 8;
    next.m_parity = NOPARITY;
    next.m_stopBits = ONESTOPBIT;
    m_port->SetSettings(next);

    // With no echo at the rate just set, this falls back to Resync, which returns 0.
    if (!EchoRateCode(RateCode(newRate)))
        return Resync();
    return newRate;
}

int CFlasher::ReadIdCheckState()
{
    BYTE status[2];
    if (!ReadStatus(status))
        return -1;
    // Bits 2 and 3 of the second status byte must both be set: 0x0C gives (0x0C >> 2) & 3 = 3,
    // accepted, and 0x04 gives 1, refused.
    return ((status[1] >> 2) & 0x03) == 3 ? 1 : 0;
}

bool CFlasher::IsValidID()
{
    m_failure = {};
    BYTE status[2];
    if (!ReadStatus(status)) {
        Resync();
        Log("Comm Error in IsValidID (1)");
        return false;
    }
    // Address 0x0FFFDF, low byte first, then the length and the code.
    BYTE command[12] = {0xF5, 0xDF, 0xFF, 0x0F, 0x07};
    for (int i = 0; i < 7; ++i)
        command[5 + i] = m_idCode[i];
    m_port->Write(command, sizeof command);
    Pause(m_timing.commandPauseMs);

    switch (ReadIdCheckState()) {
    case -1:
        Resync();
        Log("Comm Error in IsValidID (2)");
        return false;
    case 0:
        Fail(FlashStep::IdCheck);
        m_port->Purge(0);
        Log("Comm Error in IsValidID (3)");
        return false;
    default:
        return true;
    }
}

// A file that says it is damaged is refused whole, before the target is erased.
bool CFlasher::LoadFirmware(const std::string &fileName)
{
    if (!fileName.empty() && !m_image.LoadSRecordFile(fileName.c_str())) {
        const SRecordError error = m_image.LastError();
        std::string text = "Firmware file refused (";
        if (error.line != 0)
            text += "line " + std::to_string(error.line) + ": ";
        text += SRecordFaultText(error.fault);
        Log((text + ")").c_str());
        return false;
    }
    return true;
}

bool CFlasher::FlashDevice(const std::string &fileName, DWORD requestedRate)
{
    m_failure = {};
    const DWORD rate = ChangeBaud(requestedRate);
    Log("FlashDevice...");
    if (rate == 0) {
        Fail(FlashStep::BaudChange);
        Log("Comm Error in FlashDevice (No Baud Rate)");
        m_port->Purge(0);
        return false;
    }
    bool loaded = LoadFirmware(fileName);
    DWORD start = 0, end = 0;
    CPageCommand pages(this);
    // GetProgramRange is false when the image holds no page, which also counts as an image-load
    // failure.
    if (loaded && !pages.GetProgramRange(start, end)) {
        Log("Firmware file refused (no data record)");
        loaded = false;
    }
    if (!loaded) {
        Fail(FlashStep::ImageLoad);
        Log("FlashDevice Done");
        return false;
    }

    bool result = false;
    CEraseCommand erase(this);
    if (erase.EraseCmd()) {
        m_port->Purge(0);
        BYTE status[2];
        // After the erase the status is read again; with no reply the line is resynchronised,
        // programming is skipped and the result stays false.
        if (!ReadStatus(status)) {
            Resync();
        } else {
            CProgramCommand program(this);
            result = program.Program();
        }
    }
    Log("FlashDevice Done");
    return result;
}
