#include "SerialResultText.h"

#include "ISerialPort.h"

const char *SerialResultText(HRESULT hr)
{
    switch (hr) {
    case SERIAL_E_INVALID_PORT_NUMBER:
        return "Invalid Port Number";
    case SERIAL_E_OPEN_FAILED:
        return "Open Port Failed";
    case SERIAL_E_WRITE_FAILED:
        return "Write Failed";
    case SERIAL_E_READ_TIMEOUT:
        return "Read TimeOut";
    case SERIAL_E_READ_ERROR:
        return "Read Error";
    case SERIAL_E_PORT_CLOSED:
        return "Port is closed";
    case SERIAL_E_INIT_FAILED:
        return "Failure to initialize port";
    case SERIAL_E_INIT_TIMEOUT:
        return "Timeout during initialization";
    case SERIAL_E_EMPTY_MESSAGE:
        return "Empty message";
    case SERIAL_E_SET_COMM_EVENT:
        return "Failed to set comm event";
    case SERIAL_E_WAIT_COMM_EVENT:
        return "Failed to wait for comm event";
    case SERIAL_E_DSR_EVENT:
        return "DSR event failed";
    case SERIAL_E_DCD_EVENT:
        return "DCD event failed";
    case SERIAL_E_NO_MAX_SIZE:
        return "No maximum size";
    default:
        return nullptr; // SERIAL_E_READ_BUFFER_FULL has no text either
    }
}
