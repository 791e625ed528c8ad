/*
 * Turns a transaction's failure step into a word for the log, and maps a LoadResponse refusal onto
 * the step at which the reply failed.
 */
#include "ModbusStep.h"

const char *ModbusStepName(ModbusStep step)
{
    switch (step) {
    case ModbusStep::None:
        return "none";
    case ModbusStep::Connection:
        return "connection";
    case ModbusStep::Frame:
        return "frame";
    case ModbusStep::PortLock:
        return "port lock";
    case ModbusStep::TimeOut:
        return "time-out";
    case ModbusStep::QuietLine:
        return "quiet line";
    case ModbusStep::Send:
        return "send";
    case ModbusStep::Reply:
        return "wait for reply";
    case ModbusStep::Length:
        return "length";
    case ModbusStep::Checksum:
        return "checksum";
    case ModbusStep::Content:
        return "content";
    case ModbusStep::Exception:
        return "exception reply";
    }
    // Reached only for a value outside the enumeration, such as a cast integer, so callers get an
    // empty name and never null.
    return "";
}

ModbusStep ModbusReplyStep(HRESULT hr)
{
    switch (hr) {
    case S_OK:
        return ModbusStep::None;
    case MBAPI_E_RESPONSE_INCOMPLETE:
        return ModbusStep::Length;
    case MBAPI_E_RESPONSE_CRC:
        return ModbusStep::Checksum;
    case MBAPI_E_RESPONSE_EXCEPTION:
        return ModbusStep::Exception;
    // Any refusal code not listed above counts as a content fault.
    default:
        return ModbusStep::Content;
    }
}
