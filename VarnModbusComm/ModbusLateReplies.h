#pragma once
// Replies that may still be on their way on one line: left by a transaction that gave up
// waiting, or by one that succeeded only on a retry (the twin of the reply it took).
//
// A late reply can pass for the answer to a later request only when it passes every check
// of that request: the same unit, the same function and the same reply length (block
// replies carry no offset). Only such a request has to wait for a quiet line first; any
// other stray frame fails its checks.
//
// Kept by the connection, used under its port lock.

#include <optional>
#include <vector>

#include "com/Types.h"

struct ModbusReplyIdentity {
    BYTE unit = 0;
    BYTE function = 0;
    USHORT length = 0; // bytes or characters on the wire

    bool operator==(const ModbusReplyIdentity &) const = default;
};

class CModbusLateReplies {
public:
    // Records that a transaction may have left a reply of id on its way, due about dueMs;
    // one that is coming arrives within windowMs after that (that transaction's read
    // time-out).
    void AddOnItsWay(const ModbusReplyIdentity &id, ULONGLONG dueMs, ULONG windowMs);
    // Deletes the replies whose window had passed when the line's input was discarded at
    // atMs: they are gone with it.
    void DeleteExpired(ULONGLONG atMs);
    // The time a reply that would pass for one of id is due, when one may still come.
    std::optional<ULONGLONG> DueMs(const ModbusReplyIdentity &id) const;
    // The line has been quiet: nothing is on its way any more.
    void Clear() { m_left.clear(); }
    bool Empty() const { return m_left.empty(); }

private:
    struct Left {
        ModbusReplyIdentity id;
        ULONGLONG dueMs;
        ULONGLONG goneMs; // dueMs + its window
    };
    std::vector<Left> m_left;
};
