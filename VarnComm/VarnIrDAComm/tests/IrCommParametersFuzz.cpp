// Arbitrary IrCOMM "Parameters" sequences through the 9-wire check: it must never
// read outside the sequence it is given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "IrDAPort.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A copy of exactly that size, so a read past the end is caught.
    std::vector<BYTE> parameters(data, data + size);
    (void)CIrDAPort::OffersNineWire(parameters);
    return 0;
}
