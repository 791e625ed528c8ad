/*
 * Maps the IrDA port's result codes to display text. A table pairs each code with its text, and
 * any code not in the table gets the general text with the code appended.
 */
#include "IrDAResultText.h"

#include "IIrDAPort.h"
#include "com/ResultText.h"

namespace {

// The outcome codes (0x80500308 to 0x80500311) have no text of their own.
constexpr telvane::com::ResultText kTexts[] = {
    {E_UNEXPECTED, "Unexpected Programming Error"},
    {IRDA_E_INVALID_PORT_NUMBER, "Invalid Port Number"},
    {IRDA_E_OPEN_FAILED, "Open Port Failed"},
    {IRDA_E_WRITE_FAILED, "Write Failed"},
    {IRDA_E_READ_TIMEOUT, "Read TimeOut"},
    {IRDA_E_READ_ERROR, "Read Error"},
    {IRDA_E_SOCKET_CLOSED, "Irda Socket is closed"},
    {IRDA_E_MAX_PACKET_SIZE, "Max Packet Size is Undefined"},
};

} // namespace

std::string IrDAResultText(HRESULT hr)
{
    // Codes not in the table, the outcome codes among them, fall to the format. For example,
    // 0x8050030F gives "Unexpected Error Code: 8050030f", and 0x1F is padded to eight characters.
    return telvane::com::resultText(kTexts, hr, "Unexpected Error Code: %8x");
}
