#include "ModbusRetry.h"

ModbusRetryStep ModbusNextRetryStep(const ModbusRetryState &state, ModbusAttemptOutcome outcome,
                                    bool latePending)
{
    using Action = ModbusRetryAction;
    if (outcome == ModbusAttemptOutcome::Done)
        return {Action::Stop, false, state};
    const bool damaged = outcome == ModbusAttemptOutcome::Damaged;
    if (state.retriesLeft > 0)
        return {damaged ? Action::DrainThenResend : Action::Resend,
                true,
                {static_cast<USHORT>(state.retriesLeft - 1), state.strayPassed}};
    // What came may be a reply that an earlier transaction left on its way. With no retry
    // left, the line is let go quiet for it once, and that resend is not one of the
    // retries: a stray frame costs a request time, never its result.
    if (damaged && latePending && !state.strayPassed)
        return {Action::QuietThenResend, false, {0, true}};
    return {Action::Stop, false, state};
}
