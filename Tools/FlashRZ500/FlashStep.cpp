/*
 * Maps each FlashStep to a short lower-case name for log lines and messages.
 */
#include "FlashStep.h"

const char *FlashStepName(FlashStep step)
{
    switch (step) {
    case FlashStep::None:
        return "none";
    case FlashStep::Sync:
        return "synchronisation";
    case FlashStep::StatusRead:
        return "status read";
    case FlashStep::IdCheck:
        return "ID check";
    case FlashStep::BaudChange:
        return "bit rate change";
    case FlashStep::ImageLoad:
        return "image load";
    case FlashStep::Erase:
        return "erase";
    case FlashStep::ProgramPage:
        return "program page";
    case FlashStep::FinalStatus:
        return "final status";
    }
    // This is reached only for a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}
