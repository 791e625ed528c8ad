#pragma once
// The module's sockets library: started when the library loads (the start hook of
// the CoIrDAPort class), cleaned up when it unloads. Start-up checks that the IrDA
// stack's folder can be used.

#include <string>

// Starts the sockets library; on failure the flag stays off and the reason goes to
// stderr (no window: the port runs inside a server process).
void IrDASocketsStartup();
void IrDASocketsCleanup();
// The flag each new engine is built with.
bool IrDASocketsStarted();
// Why start-up failed, as the message box would have said it; empty when it did not.
std::string IrDASocketsStartupFailure();
