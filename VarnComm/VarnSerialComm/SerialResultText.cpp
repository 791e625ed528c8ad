/*
 * Maps the serial port's result codes to fixed English texts through one table, which
 * findResultText searches. Codes absent from the table, SERIAL_E_READ_BUFFER_FULL among them, have
 * no text.
 */
#include "SerialResultText.h"

#include "ISerialPort.h"
#include "com/ResultText.h"

namespace {

// SERIAL_E_READ_BUFFER_FULL has no text.
constexpr telvane::com::ResultText kTexts[] = {
    {SERIAL_E_INVALID_PORT_NUMBER, "Invalid Port Number"},
    {SERIAL_E_OPEN_FAILED, "Open Port Failed"},
    {SERIAL_E_WRITE_FAILED, "Write Failed"},
    {SERIAL_E_READ_TIMEOUT, "Read TimeOut"},
    {SERIAL_E_READ_ERROR, "Read Error"},
    {SERIAL_E_PORT_CLOSED, "Port is closed"},
    {SERIAL_E_INIT_FAILED, "Failure to initialize port"},
    {SERIAL_E_INIT_TIMEOUT, "Timeout during initialization"},
    {SERIAL_E_EMPTY_MESSAGE, "Empty message"},
    {SERIAL_E_SET_COMM_EVENT, "Failed to set comm event"},
    {SERIAL_E_WAIT_COMM_EVENT, "Failed to wait for comm event"},
    {SERIAL_E_DSR_EVENT, "DSR event failed"},
    {SERIAL_E_DCD_EVENT, "DCD event failed"},
    {SERIAL_E_NO_MAX_SIZE, "No maximum size"},
};

} // namespace

// Returns the table's text for hr, or null when hr is not in it; the component's GetHResult
// reports such codes as E_FAIL and leaves its output unwritten, as the tests check.
const char *SerialResultText(HRESULT hr)
{
    return telvane::com::findResultText(kTexts, hr);
}
