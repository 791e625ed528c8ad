// Feeds arbitrary packets to every parser of what a client and a device of the
// emulated IrDA stack say to each other.
#include <cstddef>
#include <cstdint>
#include <string>

#include "irda/IrDAWire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace telvane::irda::wire;
    std::span<const BYTE> packet(data, size);
    if (auto request = parseRequest(packet)) {
        // A connect that parsed must survive being written again.
        if (request->kind == Kind::Connect && !parseRequest(connectRequest(request->connect)))
            __builtin_trap();
    }
    (void)parseSummary(packet);
    (void)parseIas(packet);
    (void)parseConnectAnswer(packet);
    (void)deviceIdOfFileName(std::string(reinterpret_cast<const char *>(data), size));
    return 0;
}
