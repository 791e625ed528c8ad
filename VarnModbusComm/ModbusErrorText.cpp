/*
 * Maps the program's HRESULT failure codes to the fixed English messages that client programs
 * display. kTexts pairs each API-side (MBAPI_E_) and communication-side (MBCOMM_E_) code with its
 * text. ModbusErrorText hands that table, the code and a printf-style pattern to
 * telvane::com::resultText. Because kTexts is a constexpr array of literals in an anonymous
 * namespace, it is built at compile time, needs no start-up initialization, and is visible only
 * within this file.
 */
#include "ModbusErrorText.h"

#include "IModbusComm.h"
#include "com/ResultText.h"

namespace {

// Spelled as the client programs have always shown them.
constexpr telvane::com::ResultText kTexts[] = {
    {MBAPI_E_INVALID_DEVICE_ADDRESS, "Modbus API Error - Message invalid device address"},
    {MBAPI_E_INVALID_FUNCTION, "Modbus API Error - Message invalid function"},
    {MBAPI_E_INVALID_DATA_ADDRESS, "Modbus API Error - Message invalid data address"},
    {MBAPI_E_INVALID_DATA_COUNT, "Modbus API Error - Message invalid data count"},
    {MBAPI_E_INVALID_BUFFER_SIZE, "Modbus API Error - Message invalid buffer size"},
    {MBAPI_E_FORMATTING, "Modbus API Error - Message formatting"},
    {MBAPI_E_UNKNOWN, "Modbus API Error - Message unkown error"},
    {MBAPI_E_NOT_INITIALIZED, "Modbus API Error - Message not initialized"},
    {MBAPI_E_NOT_LOADED, "Modbus API Error - Message not loaded"},
    {MBAPI_E_RESPONSE_ALREADY_LOADED, "Modbus API Error - Response already loaded"},
    {MBAPI_E_RESPONSE_NOT_LOADED, "Modbus API Error - Response not loaded"},
    {MBAPI_E_RESPONSE_EXCEPTION, "Modbus API Error - Response with modbus exception"},
    {MBAPI_E_RESPONSE_INCOMPLETE, "Modbus API Error - Response not complete"},
    {MBAPI_E_RESPONSE_TOO_LARGE, "Modbus API Error - Responze too large"},
    {MBAPI_E_RESPONSE_CRC, "Modbus API Error - Response invalid CRC"},
    {MBAPI_E_RESPONSE_FORMATTING, "Modbus API Error - Response formatting"},
    {MBAPI_E_RESPONSE_ADDRESS, "Modbus API Error - Response invalid address"},
    {MBAPI_E_RESPONSE_FUNCTION, "Modbus API Error - Response function error"},
    {MBAPI_E_RESPONSE_GET_REQUEST, "Modbus API Error - Response get request"},
    {MBAPI_E_RESPONSE_BUFFER_SMALL, "Modbus API Error - Response buffer to small"},
    {MBAPI_E_RESPONSE_ID_BLOCK, "Modbus API Error - Response invalid id blk"},
    {MBAPI_E_RESPONSE_UNKNOWN, "Modbus API Error - Response unknown error"},
    {MBCOMM_E_ALREADY_OPEN, "Modbus Comm Error - IO Connection already open"},
    {MBCOMM_E_INVALID_PORT, "Modbus Comm Error - Invalid serial port#"},
    {MBCOMM_E_OPEN_SERIAL, "Modbus Comm Error - Error opening serial port"},
    {MBCOMM_E_CONFIGURE_SERIAL, "Modbus Comm Error - Error configuring serial port"},
    {MBCOMM_E_IRDA_NOT_SUPPORTED, "Modbus Comm Error - IRDA Not Supported"},
    {MBCOMM_E_OPEN_IRDA, "Modbus Comm Error - Failed to open IRDA port"},
    {MBCOMM_E_NO_CONNECTION, "Modbus Comm Error - No Connection"},
    {MBCOMM_E_INVALID_MESSAGE, "Modbus Comm Error - Invalid Modbus Message"},
    {MBCOMM_E_RESPONSE_NOT_LOADED, "Modbus Comm Error - Modbus Response Not Loaded"},
    {MBCOMM_E_INVALID_DATA_ADDR, "Modbus Comm Error - Invalid Data Addr"},
    {MBCOMM_E_MESSAGE_TOO_LARGE, "Modbus Comm Error - Message size too large"},
    {MBCOMM_E_INVALID_RESPONSE_LENGTH, "Modbus Comm Error - Invalid Response Length"},
    {MBCOMM_E_FILE_OPEN, "Modbus Comm Error - Failed to open file"},
    {MBCOMM_E_FILE_WRITE, "Modbus Comm Error - File Write Operation Failed"},
    {MBCOMM_E_FILE_READ, "Modbus Comm Error - Failed to read file"},
    {MBCOMM_E_FILE_SIZE, "Modbus Comm Error - Failed to get file size"},
    {MBCOMM_E_FILE_TOO_LARGE, "Modbus Comm Error - Invalid file size - file too large"},
    {MBCOMM_E_NULL_REGISTER_COUNT, "Modbus Comm Error - Null Register Count"},
    {MBCOMM_E_DEVICE_NOT_IDLE, "Modbus Comm Error - Device Not Idle"},
    {MBCOMM_E_FILE_NUMBER, "Modbus Comm Error - File number read back from device not correct"},
    {MBCOMM_E_UNABLE_TO_TRANSFER, "Modbus Comm Error - Unable to Transfer Data"},
    {MBCOMM_E_XFER_TIMEOUT,
     "Modbus Comm Error - Device failed to prepare for xfer in time - xfer control TO"},
    {MBCOMM_E_TRANSFER_DENIED, "Modbus Comm Error - Data Transfer Denied"},
    {MBCOMM_E_BUFFER_INIT, "Modbus Comm Error - Data Buffer Initialization Failure"},
    {MBCOMM_E_INVALID_MSG_FORMAT, "Modbus Comm Error - Invalid Message Format"},
    {MBCOMM_E_DCB_PARAMETERS, "Modbus Comm Error - Failed to validate DCB parameters"},
};

} // namespace

// Returns the text as a std::string by value, so each caller owns its copy while the constexpr
// table itself is only read. Every call works from the same kTexts table, so two calls with the
// same hr yield the same text.
std::string ModbusErrorText(HRESULT hr)
{
    // The pattern's %08x prints a value as lowercase hex, zero-padded to at least eight digits, so
    // 0x1F prints as 0000001f and a 32-bit code with its top bit set keeps all eight digits.
    return telvane::com::resultText(kTexts, hr, "Operation Failed - Error Code = %08x");
}
