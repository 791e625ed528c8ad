#pragma once
// Where a Modbus transaction gave up. The interface returns only an HRESULT (E_FAIL for
// every failure after the attempts began); the engine keeps the step and the code that
// step saw, for the log and for tests.

#include "IModbusComm.h"

enum class ModbusStep {
    None,       // the last transaction succeeded
    Connection, // no connection, or no message to send
    Frame,      // the request could not be framed for the line
    PortLock,   // the port could not be taken
    TimeOut,    // the port refused the time-out
    QuietLine,  // the wait for a quiet line before a request or a retry could not be set up
    Send,
    Reply,     // nothing, or not the whole reply, came within the read time-out
    Length,    // a reply shorter than the framing's shortest one
    Checksum,  // CRC or LRC wrong
    Content,   // wrong device, function or length fields, or not convertible
    Exception, // the device answered with an exception
};

struct ModbusFailure {
    ModbusStep step = ModbusStep::None;
    HRESULT cause = S_OK; // what the failing step returned
};

const char *ModbusStepName(ModbusStep step);
// The step at which a reply that LoadResponse refused with hr failed.
ModbusStep ModbusReplyStep(HRESULT hr);
