#pragma once
// The modal statistics dialog: the counters of the engine, refreshed every second.

#include "com/Types.h"

class CSerialPortImpl;

class CDlg_PortStats {
public:
    CDlg_PortStats(CSerialPortImpl &port, USHORT usPortNum) : m_port(port), m_usPortNum(usPortNum)
    {
    }

    // Runs on the user-interface thread whichever thread calls.
    int DoModal();

private:
    CSerialPortImpl &m_port;
    USHORT m_usPortNum;
};
