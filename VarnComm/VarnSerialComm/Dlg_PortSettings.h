#pragma once
// The modal settings dialog of an open port: line settings as list indexes and
// the two time-outs. The caller fills the fields, runs it, and on IDOK reads them.

#include "com/Types.h"

class CDlg_PortSettings {
public:
    explicit CDlg_PortSettings(USHORT usPortNum) : m_usPortNum(usPortNum) {}

    // IDOK or IDCANCEL; runs on the user-interface thread whichever thread calls.
    int DoModal();

    USHORT m_usPortNum;
    ULONG m_ulReadTimeOut = 0;
    ULONG m_ulWriteTimeOut = 0;
    int m_iBaud = 0;
    int m_iDataBits = 0;
    int m_iParity = 0;
    int m_iStopBits = 0;
    int m_iFlow = 0;
    int m_iDTR = 0;
    int m_iRTS = 0;
};
