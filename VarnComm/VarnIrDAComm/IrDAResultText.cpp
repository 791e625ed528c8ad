#include "IrDAResultText.h"

#include <cstdio>

#include "IIrDAPort.h"

std::string IrDAResultText(HRESULT hr)
{
    switch (hr) {
    case E_UNEXPECTED:
        return "Unexpected Programming Error";
    case IRDA_E_INVALID_PORT_NUMBER:
        return "Invalid Port Number";
    case IRDA_E_OPEN_FAILED:
        return "Open Port Failed";
    case IRDA_E_WRITE_FAILED:
        return "Write Failed";
    case IRDA_E_READ_TIMEOUT:
        return "Read TimeOut";
    case IRDA_E_READ_ERROR:
        return "Read Error";
    case IRDA_E_SOCKET_CLOSED:
        return "Irda Socket is closed";
    case IRDA_E_MAX_PACKET_SIZE:
        return "Max Packet Size is Undefined";
    default: {
        // The outcome codes (0x80500308 to 0x80500311) have no text of their own.
        char text[64];
        std::snprintf(text, sizeof text, "Unexpected Error Code: %8x", static_cast<unsigned>(hr));
        return text;
    }
    }
}
