#pragma once
// The retry decision of one transaction: after each attempt, whether to send the request
// again, and what the line has to be let carry first.

#include "com/Types.h"

// What one attempt came to.
enum class ModbusAttemptOutcome {
    Done,    // a good reply, or a failure that another attempt cannot mend
    Silent,  // nothing came (or nothing that could be read)
    Damaged, // bytes came that were no good reply; more of them may follow
};

enum class ModbusRetryAction {
    Stop,
    Resend,          // at once
    DrainThenResend, // after the rest of the damaged frame has passed
    QuietThenResend, // after the line has been quiet for a read time-out
};

struct ModbusRetryState {
    USHORT retriesLeft = 0;
    bool strayPassed = false; // the one quiet line of the transaction has been let pass
};

struct ModbusRetryStep {
    ModbusRetryAction action = ModbusRetryAction::Stop;
    bool countsAsRetry = false; // reported in the message's retry count
    ModbusRetryState next;
};

// latePending: a reply that an earlier transaction left on its way may still come.
ModbusRetryStep ModbusNextRetryStep(const ModbusRetryState &state, ModbusAttemptOutcome outcome,
                                    bool latePending);
