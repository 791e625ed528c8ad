/*
 * Keeps at most one entry per reply identity; adding an identity again replaces its due time and
 * window.
 */
#include "ModbusLateReplies.h"

#include <algorithm>

void CModbusLateReplies::AddOnItsWay(const ModbusReplyIdentity &id, ULONGLONG dueMs, ULONG windowMs)
{
    const Left left{id, dueMs, dueMs + windowMs};
    auto same =
        std::find_if(m_left.begin(), m_left.end(), [&](const Left &l) { return l.id == id; });
    if (same == m_left.end())
        m_left.push_back(left);
    else
        *same = left;
}

void CModbusLateReplies::DeleteExpired(ULONGLONG atMs)
{
    // An entry whose window ends exactly at atMs counts as gone.
    std::erase_if(m_left, [&](const Left &l) { return l.goneMs <= atMs; });
}

std::optional<ULONGLONG> CModbusLateReplies::DueMs(const ModbusReplyIdentity &id) const
{
    for (const Left &l : m_left)
        if (l.id == id)
            return l.dueMs;
    return std::nullopt;
}
