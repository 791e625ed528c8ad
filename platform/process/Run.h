#pragma once
// Runs a program to its end with `input` on its standard input and both of its outputs
// kept, within a deadline: one that has not ended by then is killed, and the result says so.

#include <chrono>
#include <string>

#include "process/Process.h"

namespace telvane::process {

struct RunResult {
    bool startFailed = false;
    int startError = 0;    // errno of a failed start
    bool timedOut = false; // the deadline passed first; a child still running was killed
    std::optional<ExitStatus> exit;
    std::string out;
    std::string err;
    // The exit code, or -1 when it did not start, did not exit normally, or passed the
    // deadline.
    int code() const { return exit && !timedOut ? exit->codeOrMinusOne() : -1; }
};

RunResult runCaptured(const Command &command, const std::string &input,
                      std::chrono::milliseconds limit);

// What went wrong, for a message: a start that failed, or the deadline; empty when it
// ran to its end.
std::string describeFailure(const Command &command, const RunResult &result,
                            std::chrono::milliseconds limit);

} // namespace telvane::process
