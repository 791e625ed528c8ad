#pragma once
// The step at which a flash failed. The interface only has a false result (and from it
// E_FAIL or the uninitialised code); the flasher keeps the step beside it.

#include "com/Types.h"

enum class FlashStep {
    None,        // the last call succeeded
    Sync,        // no 0xB0 echo to the synchronisation burst
    StatusRead,  // a status read got no reply
    IdCheck,     // the boot loader did not accept the ID code
    BaudChange,  // the bit rate could not be agreed
    ImageLoad,   // the firmware file did not load, or holds no page
    Erase,       // the erase set its error bit
    ProgramPage, // a page program set its error bit (its address is kept)
    FinalStatus, // the status after the last page shows a program error
};

struct FlashFailure {
    FlashStep step = FlashStep::None;
    DWORD address = 0; // the page's address, for ProgramPage
};

// "program page", "erase", ...: for log lines and test messages.
const char *FlashStepName(FlashStep step);
