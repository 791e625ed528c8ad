// The retry decision after each attempt of a transaction.
#include <gtest/gtest.h>

#include "ModbusRetry.h"

// Each row gives the state before the decision (retries left, and whether a stray frame was
// already let pass), the outcome, and whether a late frame may still arrive. It then expects the
// action, whether that action counts as a retry, and the next state.
TEST(ModbusRetryDecision, FollowsTheOutcomeAndWhatTheLineMayCarry)
{
    using A = ModbusRetryAction;
    using O = ModbusAttemptOutcome;
    struct Case {
        const char *name;
        ModbusRetryState state;
        O outcome;
        bool latePending;
        A action;
        bool countsAsRetry;
        ModbusRetryState next;
    };
    // Three kinds of resend appear: Resend at once after silence, DrainThenResend after damage
    // with a retry left, and a single uncounted QuietThenResend when damage with no retry left may
    // still have a frame coming.
    const Case cases[] = {
        {"a done attempt stops", {2, false}, O::Done, true, A::Stop, false, {2, false}},
        {"silence with a retry left resends at once",
         {2, false},
         O::Silent,
         false,
         A::Resend,
         true,
         {1, false}},
        {"damage with a retry left lets the frame pass first",
         {1, false},
         O::Damaged,
         true,
         A::DrainThenResend,
         true,
         {0, false}},
        {"silence with no retry left stops",
         {0, false},
         O::Silent,
         true,
         A::Stop,
         false,
         {0, false}},
        {"damage with no retry left and nothing on its way stops",
         {0, false},
         O::Damaged,
         false,
         A::Stop,
         false,
         {0, false}},
        {"a stray frame with no retry left is let pass once, not as a retry",
         {0, false},
         O::Damaged,
         true,
         A::QuietThenResend,
         false,
         {0, true}},
        {"a second stray frame stops", {0, true}, O::Damaged, true, A::Stop, false, {0, true}},
        {"a retry after the stray still counts",
         {1, true},
         O::Damaged,
         true,
         A::DrainThenResend,
         true,
         {0, true}},
    };
    for (const Case &c : cases) {
        const ModbusRetryStep step = ModbusNextRetryStep(c.state, c.outcome, c.latePending);
        EXPECT_EQ(c.action, step.action) << c.name;
        EXPECT_EQ(c.countsAsRetry, step.countsAsRetry) << c.name;
        EXPECT_EQ(c.next.retriesLeft, step.next.retriesLeft) << c.name;
        EXPECT_EQ(c.next.strayPassed, step.next.strayPassed) << c.name;
    }
}

// However the attempts go, the retries counted never exceed the setting.
TEST(ModbusRetryDecision, CountsNoMoreRetriesThanTheSetting)
{
    // Each setting is driven to Stop with the same outcome every time and a late frame always
    // possible.
    for (USHORT setting : {0, 1, 3}) {
        for (ModbusAttemptOutcome outcome :
             {ModbusAttemptOutcome::Silent, ModbusAttemptOutcome::Damaged}) {
            ModbusRetryState state{setting, false};
            int counted = 0, resends = 0;
            for (;;) {
                const ModbusRetryStep step = ModbusNextRetryStep(state, outcome, true);
                if (step.action == ModbusRetryAction::Stop)
                    break;
                counted += step.countsAsRetry ? 1 : 0;
                ++resends;
                state = step.next;
                // Caps the loop, so a decision that never stops fails the test instead of hanging
                // it.
                ASSERT_LT(resends, 10);
            }
            EXPECT_EQ(setting, counted);
            // Damage earns one resend beyond the setting, the uncounted stray pass. With setting 1
            // the steps are DrainThenResend (counted, {0,false}), then QuietThenResend ({0,true}),
            // then Stop: one counted retry in two resends.
            EXPECT_EQ(setting + (outcome == ModbusAttemptOutcome::Damaged ? 1 : 0), resends);
        }
    }
}
