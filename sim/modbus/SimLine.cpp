/*
 * Turns bytes from the master into reply frames for the devices of one line. init sets up the
 * framing receiver with its silence time, the devices, the fault plan and the optional request
 * log. It must run before receive, poll or deadline, because m_receiver stays null until then.
 * receive and poll pass whole frames to handle, which logs each frame, routes it by unit address,
 * applies any faults that match and encodes the reply. Each public member takes m_mutex, and
 * handle and find rely on their caller already holding it.
 */
#include "SimLine.h"

#include <algorithm>

namespace telvane::sim {
namespace {

// Only these write function codes act on every device when sent to unit 0. Any other function code
// sent to unit 0 is logged as "broadcast", but no device executes it.
bool isBroadcastWrite(std::uint8_t fc)
{
    return fc == 5 || fc == 6 || fc == 15 || fc == 16;
}

const char *checkName(FrameCheck c)
{
    switch (c) {
    case FrameCheck::Ok:
        return "ok";
    case FrameCheck::BadChecksum:
        return "bad-checksum";
    case FrameCheck::Malformed:
        return "malformed";
    }
    return "?";
}

} // namespace

// Counts one start bit, the data bits, one parity bit unless parity is 'N', and the stop bits. For
// example, 8 data bits with even parity and 1 stop bit give 11 bits.
unsigned bitsPerCharacter(const LineConfig &line)
{
    return 1u + line.dataBits + (line.parity == 'N' ? 0u : 1u) + line.stopBits;
}

bool SimLine::init(const SimConfig &config, std::string &error)
{
    std::lock_guard lock(m_mutex);
    m_framing = config.line.framing;
    // 3.5 characters of silence end a frame, but never less than the floor: a pty hands
    // bytes over in bursts with gaps of its own.
    auto charTime = std::chrono::microseconds(1000000ull * bitsPerCharacter(config.line) /
                                              std::max<std::uint32_t>(config.line.baud, 1));
    // For example, at 9600 baud with 11 bits per character, charTime is 11000000/9600 = 1145 µs,
    // and 3.5 characters come to 4007 µs. A 20 ms floor would win here. The max with 1 keeps a
    // baud of 0 from dividing by zero.
    m_silence =
        std::max(charTime * 7 / 2, std::chrono::microseconds(1000ull * config.line.silenceFloorMs));
    m_receiver = std::make_unique<FrameReceiver>(m_framing, m_silence);
    // Every device gets the whole list of addresses on the line, so the list is collected before
    // any device is built.
    std::vector<std::uint8_t> units;
    for (const DeviceConfig &d : config.devices)
        units.push_back(d.address);
    // Clearing the devices and the faults makes a repeated init replace the line rather than add
    // to it.
    m_devices.clear();
    for (const DeviceConfig &d : config.devices)
        m_devices.emplace_back(d, units, config.line.saveDir);
    m_faults.clear();
    for (const std::string &text : config.faults) {
        Fault f;
        // init stops at the first fault text that does not parse. Faults added before it stay in
        // the plan, and the sequence counter, start time and log are left as they were.
        if (!parseFault(text, f, error))
            return false;
        m_faults.add(f);
    }
    m_seq = 0;
    m_start = SteadyClock::now();
    // The log file is opened only when a path is given. If opening fails, init fails after the
    // devices and faults are already in place.
    if (!config.line.requestLogPath.empty() && !m_log.openFile(config.line.requestLogPath, error))
        return false;
    return true;
}

std::vector<OutgoingFrame> SimLine::receive(std::span<const std::uint8_t> bytes,
                                            SteadyClock::time_point now)
{
    std::lock_guard lock(m_mutex);
    std::vector<ReceivedFrame> frames;
    // One chunk of bytes may complete zero, one or several frames, and each is handled in order.
    m_receiver->feed(bytes, now, frames);
    return handle(frames, now);
}

std::vector<OutgoingFrame> SimLine::poll(SteadyClock::time_point now)
{
    std::lock_guard lock(m_mutex);
    std::vector<ReceivedFrame> frames;
    // Yields the frames whose end is marked by silence rather than by new bytes.
    m_receiver->poll(now, frames);
    return handle(frames, now);
}

std::optional<SteadyClock::time_point> SimLine::deadline() const
{
    std::lock_guard lock(m_mutex);
    return m_receiver->deadline();
}

// Returns the first device in configuration order whose address matches. Unit 255 also matches the
// controller device.
SimDevice *SimLine::find(std::uint8_t unit)
{
    for (SimDevice &d : m_devices)
        if (d.address() == unit || (unit == 255 && d.controller()))
            return &d;
    return nullptr;
}

const SimDevice *SimLine::find(std::uint8_t unit) const
{
    // Reuses the non-const search and hands back a const pointer, so the caller cannot change the
    // device.
    return const_cast<SimLine *>(this)->find(unit);
}

std::vector<OutgoingFrame> SimLine::handle(std::vector<ReceivedFrame> &frames,
                                           SteadyClock::time_point now)
{
    std::vector<OutgoingFrame> out;
    for (ReceivedFrame &f : frames) {
        RequestRecord rec;
        // Numbers start at 1 after init and count every frame, including rejected and ignored
        // ones. The same number is passed to the fault plan.
        rec.seq = ++m_seq;
        rec.ms = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start).count());
        rec.framing = m_framing;
        rec.check = checkName(f.check);
        rec.request = std::move(f.wire);
        rec.result = "none";
        // Frames that fail their check, or that lack a unit and function byte, are logged with
        // result "none" and never answered.
        if (f.check != FrameCheck::Ok || f.adu.size() < 2) {
            m_log.add(std::move(rec));
            continue;
        }
        std::uint8_t unit = f.adu[0];
        std::uint8_t fc = f.adu[1];
        // The PDU starts at the function code, so pdu[1] and pdu[2] hold the data address of a
        // register request.
        std::span<const std::uint8_t> pdu = std::span(f.adu).subspan(1);
        rec.unit = unit;
        rec.function = fc;
        if (unit == 0) {
            // Every device carries out a broadcast write; none answers.
            if (isBroadcastWrite(fc))
                for (SimDevice &d : m_devices) {
                    // A broadcast gets no reply and uses no faults, so the reply is discarded and
                    // the note is taken without being recorded.
                    d.execute(pdu, {}, now);
                    d.takeNote();
                }
            rec.result = "broadcast";
            m_log.add(std::move(rec));
            continue;
        }
        // A unit that no device answers to is logged as "ignored", and nothing is sent back.
        SimDevice *device = find(unit);
        if (!device) {
            rec.result = "ignored";
            m_log.add(std::move(rec));
            continue;
        }
        // Register reads and writes carry their data address after the function code.
        std::optional<std::uint16_t> address;
        // For example, request 01 03 26 E4 00 01 gives the PDU 03 26 E4 00 01 and the address
        // 0x26E4.
        if (pdu.size() >= 3 && (fc == 1 || fc == 2 || fc == 3 || fc == 4 || fc == 5 || fc == 6 ||
                                fc == 15 || fc == 16))
            address = static_cast<std::uint16_t>(pdu[1] << 8 | pdu[2]);
        FaultHits hits = m_faults.take(rec.seq, unit, fc, device->isPrepareRequest(pdu), address);
        std::vector<std::uint8_t> reply = {unit};
        // An exception fault replaces execution, so the device never sees the request.
        std::vector<std::uint8_t> replyPdu =
            hits.exception ? exceptionReply(fc, *hits.exception)
                           : device->execute(pdu, {hits.neverReady, hits.unable}, now);
        reply.insert(reply.end(), replyPdu.begin(), replyPdu.end());
        std::string note = device->takeNote();
        if (!note.empty())
            rec.note = note;
        // An exception reply sets the high bit of the function code, e.g. 0x86 for function 6, and
        // its third byte is the exception code.
        bool isException = reply.size() > 1 && (reply[1] & 0x80);
        // Raises the third byte of a normal reply, which for a register read is its byte count (02
        // becomes 03).
        if (hits.wrongByteCount && !isException && reply.size() > 2)
            ++reply[2];
        std::vector<std::uint8_t> wire = encodeFrame(m_framing, reply);
        if (hits.corrupt) {
            if (m_framing == Framing::Rtu) {
                wire.back() ^= 0xFF;
            } else {
                // Keep the LRC two upper-case hex digits, only wrong.
                std::uint8_t &digit = wire[wire.size() - 3];
                // An ASCII frame ends with two LRC digits and CR LF, so size()-3 is the first LRC
                // digit.
                digit = digit == '0' ? '1' : '0';
            }
        }
        if (!hits.names.empty()) {
            rec.faults.clear();
            for (const std::string &n : hits.names)
                rec.faults += (rec.faults.empty() ? "" : ",") + n;
        }
        rec.result = isException ? "exception:" + std::to_string(reply[2]) : "reply";
        // A dropped reply is logged as "dropped" with no reply bytes and is never queued. Any
        // other reply is queued with the delay from a late fault.
        if (hits.drop) {
            rec.result = "dropped";
        } else {
            rec.reply = wire;
            out.push_back({std::move(wire), hits.lateMs});
        }
        m_log.add(std::move(rec));
    }
    return out;
}

bool SimLine::injectFault(const std::string &text, std::string &error)
{
    Fault f;
    // The text is parsed before the lock is taken, and the locked overload then adds the fault.
    if (!parseFault(text, f, error))
        return false;
    injectFault(f);
    return true;
}

void SimLine::injectFault(const Fault &fault)
{
    std::lock_guard lock(m_mutex);
    m_faults.add(fault);
}

void SimLine::clearFaults()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

std::optional<std::uint16_t> SimLine::value(std::uint8_t unit, std::uint32_t number) const
{
    std::lock_guard lock(m_mutex);
    const SimDevice *d = find(unit);
    // Returns nullopt for a unit no device answers to; the setters return false in that case.
    return d ? d->value(number) : std::nullopt;
}

bool SimLine::setValue(std::uint8_t unit, std::uint32_t number, std::uint16_t value)
{
    std::lock_guard lock(m_mutex);
    SimDevice *d = find(unit);
    if (!d)
        return false;
    d->setValue(number, value);
    return true;
}

std::optional<std::vector<std::uint8_t>> SimLine::file(std::uint8_t unit,
                                                       std::uint16_t number) const
{
    std::lock_guard lock(m_mutex);
    const SimDevice *d = find(unit);
    return d ? d->file(number) : std::nullopt;
}

bool SimLine::setFile(std::uint8_t unit, std::uint16_t number, std::vector<std::uint8_t> bytes)
{
    std::lock_guard lock(m_mutex);
    SimDevice *d = find(unit);
    if (!d)
        return false;
    d->setFile(number, std::move(bytes));
    return true;
}

} // namespace telvane::sim
