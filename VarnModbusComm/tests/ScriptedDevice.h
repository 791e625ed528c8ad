/*
 * Simulates one Modbus RTU device in memory for request-engine tests. attach installs answer as
 * the scripted port's device, so every sent frame is parsed there, dispatched on its function code
 * against a register map and a byte file, and answered through rtu. Registers are keyed by
 * five-digit numbers, and writes to the two control registers 49926 and 49957 rewrite their own
 * status the way the transfer handshake expects. largeAllowed and becomesReady choose how that
 * handshake resolves, and onRead and onRequest let a test change answers or watch requests.
 */
#pragma once
// A register-map device behind a scripted port (RTU): enough of the identification and
// transfer registers to walk the file-transfer handshake, with hooks for faults.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "FrameOracle.h"
#include "ScriptedPort.h"

namespace modbus_test {

class CScriptedDevice {
public:
    BYTE address = 1;
    BYTE outBufferSize = 255;
    // The key is 40001 plus the protocol offset, so offset 9995 is register 49996.
    std::map<USHORT, USHORT> regs; // five-digit numbers
    std::vector<BYTE> file;        // what a read transfers
    std::vector<BYTE> written;     // what a write delivered
    // Decides how a write of 10 to a control register resolves: 11 when true, 12 when false.
    bool largeAllowed = true;
    // When true, a write of 1 or 2 to a control register reads back as 3.
    bool becomesReady = true;
    // Overrides what a register reads; nullopt keeps the stored value.
    std::function<std::optional<USHORT>(USHORT number)> onRead;
    // Called for every request before it is answered.
    std::function<void(const std::vector<BYTE> &request)> onRequest;

    // Seeds the identification values, zeroes the transfer registers, and sets the sixteen
    // registers 49965..49980 to zero before marking only the first.
    CScriptedDevice()
    {
        regs[49996] = 28;  // instrument id
        regs[49924] = 100; // version
        for (USHORT r : {49926, 49927, 49928, 49929, 49957, 49958, 49959})
            regs[r] = 0;
        for (USHORT r = 49965; r < 49981; ++r)
            regs[r] = 0;
        regs[49965] = 1; // only device 1 behind the gateway
    }

    void attach(CScriptedPort &port)
    {
        port.device = [this](const std::vector<BYTE> &req) { return ScriptedReply{answer(req)}; };
    }

private:
    // onRead is asked first. An unknown register is then created by operator[] and reads 0.
    USHORT read(USHORT number)
    {
        if (onRead)
            if (auto v = onRead(number))
                return *v;
        return regs[number];
    }

    // Stores the value first, then rewrites it only for 49926 (large transfer) and 49957. Example:
    // writing 1 to 49926 with becomesReady and a 70000-byte file leaves 3 in 49926, 4464 in 49927
    // and 1 in 49928. Writing 1 to 49957 with a 5-byte file puts (5+1)/2 = 3 words in 49958.
    void written16(USHORT number, USHORT value)
    {
        regs[number] = value;
        bool large = number == 49926;
        if (number != 49926 && number != 49957)
            return;
        if (value == 10)
            regs[number] = largeAllowed ? 11 : 12;
        if ((value == 1 || value == 2) && becomesReady)
            regs[number] = 3;
        if (value == 1) {
            if (large) {
                regs[49927] = static_cast<USHORT>(file.size() & 0xFFFF);
                regs[49928] = static_cast<USHORT>(file.size() >> 16);
            } else {
                regs[49958] = static_cast<USHORT>((file.size() + 1) / 2);
            }
        }
    }

    std::vector<BYTE> answer(const std::vector<BYTE> &req)
    {
        if (onRequest)
            onRequest(req);
        // Frames for another address get an empty reply, which the port treats as no answer at
        // all.
        if (req.empty() || req[0] != address)
            return {};
        BYTE fc = req[1];
        auto word = [&](std::size_t i) { return USHORT((req[i] << 8) | req[i + 1]); };
        switch (fc) {
        case 3: {
            USHORT first = word(2), count = word(4);
            std::vector<BYTE> r = {address, 3, BYTE(2 * count)};
            for (USHORT i = 0; i < count; ++i) {
                // Offset 0 reads register 40001, offset 9995 reads 49996.
                USHORT v = read(static_cast<USHORT>(40001 + first + i));
                r.push_back(HIBYTE(v));
                r.push_back(LOBYTE(v));
            }
            return rtu(r);
        }
        case 6:
            written16(static_cast<USHORT>(40001 + word(2)), word(4));
            // Echoes the whole request frame unchanged, as a write-single reply does.
            return req;
        case 16: {
            USHORT first = word(2), count = word(4);
            for (USHORT i = 0; i < count; ++i)
                written16(static_cast<USHORT>(40001 + first + i), word(7 + 2 * i));
            // The reply repeats the start offset and count bytes from the request.
            return rtu({address, 16, req[2], req[3], req[4], req[5]});
        }
        case 17:
            // A fixed report-server-id reply in which only outBufferSize varies.
            return rtu({address, 17, 12, 0xD5, 0, 1, 1, 0, 28, 0, 100, 1, 255, outBufferSize, 10});
        case 20: {
            // Record number and record length are in words, so record 4 with length 3 returns file
            // bytes 8..13, and bytes past the end of file read as 0.
            std::size_t start = 2 * std::size_t(word(6)), n = 2 * std::size_t(word(8));
            std::vector<BYTE> r = {address, 20, BYTE(n + 2), BYTE(n + 1), 6};
            for (std::size_t i = 0; i < n; ++i)
                r.push_back(start + i < file.size() ? file[start + i] : 0);
            return rtu(r);
        }
        case 21: {
            std::size_t start = 2 * std::size_t(word(6)), n = 2 * std::size_t(word(8));
            // Grows written to fit. The data starts at request byte 10, after the address, code,
            // byte count, reference type and the file, record and length words.
            if (written.size() < start + n)
                written.resize(start + n);
            std::copy_n(req.begin() + 10, n, written.begin() + std::ptrdiff_t(start));
            return req; // the echo
        }
        // A 32-bit big-endian byte offset is in request bytes 4..7 and the byte count in byte 8.
        // Bytes past the file read as 0.
        case 65: {
            std::size_t start =
                (std::size_t(req[4]) << 24) | (req[5] << 16) | (req[6] << 8) | req[7];
            std::size_t n = req[8];
            std::vector<BYTE> r = {address, 65, BYTE(n)};
            for (std::size_t i = 0; i < n; ++i)
                r.push_back(start + i < file.size() ? file[start + i] : 0);
            return rtu(r);
        }
        case 66: {
            // Uses the same layout as code 65, with the data starting at request byte 9.
            std::size_t start =
                (std::size_t(req[4]) << 24) | (req[5] << 16) | (req[6] << 8) | req[7];
            std::size_t n = req[8];
            if (written.size() < start + n)
                written.resize(start + n);
            std::copy_n(req.begin() + 9, n, written.begin() + std::ptrdiff_t(start));
            // Nine bytes: address, function, file number, byte count, two spare, CRC.
            return rtu({address, 66, req[2], req[3], req[8], 0, 0});
        }
        default:
            // Any other code gets an exception reply: the code with its top bit set, then
            // exception 1.
            return rtu({address, BYTE(fc | 0x80), 1});
        }
    }
};

} // namespace modbus_test
